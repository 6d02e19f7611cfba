// The chronological and by-identifier views, the figures and the cell texts
// over a small store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/CellText.h"
#include "trace/IdView.h"
#include "trace/TraceStats.h"
#include "trace/TraceStore.h"
#include "trace/TraceView.h"

namespace tarvik::trace {
namespace {

// Pass at most eight bytes: length and present take the full size of data, while the copy stops at
// eight.
TraceRecord Frame(std::uint32_t id, std::int64_t us, std::vector<std::uint8_t> data = {},
                  std::uint8_t flags = 0) {
  TraceRecord record;
  record.id = id;
  record.hostTimeUs = us;
  record.flags = flags;
  record.length = static_cast<std::uint8_t>(data.size());
  record.present = record.length;
  for (std::size_t i = 0; i < data.size() && i < 8; ++i) {
    record.data[i] = data[i];
  }
  return record;
}

TraceRecord ErrorAt(std::int64_t us) {
  TraceRecord record;
  record.hostTimeUs = us;
  record.flags = kError | kNoIdentifier | kNoAdapterTime;
  return record;
}

// The text must be a valid filter, since the parse result is dereferenced without a check.
Filter Parsed(const char* text) {
  return *Filter::Parse(std::string_view(text));
}

TEST(TraceViewTest, FollowsTheStoreAndReportsWhatChanged) {
  TraceStore store(1000);
  TraceView view(store);
  EXPECT_EQ(view.RowCount(), 0U);
  for (int i = 0; i < 10; ++i) {
    store.Append(Frame(0x100 + static_cast<std::uint32_t>(i % 2), std::int64_t{i} * 1000));
  }
  TraceView::Change change = view.Refresh();
  EXPECT_EQ(change.added, 10U);
  EXPECT_EQ(change.removed, 0U);
  EXPECT_EQ(view.RowCount(), 10U);
  EXPECT_EQ(view.Record(9)->hostTimeUs, 9000);

  // Over capacity: the oldest rows go from the front. Records 10 to 99 came
  // and went between two refreshes: they never were rows.
  for (int i = 10; i < 1100; ++i) {
    store.Append(Frame(0x100 + static_cast<std::uint32_t>(i % 2), std::int64_t{i} * 1000));
  }
  change = view.Refresh();
  // Only the ten rows known from the last refresh can be removed. The store now holds records 100
  // to 1099, so all 1000 of them are new rows.
  EXPECT_EQ(change.removed, 10U);
  EXPECT_EQ(change.added, 1000U);
  EXPECT_EQ(view.RowCount(), 1000U);
  EXPECT_EQ(view.Record(0)->hostTimeUs, 100'000);
  // Nothing was appended since the last refresh, so a second one has no change to report.
  EXPECT_FALSE(view.Refresh().Any());
  // The same with a filter: rows are kept as sequence numbers.
  view.SetFilter(Parsed("100"));
  // SetFilter rebuilds the rows without a Refresh. Even values of i carry 0x100, which is half of
  // the 1000 records held.
  ASSERT_EQ(view.RowCount(), 500U);
  for (int i = 1100; i < 1200; ++i) {
    store.Append(Frame(0x100 + static_cast<std::uint32_t>(i % 2), std::int64_t{i} * 1000));
  }
  change = view.Refresh();
  // The 100 new records push out records 100 to 199, of which the 50 even ones were rows. The
  // first row is then record 200, at 200,000 us.
  EXPECT_EQ(change.removed, 50U);
  EXPECT_EQ(change.added, 50U);
  EXPECT_EQ(view.Record(0)->hostTimeUs, 200'000);
}

TEST(TraceViewTest, FilterRebuildsTheRowsAndAppliesToNewOnes) {
  TraceStore store(1000);
  TraceView view(store);
  for (int i = 0; i < 30; ++i) {
    store.Append(Frame(0x100 + static_cast<std::uint32_t>(i % 3), std::int64_t{i} * 1000));
  }
  view.Refresh();
  EXPECT_TRUE(view.SetFilter(Parsed("101")).reset);
  ASSERT_EQ(view.RowCount(), 10U);
  EXPECT_EQ(view.Record(0)->hostTimeUs, 1000);
  // The delta is taken from the row above, not from the record before it in the store: 0x101 came
  // at 1000 and 4000 us, which gives 3000 us. The first row has nothing above it and stays blank.
  EXPECT_EQ(view.CellText(1, TraceColumn::Delta), "0.003000");
  EXPECT_EQ(view.CellText(0, TraceColumn::Delta), "");

  store.Append(Frame(0x101, 40'000));
  store.Append(Frame(0x102, 41'000));
  const TraceView::Change change = view.Refresh();
  // Both records are read, but only the 0x101 passes the filter and becomes a row.
  EXPECT_EQ(change.added, 1U);
  EXPECT_EQ(view.RowCount(), 11U);
  EXPECT_EQ(view.RowOfSeq(31), 10U);  // the 102 at seq 31 is not shown: the row before it

  view.SetFilter(Filter());
  // An empty filter lets everything through, so the 30 first records and the 2 later ones are all
  // rows again.
  EXPECT_EQ(view.RowCount(), 32U);
}

TEST(TraceViewTest, ClearEmptiesTheRows) {
  TraceStore store(1000);
  TraceView view(store);
  view.SetFilter(Parsed("!7DF"));
  store.Append(Frame(0x100, 1));
  store.Append(Frame(0x7DF, 2));
  view.Refresh();
  ASSERT_EQ(view.RowCount(), 1U);
  store.Clear();
  const TraceView::Change change = view.Refresh();
  // Clearing the store reaches the view only through Refresh, which reports a reset instead of a
  // count of removed rows.
  EXPECT_TRUE(change.reset);
  EXPECT_EQ(view.RowCount(), 0U);
  store.Append(Frame(0x100, 3));
  EXPECT_EQ(view.Refresh().added, 1U);
  EXPECT_EQ(view.Record(0)->hostTimeUs, 3);
}

TEST(CellTextTest, EveryColumnOfARecord) {
  // The host time is in microseconds since 1970 and falls on 14:20:00.123456 UTC. The formatter
  // adds the offset in seconds, so 3600 gives 15:20 and -5 * 3600 gives 09:20.
  TraceRecord std11 = Frame(0x1FE, 1703254800123456, {0x41, 0x00, 0x7A});
  std11.adapterTimeMs = 50709500;
  // The same identifier as std11, so the cells differ only by type: three hex digits for 11 bits,
  // eight for 29.
  const TraceRecord ext = Frame(0x1FE, 0, {}, kExtended | kRemote | kTx);
  const TraceRecord error = ErrorAt(0);
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {"time", FormatHostTime(std11.hostTimeUs, 3600), "15:20:00.123456"},
      {"time west", FormatHostTime(std11.hostTimeUs, -5 * 3600), "09:20:00.123456"},
      {"delta", FormatDelta(1500), "0.001500"},
      {"delta negative", FormatDelta(-2'000'001), "-2.000001"},
      {"period", FormatPeriodMs(100250), "100.250"},
      {"adapter", FormatAdapterTime(std11), "14:05:09.500"},
      {"adapter none", FormatAdapterTime(error), ""},
      {"rx", FormatDirection(std11), "Rx"},
      {"tx", FormatDirection(ext), "Tx"},
      {"id 11", FormatId(std11), "1FE"},
      {"id 29", FormatId(ext), "000001FE"},
      {"id error", FormatId(error), ""},
      {"type std", FormatType(std11), "Std"},
      {"type ext rtr", FormatType(ext), "Ext RTR"},
      {"type error", FormatType(error), "Error"},
      {"length", FormatLength(std11), "3"},
      {"data", FormatData(std11), "41 00 7A"},
      {"data remote", FormatData(ext), ""},
      {"ascii", FormatAscii(std11), "A.z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
  }
  // The offset is the local time of day less the UTC one, brought back across midnight: 00:30:10
  // less 23:30:10 is -23 h, hence +1 h. In the next call the local clock is a second ahead, and
  // that second is rounded away.
  EXPECT_EQ(UtcOffsetSeconds(1703287810'000000, 0, 30, 10), 3600);  // UTC 23:30:10
  EXPECT_EQ(UtcOffsetSeconds(1703287810'000000, 18, 30, 11), -5 * 3600);
  EXPECT_EQ(UtcOffsetSeconds(1703287810'000000, 5, 0, 10), 5 * 3600 + 1800);
}

TEST(IdViewTest, OneRowPerIdentifierAndTypeWithCountPeriodAndChangedBytes) {
  TraceStore store(1000);
  IdView ids(store);
  store.Append(Frame(0x200, 1'000'000, {1, 2}));
  store.Append(Frame(0x100, 1'010'000, {9}));
  store.Append(Frame(0x200, 1'100'000, {1, 3}));
  store.Append(Frame(0x200, 1'200'000, {1, 3}, kExtended));
  store.Append(ErrorAt(1'300'000));
  ASSERT_TRUE(ids.Refresh(1'300'000));
  ASSERT_EQ(ids.RowCount(), 4U);
  // 11-bit by identifier, then 29-bit, then errors.
  EXPECT_EQ(ids.CellText(0, IdColumn::Id), "100");
  EXPECT_EQ(ids.CellText(1, IdColumn::Id), "200");
  EXPECT_EQ(ids.CellText(1, IdColumn::Count), "2");
  // The period runs between the two 11-bit 0x200 frames at 1.0 and 1.1 s; the 0x100 between them
  // has no part in it. The 29-bit 0x200 came once and so has no period.
  EXPECT_EQ(ids.CellText(1, IdColumn::Period), "100.000");
  EXPECT_EQ(ids.CellText(1, IdColumn::Data), "01 03");
  EXPECT_EQ(ids.CellText(2, IdColumn::Id), "00000200");
  EXPECT_EQ(ids.CellText(2, IdColumn::Period), "");
  EXPECT_EQ(ids.CellText(3, IdColumn::Type), "Error");
  // Bit n of the mask stands for data byte n, so a change in byte 1 alone gives 0x02.
  EXPECT_EQ(ids.ChangedMask(1), 0x02);  // byte 1 went from 02 to 03

  // Changes fade after a second; a refresh sooner than 1/30 s does nothing.
  store.Append(Frame(0x200, 2'200'000, {1, 3}));
  // Only 10 ms have passed since the last refresh. The record just appended is not lost: the next
  // accepted refresh counts it.
  EXPECT_FALSE(ids.Refresh(1'310'000));
  ASSERT_TRUE(ids.Refresh(2'200'000));
  EXPECT_EQ(ids.CellText(1, IdColumn::Count), "3");
  // The change dates from 1.1 s, now 1.1 s ago, and the newest frame repeated the same bytes.
  EXPECT_EQ(ids.ChangedMask(1), 0x00);

  ids.SetFilter(Parsed("!100"));
  // The error row passes a filter that only excludes, but not the one below that asks for an
  // identifier.
  EXPECT_EQ(ids.RowCount(), 3U);
  EXPECT_EQ(ids.CellText(0, IdColumn::Id), "200");
  ids.SetFilter(Parsed("100"));
  EXPECT_EQ(ids.RowCount(), 1U);
  // This count ignores the filter: all four rows are still known while one is shown.
  EXPECT_EQ(ids.IdentifierCount(), 4U);
  ids.Clear();
  EXPECT_EQ(ids.RowCount(), 0U);
}

// A replay's echoes of 321 beside the 321 another node sends: two rows, each
// with its own period, not one with the periods of both mixed. A heading's
// column sorts the rows, again the other way round.
TEST(IdViewTest, ReceivedAndSentAreRowsApartAndAnyColumnSorts) {
  TraceStore store(1000);
  IdView ids(store);
  for (int i = 0; i < 4; ++i) {
    store.Append(Frame(0x321, 1'000'000 + i * 50'000, {1}));
    // The echoes come 17 ms after the received frames. Mixed into one row, the gaps would
    // alternate between 17 and 33 ms instead of a steady 50.
    store.Append(Frame(0x321, 1'017'000 + i * 50'000, {2}, kTx));
  }
  store.Append(Frame(0x100, 1'300'000, {9, 9}));
  ASSERT_TRUE(ids.Refresh(1'300'000));
  ASSERT_EQ(ids.RowCount(), 3U);
  // Reads the rows anew at each call, so it shows the order the last sort, filter or refresh left.
  const auto column = [&](IdColumn c) {
    std::vector<std::string> cells;
    for (std::size_t row = 0; row < ids.RowCount(); ++row) {
      cells.push_back(ids.CellText(row, c));
    }
    return cells;
  };
  EXPECT_EQ(column(IdColumn::Id), (std::vector<std::string>{"100", "321", "321"}));
  EXPECT_EQ(column(IdColumn::Direction), (std::vector<std::string>{"Rx", "Rx", "Tx"}));
  EXPECT_EQ(column(IdColumn::Period), (std::vector<std::string>{"", "50.000", "50.000"}));
  EXPECT_EQ(column(IdColumn::Count), (std::vector<std::string>{"1", "4", "4"}));
  EXPECT_STREQ(IdColumnTitle(IdColumn::Direction), "Dir");

  ids.SetSort(IdColumn::Direction, true);
  EXPECT_EQ(column(IdColumn::Direction), (std::vector<std::string>{"Tx", "Rx", "Rx"}));
  ids.SetSort(IdColumn::Data, false);
  EXPECT_EQ(column(IdColumn::Data), (std::vector<std::string>{"01", "02", "09 09"}));
  ids.SetSort(IdColumn::Id, true);
  EXPECT_EQ(column(IdColumn::Id), (std::vector<std::string>{"321", "321", "100"}));
  // Descending by identifier turns the pair of 321 round as well: Tx now comes before Rx. The last
  // Rx belongs to 100.
  EXPECT_EQ(column(IdColumn::Direction), (std::vector<std::string>{"Tx", "Rx", "Rx"}));

  // Sorted by count, new records move the rows.
  ids.SetSort(IdColumn::Count, true);
  for (int i = 0; i < 5; ++i) {
    store.Append(Frame(0x100, 1'400'000 + i * 10'000, {9, 9}));
  }
  // The five new frames bring 100 from 1 to 6, and the refresh itself moves it to the top without
  // another SetSort.
  ASSERT_TRUE(ids.Refresh(1'500'000));
  EXPECT_EQ(column(IdColumn::Count), (std::vector<std::string>{"6", "4", "4"}));
  EXPECT_EQ(ids.SortColumn(), IdColumn::Count);
  EXPECT_TRUE(ids.SortDescending());
  // The filter keeps the order.
  ids.SetFilter(Parsed("!100"));
  // Both rows count 4. Such a tie keeps Rx before Tx even when the sort is descending.
  EXPECT_EQ(column(IdColumn::Direction), (std::vector<std::string>{"Rx", "Tx"}));
}

TEST(TraceStatsTest, FramesDroppedBeforeARefreshCountAsMissed) {
  TraceStore store(1000);
  TraceStats stats(store);
  for (int i = 0; i < 5000; ++i) {
    store.Append(Frame(0x100, 100'000'000 + i, {1}));
  }
  // Without a dropped record the sums below would hold trivially.
  ASSERT_GT(store.Dropped(), 0U);
  stats.Refresh(101'000'000);
  EXPECT_EQ(stats.Missed(), store.Dropped());
  EXPECT_EQ(stats.Frames() + stats.Missed(), 5000U);
}

TEST(TraceStatsTest, CountsFramesAndBusLoadPerSecond) {
  // A frame costs 44 bits with an 11-bit identifier or 64 with a 29-bit one, plus 8 per data byte
  // and 3 more: here 111.
  EXPECT_EQ(FrameBits(Frame(0x1, 0, {1, 2, 3, 4, 5, 6, 7, 8})), 44U + 64U + 3U);
  EXPECT_EQ(FrameBits(Frame(0x1, 0, {}, kExtended)), 64U + 3U);
  TraceRecord remote = Frame(0x1, 0, {}, kRemote);
  // A remote frame may claim 8 bytes but sends none, so its length adds no bits.
  remote.length = 8;
  EXPECT_EQ(FrameBits(remote), 44U + 3U);
  EXPECT_EQ(FrameBits(ErrorAt(0)), 0U);

  TraceStore store(10'000);
  TraceStats stats(store);
  stats.SetBitRate(500'000);
  // 1,000 frames of 8 bytes in second 100, then one error.
  for (int i = 0; i < 1000; ++i) {
    store.Append(Frame(0x100, 100'000'000 + i * 1000, {1, 2, 3, 4, 5, 6, 7, 8}));
  }
  store.Append(ErrorAt(100'500'000));
  stats.Refresh(101'000'000);
  EXPECT_EQ(stats.Frames(), 1000U);
  EXPECT_EQ(stats.Errors(), 1U);
  EXPECT_DOUBLE_EQ(stats.FramesPerSecond(), 1000.0);
  // 1000 frames of 111 bits are 111,000 bits in the second, which is 22.2 % of 500,000. The error
  // adds nothing.
  EXPECT_DOUBLE_EQ(stats.BusLoadPercent(), 22.2);
  auto history = stats.LoadHistory();
  EXPECT_DOUBLE_EQ(history.back(), 22.2);
  EXPECT_DOUBLE_EQ(history[history.size() - 2], 0.0);

  // Thirty seconds on it has moved along the history; after sixty it is gone.
  stats.Refresh(131'000'000);
  history = stats.LoadHistory();
  // The last entry is the last full second, now 130, so second 100 lies 30 places before it.
  EXPECT_DOUBLE_EQ(history[history.size() - 31], 22.2);
  EXPECT_DOUBLE_EQ(stats.FramesPerSecond(), 0.0);
  stats.Refresh(161'000'000);
  for (const double load : stats.LoadHistory()) {
    EXPECT_DOUBLE_EQ(load, 0.0);
  }
  stats.Clear();
  EXPECT_EQ(stats.Frames(), 0U);
}

}  // namespace
}  // namespace tarvik::trace
