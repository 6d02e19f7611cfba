#include "ui/TraceController.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "base/Utf8.h"
#include "link/LinkFrame.h"
#include "res/TarvikResources.h"
#include "signals/DbcReader.h"
#include "signals/DecodedText.h"
#include "trace/CandumpFormat.h"
#include "trace/CellText.h"
#include "trace/TraceFormats.h"
#include "trace/TraceRecord.h"
#include "ui/RecordSplit.h"

namespace tarvik {
namespace {

constexpr wchar_t kSection[] = L"Trace";
constexpr std::uint32_t kFilterChars = 256;
constexpr std::uint32_t kFolderChars = 1024;
constexpr std::uint32_t kNumberChars = 32;
constexpr wchar_t kDatabaseKey[] = L"Database";
constexpr wchar_t kSplitSizeKey[] = L"SplitSize";
constexpr wchar_t kSplitTimeKey[] = L"SplitTime";
// Problems of a database named in its box; the rest are counted.
constexpr std::size_t kShownProblems = 12;

// The trace's keys, in the order of reading and of writing.
enum class TraceKey {
  Capacity,
  Left,
  Top,
  Width,
  Height,
  ViewMode,
  Filter,
  Folder,
  ReplayFast,
  MaxGap
};
struct TraceKeyInfo {
  TraceKey key;
  const wchar_t* name;
};
constexpr TraceKeyInfo kTraceKeys[] = {
    {TraceKey::Capacity, L"Capacity"},
    {TraceKey::Left, L"Left"},
    {TraceKey::Top, L"Top"},
    {TraceKey::Width, L"Width"},
    {TraceKey::Height, L"Height"},
    {TraceKey::ViewMode, L"ViewMode"},
    {TraceKey::Filter, L"Filter"},
    {TraceKey::Folder, L"Folder"},
    {TraceKey::ReplayFast, L"ReplayFast"},
    {TraceKey::MaxGap, L"MaxGap"},
};

// The number of records the store keeps, from the settings' text: read whole
// rather than as a 32-bit number, which "99999999999" would wrap around, and
// held to what the store can keep, so that the number saved is the one used.
// No number, or none above 0: the default.
//   "99999999999" -> 50000000   "10" -> 1000   "-5", "", "many" -> 1000000
std::size_t CapacityOf(const std::wstring& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == L' ' || text[at] == L'\t')) {
    ++at;
  }
  if (at < text.size() && text[at] == L'+') {
    ++at;
  }
  std::uint64_t value = 0;
  bool digits = false;
  for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
    digits = true;
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(text[at] - L'0'),
                                    trace::TraceStore::kMaxCapacity);
  }
  if (!digits || value == 0) {
    return trace::TraceStore::kDefaultCapacity;
  }
  return std::clamp<std::size_t>(static_cast<std::size_t>(value), trace::TraceStore::kMinCapacity,
                                 trace::TraceStore::kMaxCapacity);
}

// Widens char by char without decoding, which is right for ASCII only; text that may hold UTF-8
// goes through WidenUtf8.
std::wstring Widen(const std::string& text) {
  return {text.begin(), text.end()};
}

// Paths travel to the file layer as UTF-8 (what it opens them as).
std::string PathText(const std::filesystem::path& file) {
  const std::u8string utf8 = file.u8string();
  return {utf8.begin(), utf8.end()};
}

// The inverse of PathText. The detour over u8string makes the path constructor read the bytes as
// UTF-8 instead of the platform's narrow encoding.
std::filesystem::path PathOf(const std::string& text) {
  return {std::u8string(text.begin(), text.end())};
}

// A message of the file layer (ASCII and UTF-8 path names) for a box.
// Where wchar_t is UTF-16 (Windows) the path converts; elsewhere the library
// would convert with the C++ locale, "C" here, and throw on the first letter
// outside ASCII.
std::wstring WidenUtf8(const std::string& text) {
  if constexpr (sizeof(wchar_t) == 2) {
    return PathOf(text).wstring();
  } else {
    return WideFromUtf8(text);
  }
}

std::string NarrowUtf8(const std::wstring& text) {
  if constexpr (sizeof(wchar_t) == 2) {
    return PathText(std::filesystem::path(text));
  } else {
    return Utf8FromWide(text);
  }
}

// A path for a box or the status line, and a path from the settings' text.
std::wstring WideOf(const std::filesystem::path& file) {
  return WidenUtf8(PathText(file));
}

std::filesystem::path PathOfWide(const std::wstring& text) {
  return PathOf(NarrowUtf8(text));
}

// A message box cuts a name longer than it is wide at the right, where the
// file's own name is: a long path keeps its end.
//   "/home/me/<300 letters>/run1.log" -> "\u2026<the last 71 characters>"
constexpr std::size_t kShownPathChars = 72;
std::wstring ShownPath(const std::filesystem::path& file) {
  std::wstring text = WideOf(file);
  if (text.size() <= kShownPathChars) {
    return text;
  }
  std::size_t from = text.size() - (kShownPathChars - 1);
  // Where wchar_t is UTF-16, not half a character.
  if (static_cast<std::uint32_t>(text[from]) >= 0xDC00 &&
      static_cast<std::uint32_t>(text[from]) <= 0xDFFF) {
    ++from;
  }
  return L"\u2026" + text.substr(from);
}

// A file's name in a line of the window, where the counts after it matter
// more: a long name keeps its start and its end.
//   "<120 letters>.log" -> "gggggggggggggggggg\u2026gggggggggggggggg.log"
constexpr std::size_t kShownNameChars = 40;
std::wstring ShownName(const std::filesystem::path& file) {
  std::wstring name = WideOf(file.filename());
  if (name.size() <= kShownNameChars) {
    return name;
  }
  constexpr std::size_t kHalf = (kShownNameChars - 1) / 2;
  std::size_t head = kHalf;
  std::size_t tail = name.size() - kHalf;
  // Where wchar_t is UTF-16, not half a character.
  const auto low = [&name](std::size_t at) {
    return static_cast<std::uint32_t>(name[at]) >= 0xDC00 &&
           static_cast<std::uint32_t>(name[at]) <= 0xDFFF;
  };
  if (low(head)) {
    --head;
  }
  if (low(tail)) {
    ++tail;
  }
  return name.substr(0, head) + L"\u2026" + name.substr(tail);
}

// The file layer names the path in its messages ("cannot create /x/a.log:
// No such file or directory"); a box that names it already takes the reason.
std::string ReasonOf(const std::string& error, const std::string& path) {
  const std::string named = path + ": ";
  const std::size_t at = error.find(named);
  return at == std::string::npos ? error : error.substr(at + named.size());
}

// "500 kbit/s", "33.3 kbit/s", "1000 kbit/s".
std::wstring RateText(std::uint32_t bitsPerSecond) {
  std::array<char, 32> text{};
  if (bitsPerSecond % 1000 == 0) {
    std::snprintf(text.data(), text.size(), "%u kbit/s", bitsPerSecond / 1000);
  } else {
    std::snprintf(text.data(), text.size(), "%.1f kbit/s", bitsPerSecond / 1000.0);
  }
  return Widen(text.data());
}

}  // namespace

namespace {
trace::RecorderOptions RecorderOptionsOf(Clock& clock) {
  trace::RecorderOptions options;
  // The recorder keeps this function and with it a reference to the clock, so the clock must
  // outlive the controller.
  options.nowUs = [&clock] { return clock.WallTimeUs(); };
  return options;
}
}  // namespace

TraceController::TraceController(FtDriver& driver, LinkState& link, Clock& clock)
    : driver_(driver), link_(link), clock_(clock), recorder_(RecorderOptionsOf(clock)) {}

TraceController::~TraceController() {
  // Must run before the members go: sender_ is declared after replayer_ and so is destroyed first,
  // while a running replay would still be using it.
  Close();
}

void TraceController::CreateModels() {
  if (store_) {
    return;
  }
  store_ = std::make_unique<trace::TraceStore>(settings_.capacity);
  const TimeOfDay local = clock_.LocalTimeOfDay();
  const std::int32_t offset =
      trace::UtcOffsetSeconds(clock_.WallTimeUs(), local.hour, local.minute, local.second);
  view_ = std::make_unique<trace::TraceView>(*store_, offset);
  ids_ = std::make_unique<trace::IdView>(*store_);
  stats_ = std::make_unique<trace::TraceStats>(*store_);
  panel_ = std::make_unique<SignalPanel>(*store_);
  feedStore_.store(store_.get(), std::memory_order_release);
  trace::FilterError error;
  if (auto filter = trace::Filter::Parse(std::wstring_view(settings_.filter), &error, database_)) {
    filterNames_ = !filter->NameTerms().empty();
    view_->SetFilter(*filter);
    ids_->SetFilter(*filter);
  } else if (error.unresolved) {
    // Names wait for the database the settings name, loaded after them;
    // meanwhile the views show everything.
    filterText_ = settings_.filter;
    filterNames_ = true;
    filterProblem_ = error;
  } else {
    settings_.filter.clear();
  }
}

trace::TraceStore& TraceController::Store() {
  CreateModels();
  return *store_;
}
trace::TraceView& TraceController::View() {
  CreateModels();
  return *view_;
}
trace::IdView& TraceController::Ids() {
  CreateModels();
  return *ids_;
}
trace::TraceStats& TraceController::Stats() {
  CreateModels();
  return *stats_;
}

// ---- settings ----------------------------------------------------------------

void TraceController::LoadSettings(PrivateProfile& profile, const std::wstring& file) {
  plotSettings_.Load(profile, file);
  editor_.LoadSettings(profile, file);
  for (const TraceKeyInfo& info : kTraceKeys) {
    const auto getInt = [&](std::int32_t fallback) {
      return profile.GetInt(kSection, info.name, fallback, file);
    };
    switch (info.key) {
      case TraceKey::Capacity:
        settings_.capacity =
            CapacityOf(profile.GetString(kSection, info.name, L"", kNumberChars, file));
        break;
      case TraceKey::Left:
        settings_.left = getInt(0);
        break;
      case TraceKey::Top:
        settings_.top = getInt(0);
        break;
      case TraceKey::Width:
        settings_.width = getInt(0);
        break;
      case TraceKey::Height:
        settings_.height = getInt(0);
        break;
      case TraceKey::ViewMode:
        settings_.viewMode = getInt(0) == 1 ? TraceViewMode::ById : TraceViewMode::Chronological;
        break;
      case TraceKey::Filter:
        settings_.filter = profile.GetString(kSection, info.name, L"", kFilterChars, file);
        break;
      case TraceKey::Folder:
        settings_.folder = profile.GetString(kSection, info.name, L"", kFolderChars, file);
        break;
      case TraceKey::ReplayFast:
        settings_.replayFast = getInt(0) == 1;
        break;
      case TraceKey::MaxGap:
        settings_.maxGapSeconds = std::max(0, getInt(0));
        break;
    }
  }
  // A key that is there, even empty, is kept there.
  const std::wstring absent(1, L'\x1');
  const std::wstring database =
      profile.GetString(kSection, kDatabaseKey, absent, kFolderChars, file);
  databaseKey_ = database != absent;
  settings_.database = databaseKey_ ? database : std::wstring();
  const std::wstring splitSize =
      profile.GetString(kSection, kSplitSizeKey, absent, kNumberChars, file);
  splitSizeKey_ = splitSize != absent;
  settings_.splitSize = splitSizeKey_ ? splitSize : std::wstring();
  const std::wstring splitTime =
      profile.GetString(kSection, kSplitTimeKey, absent, kNumberChars, file);
  splitTimeKey_ = splitTime != absent;
  settings_.splitTime = splitTimeKey_ ? splitTime : std::wstring();
  loaded_ = settings_;
  replayer_.SetMaxGap(std::chrono::seconds(settings_.maxGapSeconds));
  // The store is sized once, before the receiver starts; a capacity read on
  // a later showing applies at the next start.
  CreateModels();
}

void TraceController::SaveSettings(PrivateProfile& profile, const std::wstring& file) {
  plotSettings_.Save(profile, file);
  editor_.SaveSettings(profile, file);
  if (settings_ == TraceSettings{} && loaded_ == TraceSettings{}) {
    return;
  }
  for (const TraceKeyInfo& info : kTraceKeys) {
    std::wstring value;
    switch (info.key) {
      case TraceKey::Capacity:
        value = std::to_wstring(settings_.capacity);
        break;
      case TraceKey::Left:
        value = std::to_wstring(settings_.left);
        break;
      case TraceKey::Top:
        value = std::to_wstring(settings_.top);
        break;
      case TraceKey::Width:
        value = std::to_wstring(settings_.width);
        break;
      case TraceKey::Height:
        value = std::to_wstring(settings_.height);
        break;
      case TraceKey::ViewMode:
        value = std::to_wstring(static_cast<std::int32_t>(settings_.viewMode));
        break;
      case TraceKey::Filter:
        value = settings_.filter.substr(0, kFilterChars - 1);
        break;
      case TraceKey::Folder:
        value = settings_.folder.substr(0, kFolderChars - 1);
        break;
      case TraceKey::ReplayFast:
        value = settings_.replayFast ? L"1" : L"0";
        break;
      case TraceKey::MaxGap:
        value = std::to_wstring(settings_.maxGapSeconds);
        break;
    }
    profile.WriteString(kSection, info.name, value, file);
  }
  if (databaseKey_ || !settings_.database.empty()) {
    profile.WriteString(kSection, kDatabaseKey, settings_.database.substr(0, kFolderChars - 1),
                        file);
  }
  if (splitSizeKey_ || !settings_.splitSize.empty()) {
    profile.WriteString(kSection, kSplitSizeKey, settings_.splitSize.substr(0, kNumberChars - 1),
                        file);
  }
  if (splitTimeKey_ || !settings_.splitTime.empty()) {
    profile.WriteString(kSection, kSplitTimeKey, settings_.splitTime.substr(0, kNumberChars - 1),
                        file);
  }
}

// ---- start and close -------------------------------------------------------------

void TraceController::Start(const TraceStartOptions& options) {
  CreateModels();
  // Before the window opens, so that it shows the decoded columns at once.
  if (!options.database.empty()) {
    LoadDatabase(options.database);
  } else if (!settings_.database.empty()) {
    LoadDatabase(PathOfWide(settings_.database));
  }
  if (options.showWindow && host_ != nullptr) {
    host_->ShowTraceWindow();
  }
  split_ = options.split;
  if (options.split.Active()) {
    switchSplit_ = RecordSplitOf(options.split);
  }
  if (!options.record.empty()) {
    StartRecording(options.record);
  }
}

// May be called repeatedly: the destructor calls it again after an explicit close.
void TraceController::Close() {
  StopRecording();
  AbortReplay();
}

// ---- the receive seam --------------------------------------------------------------

void TraceController::Feed::OnReport(const ReportEvent& event) {
  // Runs on the receiver's thread. The pointer is loaded once and used for the whole call; null
  // means the models do not exist yet.
  trace::TraceStore* store = owner_.feedStore_.load(std::memory_order_acquire);
  if (store == nullptr) {
    return;
  }
  // The command byte of the frame tells the direction: FrameReportB marks a frame as sent by this
  // side, any other command as received.
  const bool tx = event.frame[2] == static_cast<std::uint8_t>(LinkCommand::FrameReportB);
  const auto record = trace::MakeTraceRecord(event.report, tx, event.hostTimeUs);
  // A report that yields no record reaches neither the store, the recorder nor the sender.
  if (record) {
    store->Append(*record);
    // Relaxed order is enough, since the flag guards no data: it only spares the push while
    // nothing is being recorded.
    if (owner_.recordingOn_.load(std::memory_order_relaxed)) {
      owner_.recorder_.Push(&*record, 1);
    }
    if (record->Is(trace::kTx)) {
      // A replay waits for the echo of each frame before it loads the next.
      const std::lock_guard lock(owner_.senderMutex_);
      // Null until the first replay. The lock is held through Echoed so that StartReplay cannot
      // destroy the sender in the middle of the call.
      if (owner_.sender_) {
        owner_.sender_->Echoed(*record);
      }
    }
  }
}

// ---- commands ------------------------------------------------------------------------

bool TraceController::OnCommand(int id) {
  switch (id) {
    case IDM_TRACE_SHOW:
      if (host_ != nullptr) {
        host_->ShowTraceWindow();
      }
      return true;
    case IDM_TRACE_RECORD:
      if (host_ != nullptr) {
        AskAndRecord();
      }
      return true;
    case IDM_TRACE_STOP_RECORD:
      StopRecording();
      return true;
    case IDM_TRACE_REPLAY:
      if (host_ != nullptr) {
        if (const auto file =
                host_->AskOpenFile(L"Replay File", ReplayTypes(), PathOfWide(settings_.folder))) {
          // The replay's progress, pause and abort, and why it stopped, are
          // in the trace window.
          if (StartReplay(*file)) {
            host_->ShowTraceWindow();
          }
        }
      }
      return true;
    case IDM_TRACE_LOAD_DATABASE:
      if (host_ != nullptr) {
        const std::filesystem::path current = PathOfWide(settings_.database);
        const std::filesystem::path folder =
            current.empty() ? PathOfWide(settings_.folder) : current.parent_path();
        if (const auto file = host_->AskOpenFile(
                L"Load Database", {{L"CAN database", {L"dbc"}}, {L"All files", {}}}, folder)) {
          LoadDatabase(*file);
        }
      }
      return true;
    case IDM_TRACE_UNLOAD_DATABASE:
      UnloadDatabase();
      return true;
    case IDM_TRACE_SIGNAL_PLOT:
      if (host_ != nullptr) {
        host_->ShowPlotWindow();
      }
      return true;
    case IDM_TRACE_MESSAGE_EDITOR:
      if (host_ != nullptr) {
        host_->ShowMessageEditor();
      }
      return true;
    default:
      return false;
  }
}

// ---- decoding ----------------------------------------------------------------------

bool TraceController::LoadDatabase(const std::filesystem::path& file) {
  signals::LoadResult loaded = signals::LoadDbcFile(PathText(file));
  if (!loaded.database) {
    ShowError(L"Cannot load the database " + ShownPath(file) + L":\n" +
              WidenUtf8(ReasonOf(loaded.error, PathText(file))));
    return false;
  }
  database_ = std::make_shared<const signals::Database>(std::move(*loaded.database));
  ++databaseGeneration_;
  if (panel_) {
    panel_->SetMessage(MessageOf(panel_->NewestRecord()), clock_.WallTimeUs());
  }
  ReapplyFilter();
  settings_.database = WideOf(file);
  databaseKey_ = true;
  const std::vector<signals::Problem>& problems = database_->problems;
  if (!problems.empty() && host_ != nullptr) {
    std::wstring text = std::to_wstring(problems.size()) +
                        (problems.size() == 1 ? L" statement" : L" statements") + L" of " +
                        ShownPath(file) + L" could not be read; the rest is loaded.\n";
    for (std::size_t i = 0; i < problems.size() && i < kShownProblems; ++i) {
      text += L"\n";
      if (problems[i].line != 0) {
        text += L"line " + std::to_wstring(problems[i].line) + L": ";
      }
      text += WidenUtf8(problems[i].text);
    }
    if (problems.size() > kShownProblems) {
      text += L"\n... and " + std::to_wstring(problems.size() - kShownProblems) + L" more";
    }
    host_->ShowMessage(text, L"Trace", false);
  }
  return true;
}

void TraceController::UnloadDatabase() {
  if (panel_) {
    panel_->SetMessage(nullptr, clock_.WallTimeUs());
  }
  database_.reset();
  ++databaseGeneration_;
  ReapplyFilter();
  decoded_.clear();
  settings_.database.clear();
}

const char* TraceController::DecodedColumnTitle(DecodedColumn column) {
  return column == DecodedColumn::Message ? "Message" : "Signals";
}

const signals::Message* TraceController::MessageOf(const trace::TraceRecord& record) const {
  if (!database_ || record.Is(trace::kError) || record.Is(trace::kNoIdentifier)) {
    return nullptr;
  }
  return database_->Find(record.id, record.Is(trace::kExtended));
}

std::string TraceController::SignalsText(const trace::TraceRecord& record) {
  const signals::Message* message = MessageOf(record);
  if (message == nullptr || record.Is(trace::kRemote)) {
    return {};
  }
  // Only the bytes the record holds, whatever length the frame claimed.
  const auto bytes = std::min<std::size_t>({record.present, record.length, record.data.size()});
  signals::Decode(*message, record.data.data(), bytes, decoded_);
  std::string text;
  for (const signals::DecodedSignal& d : decoded_) {
    if (!text.empty()) {
      text += ", ";
    }
    text += d.signal->name;
    text += '=';
    if (d.text != nullptr) {
      text += *d.text;
      continue;
    }
    signals::AppendNumber(text, d.value);
    if (!d.signal->unit.empty()) {
      text += ' ';
      text += d.signal->unit;
    }
  }
  return text;
}

std::string TraceController::DecodedText(std::size_t row, DecodedColumn column) {
  if (!database_) {
    return {};
  }
  CreateModels();
  const std::optional<trace::TraceRecord> record = view_->Record(row);
  if (!record) {
    return {};
  }
  if (column == DecodedColumn::Signals) {
    return SignalsText(*record);
  }
  const signals::Message* message = MessageOf(*record);
  return message == nullptr ? std::string() : message->name;
}

std::string TraceController::IdMessageName(std::size_t row) {
  if (!database_) {
    return {};
  }
  CreateModels();
  if (row >= ids_->RowCount()) {
    return {};
  }
  const signals::Message* message = MessageOf(ids_->RowAt(row).last);
  return message == nullptr ? std::string() : message->name;
}

void TraceController::SelectIdRow(std::optional<std::size_t> row) {
  CreateModels();
  if (!row || *row >= ids_->RowCount()) {
    panel_->Deselect();
    return;
  }
  const trace::IdView::Row& selected = ids_->RowAt(*row);
  if (panel_->HasSelection() && panel_->SelectedId() == selected.id &&
      panel_->SelectedKind() == selected.kind) {
    return;  // the same row, moved by a sort or a filter
  }
  panel_->Select(selected.id, selected.kind, MessageOf(selected.last), selected.last,
                 clock_.WallTimeUs());
}

bool TraceController::PlotPanelSignal(std::size_t row) {
  const SignalPanel& panel = Panel();
  const signals::Message* message = panel.SelectedMessage();
  const signals::Signal* signal = row < panel.RowCount() ? panel.SignalAt(row) : nullptr;
  if (message == nullptr || signal == nullptr) {
    return false;
  }
  const plot::SignalName name{message->name, signal->name};
  std::vector<plot::SignalName>& shown = plotSettings_.signals;
  if (std::find(shown.begin(), shown.end(), name) == shown.end()) {
    shown.push_back(name);
  }
  plotSettings_.used = true;
  if (host_ != nullptr) {
    host_->ShowPlotWindow();
  }
  return true;
}

SignalPanel& TraceController::Panel() {
  CreateModels();
  return *panel_;
}

void TraceController::SetBitRate(std::uint32_t bitsPerSecond) {
  CreateModels();
  stats_->SetBitRate(bitsPerSecond);
}

std::vector<TraceFileType> TraceController::RecordTypes() {
  return {{L"Candump log", {L"log"}},
          {L"Vector ASCII", {L"asc"}},
          {L"Wireshark pcapng", {L"pcapng"}},
          {L"Comma-separated values", {L"csv"}},
          {L"Binary logging format", {L"blf"}}};
}

// Every format the replay reads first, so a file of any of them shows at once.
std::vector<TraceFileType> TraceController::ReplayTypes() {
  return {{L"All supported files", {L"log", L"asc", L"blf"}},
          {L"Candump log", {L"log"}},
          {L"Vector ASCII", {L"asc"}},
          {L"Binary logging format", {L"blf"}},
          {L"All files", {}}};
}

// "trace-2027-01-03_183159.log": the local date and time the dialog opened,
// in an order that sorts, with no character a file system refuses.
std::wstring TraceController::SuggestedRecordName() {
  const std::int64_t wallUs = clock_.WallTimeUs();
  const TimeOfDay local = clock_.LocalTimeOfDay();
  const std::int64_t offset =
      trace::UtcOffsetSeconds(wallUs, local.hour, local.minute, local.second);
  const std::int64_t localSeconds = wallUs / 1'000'000 + offset;
  const auto day = std::chrono::floor<std::chrono::days>(
      std::chrono::sys_seconds(std::chrono::seconds(localSeconds)));
  const std::chrono::year_month_day date(day);
  const std::int64_t inDay = localSeconds - day.time_since_epoch().count() * 86'400;
  std::array<char, 48> name{};
  std::snprintf(name.data(), name.size(), "trace-%04d-%02u-%02u_%02lld%02lld%02lld.log",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(inDay / 3600),
                static_cast<long long>(inDay / 60 % 60), static_cast<long long>(inDay % 60));
  return Widen(name.data());
}

// ---- the trace window ------------------------------------------------------------------

void TraceController::CheckRecording() {
  if (!recordingErrorShown_ && Recording().state == RecordingStatus::State::Failed) {
    // Set first: the box's own loop polls again.
    recordingErrorShown_ = true;
    const RecordingStatus recording = Recording();
    // The recorder names the whole path; the box keeps its end.
    std::wstring text = recording.error;
    const std::wstring whole = WideOf(recording.file);
    if (const std::size_t at = text.find(whole); !whole.empty() && at != std::wstring::npos) {
      text.replace(at, whole.size(), ShownPath(recording.file));
    }
    ShowError(text);
  }
}

TraceController::PollResult TraceController::Poll(const RowsInSight& sight) {
  CreateModels();
  // Before the views are read: the polls of the box's own loop run whole.
  CheckRecording();
  PollResult result;
  const std::int64_t now = clock_.WallTimeUs();
  result.rows = view_->Refresh();
  result.idsRefreshed = ids_->Refresh(now);
  if (result.idsRefreshed) {
    panel_->Refresh(now);
  }
  stats_->Refresh(now);
  const bool flooded =
      sight.following && sight.rows > 0 && !result.rows.reset && result.rows.added >= sight.rows;
  // A clock set back does not hold the rows for ever.
  if (flooded && rowsDueUs_ && now >= *rowsDueUs_ && now - *rowsDueUs_ < kFloodRepaintGapUs) {
    result.rowsDue = false;
  } else {
    rowsDueUs_ = now;
  }
  return result;
}

std::optional<trace::FilterError> TraceController::SetFilterText(const std::wstring& text) {
  CreateModels();
  trace::FilterError error;
  auto filter = trace::Filter::Parse(std::wstring_view(text), &error, database_);
  filterText_ = text;
  filterNames_ = filter ? !filter->NameTerms().empty() : error.unresolved;
  if (!filter) {
    filterProblem_ = error;
    // Rows of the filter before would pass for rows of this one.
    view_->SetFilter(trace::Filter::Nothing());
    ids_->SetFilter(trace::Filter::Nothing());
    return error;
  }
  filterProblem_.reset();
  settings_.filter = text;
  view_->SetFilter(*filter);
  ids_->SetFilter(std::move(*filter));
  return std::nullopt;
}

void TraceController::ReapplyFilter() {
  if (filterNames_ && store_) {
    SetFilterText(filterText_);
  }
}

void TraceController::SortIds(trace::IdColumn column) {
  CreateModels();
  ids_->SetSort(column, ids_->SortColumn() == column && !ids_->SortDescending());
}

void TraceController::ClearTrace() {
  CreateModels();
  store_->Clear();
  view_->Reset();
  ids_->Clear();
  // The rows are gone, and with them the one selected.
  panel_->Deselect();
  stats_->Clear();
  // A new start: the last recording's and replay's end lines go too.
  recordingEnded_ = false;
  replayEndHidden_ = true;
}

// Without a host the message is dropped; callers still report the failure through their return
// value.
void TraceController::ShowError(const std::wstring& text) {
  if (host_ != nullptr) {
    host_->ShowMessage(text, L"Trace", true);
  }
}

void TraceController::RememberFolder(const std::filesystem::path& file) {
  settings_.folder = WideOf(file.parent_path());
}

// ---- recording and replay ----------------------------------------------------------------

void TraceController::AskAndRecord() {
  RecordSplit split =
      switchSplit_ ? *switchSplit_ : RecordSplit{settings_.splitSize, settings_.splitTime};
  const auto file = host_->AskRecordFile(
      L"Record to File", RecordTypes(), PathOfWide(settings_.folder), SuggestedRecordName(), split);
  if (!file) {
    return;
  }
  // The hosts' dialogs do not close on fields they cannot take; a host that
  // has no check of its own is told here, and nothing records.
  if (const std::wstring error = RecordSplitError(split); !error.empty()) {
    ShowError(error);
    return;
  }
  split = TrimmedSplit(split);
  settings_.splitSize = split.megabytes;
  settings_.splitTime = split.minutes;
  switchSplit_.reset();
  split_ = SplitLimitsOfFields(split);
  StartRecording(*file);
}

bool TraceController::StartRecording(const std::filesystem::path& file) {
  RememberFolder(file);
  // A new file ends the one being written.
  StopRecording();
  const std::string error = recorder_.Start(PathText(file), split_);
  recordingOn_.store(error.empty());
  recordingErrorShown_ = false;
  recordingEnded_ = false;
  if (!error.empty()) {
    ShowError(L"Cannot record to " + ShownPath(file) + L":\n" +
              WidenUtf8(ReasonOf(error, PathText(file))));
    return false;
  }
  return true;
}

void TraceController::StopRecording() {
  // A push that read the flag just before is ignored by the stopped recorder.
  const bool wasRecording = recordingOn_.exchange(false);
  recorder_.Stop();
  // Its last count stays in the status line until the next recording.
  recordingEnded_ = recordingEnded_ || wasRecording;
}

bool TraceController::StartReplay(const std::filesystem::path& file) {
  RememberFolder(file);
  if (link_.devicePresent.load() != 1) {
    ShowError(L"Device Not Present! You must Plug-In USB Adaptor.");
    return false;
  }
  // Without Init the adapter echoes nothing, and the first frame would wait
  // for its echo in vain.
  if (!busRunning_) {
    ShowError(L"Cannot replay " + ShownPath(file) + L":\nthe bus is not set up: press Init first.");
    return false;
  }
  // The sender must outlive the replay that uses it.
  replayer_.Abort();
  adapter::AdapterSenderOptions options;
  options.bitRate = Stats().BitRate() != 0 ? Stats().BitRate() : 100000;
  options.echoWait = echoWait_;
  {
    const std::lock_guard lock(senderMutex_);
    sender_ = std::make_unique<adapter::AdapterSender>(driver_, link_, options);
  }
  const std::string error = replayer_.Start(
      PathText(file), *sender_,
      settings_.replayFast ? trace::ReplayTiming::AsFast : trace::ReplayTiming::Recorded);
  if (!error.empty()) {
    ShowError(L"Cannot replay " + ShownPath(file) + L":\n" +
              WidenUtf8(ReasonOf(error, PathText(file))));
    return false;
  }
  replayEndHidden_ = false;
  return true;
}

void TraceController::SetReplayMaxGap(std::int32_t seconds) {
  settings_.maxGapSeconds = std::max(0, seconds);
  replayer_.SetMaxGap(std::chrono::seconds(settings_.maxGapSeconds));
}

void TraceController::PauseReplay(bool paused) {
  if (paused) {
    replayer_.Pause();
  } else {
    replayer_.Resume();
  }
}

void TraceController::AbortReplay() {
  // sender_ stays in place, so echoes still arriving have a valid target until the next
  // StartReplay replaces it.
  replayer_.Abort();
}

void TraceController::SetAdapterPaused(bool paused) {
  replayer_.Hold(paused);
}

RecordingStatus TraceController::Recording() const {
  const trace::RecorderState state = recorder_.State();
  RecordingStatus status;
  // A running recording takes precedence over an error text. With neither, the state stays Idle,
  // while file and counts are filled in regardless.
  if (state.recording) {
    status.state = RecordingStatus::State::Recording;
  } else if (!state.error.empty()) {
    status.state = RecordingStatus::State::Failed;
  }
  status.file = PathOf(state.path);
  status.written = state.written;
  status.overflow = state.dropped;
  status.error = WidenUtf8(state.error);
  return status;
}

ReplayStatus TraceController::Replay() const {
  const trace::ReplayProgress progress = replayer_.Progress();
  ReplayStatus status;
  using Phase = trace::ReplayProgress::Phase;
  switch (progress.phase) {
    case Phase::Idle:
    case Phase::Aborted:
      status.state = ReplayStatus::State::Idle;
      break;
    case Phase::Reading:
    case Phase::Running:
      status.state = ReplayStatus::State::Running;
      break;
    case Phase::Paused:
      status.state = ReplayStatus::State::Paused;
      break;
    case Phase::Finished:
      status.state = ReplayStatus::State::Done;
      break;
    case Phase::Failed:
    case Phase::NothingToSend:
      status.state = ReplayStatus::State::Failed;
      break;
  }
  status.file = PathOf(progress.path);
  status.sent = progress.sent;
  status.total = progress.total;
  status.error = WidenUtf8(progress.message);
  status.heldByAdapter = progress.held;
  status.waiting = progress.waiting;
  status.waitLeft = progress.waitLeft;
  status.gapsShortened = progress.gapsShortened;
  trace::ReadResult read;
  read.skippedCount = progress.skippedCount;
  read.skipped = progress.skipped;
  read.skipsAtBytes = progress.skipsAtBytes;
  status.skipped = WidenUtf8(trace::DescribeSkipped(read, 3));
  return status;
}

std::wstring TraceController::StatusText() const {
  if (!stats_) {
    return {};
  }
  std::array<char, 160> line{};
  std::snprintf(line.data(), line.size(), "Frames: %llu   Errors: %llu   %.0f frames/s",
                static_cast<unsigned long long>(stats_->Frames()),
                static_cast<unsigned long long>(stats_->Errors()), stats_->FramesPerSecond());
  std::wstring text = Widen(line.data());
  // What the adapter reported: with an acceptance filter set, the frames it
  // let through, which may be far less than the bus carries.
  const double load = stats_->BusLoadPercent();
  if (load > 100.0) {
    // Frames of a stalled second counted in the next one, or a bit rate
    // chosen in the list but not set by Init.
    text += L"   Load of frames received: more than " + RateText(stats_->BitRate()) + L" can carry";
  } else {
    std::snprintf(line.data(), line.size(), "   Load of frames received: %.1f %%", load);
    text += Widen(line.data());
  }
  const RecordingStatus recording = Recording();
  if (store_->Dropped() != 0) {
    text += L"   " + std::to_wstring(store_->Dropped()) +
            L" oldest rows left the window (it holds " + std::to_wstring(store_->Capacity()) + L")";
    if (recording.state == RecordingStatus::State::Recording && recording.overflow == 0) {
      text += L", none left the recording";
    }
  }
  const auto counted = [&recording] {
    std::wstring count = L" (" + std::to_wstring(recording.written) + L" written";
    if (recording.overflow != 0) {
      count += L", " + std::to_wstring(recording.overflow) + L" lost";
    }
    return count + L")";
  };
  switch (recording.state) {
    case RecordingStatus::State::Idle:
      if (recordingEnded_) {
        text += L"   Recorded: " + ShownName(recording.file) + counted();
      }
      break;
    case RecordingStatus::State::Recording:
      text += L"   Recording: " + ShownName(recording.file) + counted();
      break;
    case RecordingStatus::State::Failed:
      text += L"   Recording stopped: " + recording.error;
      break;
  }
  const ReplayStatus replay = Replay();
  switch (replay.state) {
    case ReplayStatus::State::Idle:
      break;
    case ReplayStatus::State::Running:
    case ReplayStatus::State::Paused:
      text +=
          L"   Replay: " + std::to_wstring(replay.sent) + L" of " + std::to_wstring(replay.total);
      if (replay.heldByAdapter) {
        text += L" (held: the adapter is paused)";
      }
      if (!replay.skipped.empty()) {
        text += L", " + replay.skipped;
      }
      break;
    case ReplayStatus::State::Done:
    case ReplayStatus::State::Failed:
      if (replayEndHidden_) {
        break;
      }
      text += replay.state == ReplayStatus::State::Done
                  ? L"   Replay done: " + ShownName(replay.file) + L", " +
                        std::to_wstring(replay.sent) + L" sent"
                  : L"   Replay stopped: " + replay.error;
      if (!replay.skipped.empty()) {
        text += L", " + replay.skipped;
      }
      break;
  }
  return text;
}

std::wstring TraceController::ReplayText() const {
  const ReplayStatus replay = Replay();
  if (replay.state != ReplayStatus::State::Running && replay.state != ReplayStatus::State::Paused) {
    return {};
  }
  std::wstring text = L"Replaying " + ShownName(replay.file) + L": " +
                      std::to_wstring(replay.sent) + L" of " + std::to_wstring(replay.total);
  if (replay.heldByAdapter) {
    text += L", held: the adapter is paused";
  }
  // A short wait is the file's rhythm; a long one looks like a replay stuck.
  if (replay.waiting && replay.waitLeft >= trace::kLongReplayWait) {
    text += L", next frame in " + Widen(trace::DescribeWait(replay.waitLeft));
  }
  if (replay.gapsShortened != 0) {
    text += L", " + std::to_wstring(replay.gapsShortened) +
            (replay.gapsShortened == 1 ? L" gap shortened" : L" gaps shortened");
  }
  return text;
}

std::wstring TraceController::FilterErrorText(const trace::FilterError& error) {
  return L"col " + std::to_wstring(error.position + 1) + L": " + Widen(error.message);
}

std::string TraceController::CandumpLines(TraceViewMode mode, const std::vector<std::size_t>& rows,
                                          std::string_view lineEnd) {
  CreateModels();
  std::string text;
  for (const std::size_t row : rows) {
    std::optional<trace::TraceRecord> record;
    if (mode == TraceViewMode::ById) {
      if (row < ids_->RowCount()) {
        record = ids_->RowAt(row).last;
      }
    } else {
      record = view_->Record(row);
    }
    if (!record) {
      continue;
    }
    const std::string line = trace::FormatCandumpLine(*record);
    if (!line.empty()) {
      text += line;
      text += lineEnd;
    }
  }
  return text;
}

}  // namespace tarvik
