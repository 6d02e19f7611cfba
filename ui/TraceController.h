// The main window's trace: the store fed from the receive path, the views and
// figures the trace window shows, recording to a file and replaying one, the
// "Trace" menu's commands and the trace's settings. Owned by CDlgMain; every
// call but the consumer's comes on the dialog's thread.
//
// The host's trace window draws View(), Ids() and Stats() and calls Poll on
// a timer of its own (about 30 a second); nothing is posted to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/AdapterSender.h"
#include "base/Clock.h"
#include "link/FtDriver.h"
#include "link/SendLinkFrame.h"
#include "signals/Codec.h"
#include "signals/Database.h"
#include "trace/Filter.h"
#include "trace/IdView.h"
#include "trace/Recorder.h"
#include "trace/Replayer.h"
#include "trace/TraceStats.h"
#include "trace/TraceStore.h"
#include "trace/TraceView.h"
#include "ui/MessageEditor.h"
#include "ui/PlotSettings.h"
#include "ui/PrivateProfile.h"
#include "ui/ReportConsumer.h"
#include "ui/SignalPanel.h"
#include "ui/TraceHost.h"

namespace tarvik {

// How the trace starts, from the command line.
struct TraceStartOptions {
  bool showWindow = false;       // -Trace
  std::filesystem::path record;  // -Record FILE (empty: none)
  // -SplitSize MB, -SplitTime MINUTES: every recording of the session split
  // into numbered files at these limits.
  trace::SplitLimits split;
  // -Database FILE: decode with it instead of the one the settings name.
  std::filesystem::path database;
};

enum class TraceViewMode : std::int32_t { Chronological = 0, ById = 1 };

// What the settings file keeps of the trace, in section "Trace".
struct TraceSettings {
  std::size_t capacity = trace::TraceStore::kDefaultCapacity;
  // The trace window's outer rectangle; width 0: the host's default.
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  TraceViewMode viewMode = TraceViewMode::Chronological;
  std::wstring filter;
  // Where the last file was recorded to or replayed from.
  std::wstring folder;
  // Replays go as fast as the bus takes them instead of at the file's times.
  bool replayFast = false;
  // With the file's times, a gap between two frames longer than this many
  // seconds is shortened to it; 0: no limit.
  std::int32_t maxGapSeconds = 0;
  // The CAN database the trace decodes with; empty: none.
  std::wstring database;
  // The record dialog's "Split at" fields as last used (ui/RecordSplit.h).
  std::wstring splitSize;
  std::wstring splitTime;

  friend bool operator==(const TraceSettings&, const TraceSettings&) = default;
};

struct RecordingStatus {
  enum class State { Idle, Recording, Failed } state = State::Idle;
  std::filesystem::path file;
  std::uint64_t written = 0;
  // Records that did not fit the recorder's queue.
  std::uint64_t overflow = 0;
  // Why recording stopped, when it failed.
  std::wstring error;
};

struct ReplayStatus {
  enum class State { Idle, Running, Paused, Done, Failed } state = State::Idle;
  std::filesystem::path file;
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  std::wstring error;
  // Running or Paused, and held by the adapter's pause (the main window's
  // Pause): no frame goes until the adapter is resumed, Init or Stop.
  bool heldByAdapter = false;
  // The file's lines that were skipped, counted and the first ones named by
  // number ("2 lines skipped: line 3 (...), line 9 (...)"); empty when none.
  std::wstring skipped;
  // Running or Paused with the file's timing: how long until the next frame
  // goes (a gap above the max gap counted as the max gap).
  bool waiting = false;
  std::chrono::microseconds waitLeft{0};
  // Gaps shortened to the max gap so far.
  std::size_t gapsShortened = 0;
};

class TraceController {
public:
  TraceController(FtDriver& driver, LinkState& link, Clock& clock);
  TraceController(const TraceController&) = delete;
  TraceController& operator=(const TraceController&) = delete;
  // Stops recording and replay and joins their threads.
  ~TraceController();

  // The host's side; may stay null (then the menu commands do nothing).
  void SetHost(TraceHost* host) { host_ = host; }

  // ---- settings: Load before the receiver starts (it sizes the store) ----
  void LoadSettings(PrivateProfile& profile, const std::wstring& file);
  // Writes the section unless the trace was left at its defaults and the
  // file held none of it: a user who never used the trace finds the file as
  // it always was.
  void SaveSettings(PrivateProfile& profile, const std::wstring& file);
  [[nodiscard]] const TraceSettings& Settings() const { return settings_; }
  // The signal plot's section, "Plot", loaded and saved with the trace's.
  [[nodiscard]] PlotSettings& PlotSection() { return plotSettings_; }
  TraceSettings& Settings() { return settings_; }

  // After the settings are applied: the command line's wishes.
  void Start(const TraceStartOptions& options);
  // The close path: stops recording (flushed and closed) and replay, joins
  // their threads. The store stays readable.
  void Close();

  // The consumer on the receive seam: every report into the store (and the
  // recorder while recording). Never waits for the dialog's thread.
  ReportConsumer& Consumer() { return consumer_; }

  // The menu commands of the "Trace" popup; false for any other id.
  bool OnCommand(int id);
  // The bit rate set at the last Init (bits per second), for the bus load.
  void SetBitRate(std::uint32_t bitsPerSecond);
  // Init set the bus up (true), Stop ended the run (false): a replay needs
  // the bus set up, for the adapter echoes nothing before.
  // Both empty the adapter's slots, so the message editor sends nothing more.
  void SetBusRunning(bool running) {
    busRunning_ = running;
    editor_.SlotsEmptied();
  }

  // ---- the trace window ----
  // The chronological rows as the window's timer finds them: how many the
  // list has room for, and whether it is kept at the newest row.
  struct RowsInSight {
    std::size_t rows = 0;
    bool following = false;
  };
  struct PollResult {
    trace::TraceView::Change rows;
    bool idsRefreshed = false;
    // The chronological rows in sight are to be drawn anew now. False only
    // for a following list whose every row in sight was replaced by this
    // poll while the last repaint was less than kFloodRepaintGapUs ago: at
    // the bus's ceiling nobody reads rows that go by at 20,000 a second, and
    // half the repaints are half the cost. The next poll draws what came.
    bool rowsDue = true;
  };
  // Every other poll of a window polling 30 times a second: 15 repaints a
  // second of a following list flooded with rows.
  static constexpr std::int64_t kFloodRepaintGapUs = 50'000;
  // Takes in what arrived since the last poll: rows of the chronological
  // view, the by-identifier view (at most 30 times a second), the figures.
  // Checks the recording first (CheckRecording). The window's timer gives
  // `sight`; a poll on the user's doing gives none and is always due.
  PollResult Poll(const RowsInSight& sight);
  PollResult Poll() { return Poll(RowsInSight{}); }
  // A recording that stopped on a write error is told in a box, once. The
  // window's poll calls it, and the host's timer while the window is closed.
  void CheckRecording();
  // Parses and applies the filter to both views; the error (with its
  // position) when the text is no filter, and then the views show no row
  // until it is one (the settings keep the last filter that was).
  // Message names in it are resolved in the database loaded, and again
  // whenever a database is loaded or unloaded (FilterProblem then tells).
  std::optional<trace::FilterError> SetFilterText(const std::wstring& text);
  // Why the filter text last given is no filter now, or nothing.
  [[nodiscard]] const std::optional<trace::FilterError>& FilterProblem() const {
    return filterProblem_;
  }
  // The filter text names messages: a database loaded or unloaded gives the
  // views other rows.
  [[nodiscard]] bool FilterNamesMessages() const { return filterNames_; }
  // A click on the by-identifier view's heading of `column`: sorts by it,
  // or the other way round when it is the column sorted by already.
  void SortIds(trace::IdColumn column);
  // Forgets every record held and the figures.
  void ClearTrace();
  // Starts recording to `file` (the Record command after its file dialog).
  bool StartRecording(const std::filesystem::path& file);
  void StopRecording();
  // Replays `file` with the timing chosen in the window (SetReplayFast).
  bool StartReplay(const std::filesystem::path& file);
  // The trace window's choice of timing, kept in the settings; a replay
  // running goes on as it started, the next one takes it.
  void SetReplayFast(bool fast) { settings_.replayFast = fast; }
  [[nodiscard]] bool ReplayFast() const { return settings_.replayFast; }
  // The trace window's max gap, in seconds (0 or less: none), kept in the
  // settings; it applies at once, to the wait of a replay running too.
  void SetReplayMaxGap(std::int32_t seconds);
  [[nodiscard]] std::int32_t ReplayMaxGap() const { return settings_.maxGapSeconds; }
  void PauseReplay(bool paused);
  void AbortReplay();
  // The adapter was paused (the main window's Pause) or no longer is (Pause
  // again, Init, Stop): a replay waits while it is, rather than failing for
  // want of the adapter's echo.
  void SetAdapterPaused(bool paused);
  // How long a replayed frame may take to be echoed before the replay fails
  // (tests shorten it); the next replay takes it.
  void SetReplayEchoWait(std::chrono::milliseconds wait) { echoWait_ = wait; }

  [[nodiscard]] RecordingStatus Recording() const;
  [[nodiscard]] ReplayStatus Replay() const;
  // The status line: frames, errors, frames/s, the load of the frames
  // received, rows the window let go, the recording and the replay (also
  // how the last of each ended, until the next or a Clear).
  [[nodiscard]] std::wstring StatusText() const;
  // The replay bar's text while a replay runs or is paused, empty otherwise:
  //   "Replaying run1.log: 3 of 597, held: the adapter is paused"
  //   "Replaying gap1.log: 1 of 2, next frame in 31 years"
  // (the wait told once it is long); the status line names skipped lines.
  [[nodiscard]] std::wstring ReplayText() const;
  // What the filter field shows beside a text that is no filter:
  //   {1, "not a hexadecimal digit"} -> "col 2: not a hexadecimal digit"
  static std::wstring FilterErrorText(const trace::FilterError& error);
  // The rows of one view as candump lines, each ended by `lineEnd` (what the
  // clipboard of the platform takes): a by-identifier row gives its last
  // frame; a row whose record left the store gives nothing.
  [[nodiscard]] std::string CandumpLines(TraceViewMode mode, const std::vector<std::size_t>& rows,
                                         std::string_view lineEnd);

  // ---- decoding with a CAN database ----
  // Loads `file` in place of the database in use. A file that cannot be read
  // or is no database is told in a box and changes nothing; what the reader
  // skipped (statements, with their line numbers) is told in one box, and the
  // rest is used.
  bool LoadDatabase(const std::filesystem::path& file);
  void UnloadDatabase();
  // Null while none is loaded.
  [[nodiscard]] const signals::Database* Database() const { return database_.get(); }
  // One more at every load and unload: a plot bound to the last one's
  // signals knows to bind again (a new database may sit at the old address).
  [[nodiscard]] std::uint64_t DatabaseGeneration() const { return databaseGeneration_; }
  // The chronological view's two decoded columns, after its own ones. Rows
  // are decoded when asked for, so only the rows in sight ever are.
  //   "EEC1", "EngineSpeed=1000 rpm, TorqueMode=Idle"
  enum class DecodedColumn { Message, Signals };
  static constexpr int kDecodedColumnCount = 2;
  static const char* DecodedColumnTitle(DecodedColumn column);
  [[nodiscard]] std::string DecodedText(std::size_t row, DecodedColumn column);
  // The message name of a row of the by-identifier view.
  [[nodiscard]] std::string IdMessageName(std::size_t row);
  // "Speed=1000 rpm, Gear=First" for a record (empty without a message).
  [[nodiscard]] std::string SignalsText(const trace::TraceRecord& record);
  // The by-identifier view's selected row (nothing: none), whose signals the
  // panel shows; refreshed by Poll with the view.
  void SelectIdRow(std::optional<std::size_t> row);
  [[nodiscard]] SignalPanel& Panel();
  // The signal panel's row `row` into the signal plot ("Plot This Signal"):
  // added to the plot's signals, which the plot window takes up at its next
  // poll, and the plot window opened. False for a row the panel lacks.
  bool PlotPanelSignal(std::size_t row);

  // The models, made (with the capacity read from the settings, or the
  // default) on first use.
  [[nodiscard]] trace::TraceStore& Store();
  [[nodiscard]] trace::TraceView& View();
  [[nodiscard]] trace::IdView& Ids();
  [[nodiscard]] trace::TraceStats& Stats();

  // The file types offered for recording and for replay.
  static std::vector<TraceFileType> RecordTypes();
  static std::vector<TraceFileType> ReplayTypes();

  // The message editor, sending with the database in use through the
  // adapter the main window writes.
  [[nodiscard]] MessageEditor& Editor() { return editor_; }
  // The name the record dialog offers: the local date and time now.
  [[nodiscard]] std::wstring SuggestedRecordName();

private:
  class Feed final : public ReportConsumer {
  public:
    explicit Feed(TraceController& owner) : owner_(owner) {}
    void OnReport(const ReportEvent& event) override;

  private:
    TraceController& owner_;
  };

  void CreateModels();
  void ShowError(const std::wstring& text);
  void RememberFolder(const std::filesystem::path& file);
  // The record dialog, then the recording with the limits chosen in it.
  void AskAndRecord();
  // A filter naming messages, parsed again for the database now in use.
  void ReapplyFilter();
  [[nodiscard]] const signals::Message* MessageOf(const trace::TraceRecord& record) const;

  // Replay sends through them.
  FtDriver& driver_;
  LinkState& link_;
  Clock& clock_;
  TraceHost* host_ = nullptr;
  TraceSettings settings_;
  // What the file held when it was read.
  TraceSettings loaded_;
  PlotSettings plotSettings_;
  // The file had a Database key, or a database was loaded since: only then
  // is the key written, so a file that never saw one stays as it was.
  bool databaseKey_ = false;
  // The same for the SplitSize and SplitTime keys.
  bool splitSizeKey_ = false;
  bool splitTimeKey_ = false;
  // Shared with the views' filters that name its messages.
  std::shared_ptr<const signals::Database> database_;
  // The filter text last given (also one that is no filter), whether it
  // names messages (or failed for want of them), and why it is no filter.
  std::wstring filterText_;
  bool filterNames_ = false;
  std::optional<trace::FilterError> filterProblem_;
  std::uint64_t databaseGeneration_ = 0;
  // Reused by every row decoded.
  std::vector<signals::DecodedSignal> decoded_;
  Feed consumer_{*this};

  std::unique_ptr<trace::TraceStore> store_;
  std::unique_ptr<trace::TraceView> view_;
  std::unique_ptr<trace::IdView> ids_;
  std::unique_ptr<trace::TraceStats> stats_;
  std::unique_ptr<SignalPanel> panel_;
  // What the receiver's thread appends to: set once the store exists.
  std::atomic<trace::TraceStore*> feedStore_{nullptr};

  // The receiver pushes every record; the recorder ignores them while it is
  // not recording and never waits for the disk.
  trace::Recorder recorder_;
  trace::SplitLimits split_;  // of the next recording
  // -SplitSize and -SplitTime, offered by the record dialog until it is
  // first used instead of the fields remembered in the settings.
  std::optional<RecordSplit> switchSplit_;
  // Set while a recording runs, so the receiver offers records only then.
  std::atomic<bool> recordingOn_{false};
  // The box for the last recording's write error has been shown.
  bool recordingErrorShown_ = false;
  // A recording was stopped: the status line keeps its count until the next
  // one starts or the trace is cleared.
  bool recordingEnded_ = false;
  // The last replay's end (done, stopped) is no longer shown: Clear.
  bool replayEndHidden_ = false;
  bool busRunning_ = false;
  trace::Replayer replayer_;
  // What the replay sends through; replaced only while no replay runs, under
  // senderMutex_, which the receiver's thread holds to hand it each echo.
  std::mutex senderMutex_;
  std::unique_ptr<adapter::AdapterSender> sender_;
  std::chrono::milliseconds echoWait_ = adapter::AdapterSenderOptions{}.echoWait;
  // When the chronological rows were last due (kept only once they were).
  std::optional<std::int64_t> rowsDueUs_;

  AdapterSlotLink editorLink_{driver_, link_};
  MessageEditor editor_{editorLink_, [this] { return database_.get(); }};
};

}  // namespace tarvik
