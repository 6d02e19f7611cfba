// The message editor on the main window's adapter: the bytes of a message's
// signal values, the exact frames written for once, periodic and stop, one
// entry a slot at a time, what the main window's Init and Stop and an unplug
// do to it, and the transmit list saved and loaded again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "res/TarvikResources.h"
#include "tests/support/DialogHarness.h"
#include "tests/support/SilentTraceHost.h"
#include "tests/support/TempFolder.h"
#include "ui/MessageEditor.h"
#include "ui/TraceController.h"
#include "ui/TraceHost.h"
#include "ui/TransmitList.h"

namespace tarvik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kTransmit = 3, kAbortSlot = 8;

constexpr char kDbc[] =
    "VERSION \"\"\n"
    "BU_: Body Engine\n"
    "BO_ 1000 Body: 2 Body\n"
    " SG_ DriverDoor : 0|1@1+ (1,0) [0|1] \"\" Vector__XXX\n"
    " SG_ Lights : 8|2@1+ (1,0) [0|3] \"\" Vector__XXX\n"
    "BO_ 2364540158 EEC1: 8 Engine\n"
    " SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" Vector__XXX\n"
    " SG_ Torque : 8|8@1- (1,0) [-100|100] \"%\" Vector__XXX\n"
    "BO_ 300 Long: 12 Engine\n"
    " SG_ First : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"
    "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\n"
    "BA_DEF_ SG_ \"GenSigStartValue\" INT 0 100000;\n"
    "BA_ \"GenMsgCycleTime\" BO_ 2364540158 100;\n"
    "BA_ \"GenSigStartValue\" SG_ 2364540158 EngineSpeed 6400;\n"
    "VAL_ 1000 DriverDoor 0 \"Closed\" 1 \"Open\" ;\n"
    "VAL_ 1000 Lights 0 \"Off\" 1 \"Dipped\" 2 \"Main beam\" ;\n";

// The main window with its adapter found and the database loaded; nothing
// written yet.
class Editor : public ::testing::Test {
protected:
  void SetUp() override {
    d_.Open();
    ASSERT_TRUE(d_.WaitForDevice());
    ASSERT_TRUE(d_.dlg->Trace().LoadDatabase(folder_.Write("car.dbc", kDbc)));
    d_.driver.ClearWritten(kSerial);
  }
  MessageEditor& E() { return d_.dlg->Trace().Editor(); }
  std::vector<SentFrame> Sent() const { return d_.Sent(); }

  TempFolder folder_{"tarvik-editor-"};
  Dialog d_;
};

// TransmitFrame from `slot`: period, flags, identifier bytes, frame info, data.
SentFrame TransmitOf(std::uint8_t slot, std::uint16_t period, std::uint8_t flags, Bytes id,
                     std::uint8_t info, const Bytes& data) {
  Bytes payload{slot, static_cast<std::uint8_t>(period >> 8U),
                static_cast<std::uint8_t>(period & 0xFFU), flags};
  payload.insert(payload.end(), id.begin(), id.end());
  payload.push_back(info);
  payload.insert(payload.end(), data.begin(), data.end());
  payload.resize(17, 0);
  return {kTransmit, payload};
}

TEST_F(Editor, TheBytesFollowTheValuesAndAnErrorNamesTheSignal) {
  const std::size_t body = E().Add("Body");
  const std::size_t eec1 = E().Add("EEC1");
  const std::size_t lng = E().Add("Long");
  EXPECT_EQ(E().MessageNames(), (std::vector<std::string>{"Body", "EEC1", "Long"}));

  // Start values: 0, or GenSigStartValue (raw 6400 = 800 rpm).
  EXPECT_EQ(E().BytesText(body), "00 00");
  EXPECT_EQ(E().BytesText(eec1), "00 00 00 00 19 00 00 00");

  struct Case {
    std::size_t entry;
    const char* signal;
    const char* text;
    const char* bytes;  // or the start of the error shown in their place
  };
  const Case cases[] = {
      {body, "Lights", "Main beam", "00 02"},
      {body, "DriverDoor", "1", "01 02"},
      {body, "Lights", "Dipped", "01 01"},
      {body, "Lights", "Full", "signal Lights"},  // not a text of its table
      {body, "Lights", "4", "signal Lights"},     // above its range
      {body, "Lights", "", "01 00"},              // back to its start value
      {eec1, "EngineSpeed", "1000", "00 00 00 40 1F 00 00 00"},
      {eec1, "Torque", "-1", "00 FF 00 40 1F 00 00 00"},
      {eec1, "Torque", "-101", "signal Torque"},
      {eec1, "Torque", "0x10", "00 10 00 40 1F 00 00 00"},
      {eec1, "Torque", "ten", "signal Torque"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + "=" + c.text);
    ASSERT_TRUE(E().SetValue(c.entry, c.signal, c.text));
    const std::string shown = E().BytesText(c.entry);
    EXPECT_EQ(shown.rfind(c.bytes, 0), 0U) << shown;
    EXPECT_EQ(E().Frame(c.entry).error.empty(), shown == c.bytes) << shown;
  }
  EXPECT_FALSE(E().SetValue(body, "Wipers", "1"));

  const std::vector<SignalField> fields = E().Fields(body);
  ASSERT_EQ(fields.size(), 2U);
  EXPECT_EQ(fields[1].name, "Lights");
  EXPECT_EQ(fields[1].range, "0 .. 3");
  EXPECT_EQ(fields[1].choices, (std::vector<std::string>{"Off", "Dipped", "Main beam"}));
  EXPECT_EQ(fields[0].text, "1");
  EXPECT_EQ(E().Fields(eec1)[0].unit, "rpm");

  EXPECT_EQ(E().Frame(lng).error, "Long has 12 bytes; the adapter sends at most 8.");
  // An error is shown instead of sending: nothing goes to the adapter.
  EXPECT_NE(E().SendOnce(lng), "");
  ASSERT_TRUE(E().SetValue(eec1, "Torque", "ten"));
  EXPECT_NE(E().Start(eec1).find("Torque"), std::string::npos);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Editor, OncePeriodicAndStopWriteTheirFramesIntoTheEntrysSlot) {
  const std::size_t body = E().Add("Body");
  const std::size_t eec1 = E().Add("EEC1");
  EXPECT_EQ(E().Entries()[body].slot, 1);
  EXPECT_EQ(E().Entries()[eec1].slot, 2);
  // The database's cycle time makes EEC1 periodic; Body is sent once.
  EXPECT_TRUE(E().Entries()[eec1].periodic);
  EXPECT_EQ(E().Entries()[eec1].periodMs, 100U);
  EXPECT_FALSE(E().Entries()[body].periodic);

  ASSERT_TRUE(E().SetValue(body, "DriverDoor", "Open"));
  ASSERT_TRUE(E().SetValue(body, "Lights", "Main beam"));
  ASSERT_EQ(E().SetSchedule(body, false, 20), "");
  EXPECT_EQ(E().SendOnce(body), "");
  EXPECT_FALSE(E().Running(body));
  EXPECT_NE(E().Start(body), "");  // a single frame has no period

  ASSERT_TRUE(E().SetValue(eec1, "EngineSpeed", "1000"));
  EXPECT_EQ(E().Start(eec1), "");
  EXPECT_TRUE(E().Running(eec1));
  EXPECT_NE(E().Describe(eec1).find("EEC1 0CF004FE, slot 2, every 100 ms, sending"),
            std::string::npos);
  // A value changed while sending goes out at once, from the same slot.
  ASSERT_TRUE(E().SetValue(eec1, "Torque", "-1"));
  ASSERT_EQ(E().SetSchedule(eec1, true, 1000), "");
  E().Stop(eec1);
  EXPECT_FALSE(E().Running(eec1));
  E().Stop(eec1);  // nothing left to abort

  const Bytes eec1Id{0x67, 0x80, 0x27, 0xF0};  // 0CF004FE, 29-bit
  EXPECT_EQ(Sent(), (std::vector<SentFrame>{
                        TransmitOf(1, 20, 0x09, {0x7D, 0x00, 0x00, 0x00}, 0x02, {0x01, 0x02}),
                        TransmitOf(2, 100, 0x0B, eec1Id, 0x18, {0, 0, 0, 0x40, 0x1F, 0, 0, 0}),
                        TransmitOf(2, 100, 0x0B, eec1Id, 0x18, {0, 0xFF, 0, 0x40, 0x1F, 0, 0, 0}),
                        TransmitOf(2, 1000, 0x0B, eec1Id, 0x18, {0, 0xFF, 0, 0x40, 0x1F, 0, 0, 0}),
                        {kAbortSlot, {2}},
                    }));
}

TEST_F(Editor, ASlotSendsOneEntryAtATime) {
  for (int i = 0; i < 8; ++i) {
    E().Add("EEC1");
  }
  // Seven slots for seven entries; the eighth shares the first.
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(E().Entries()[i].slot, i + 1);
  }
  EXPECT_EQ(E().Entries()[7].slot, 1);
  EXPECT_NE(E().SetSlot(0, 0), "");
  EXPECT_NE(E().SetSlot(0, 8), "");

  EXPECT_EQ(E().Start(0), "");
  const std::string refused = E().Start(7);
  EXPECT_EQ(refused, "Slot 1 is sending EEC1; stop it or choose another slot.");
  EXPECT_NE(E().SendOnce(7), "");  // a single frame would replace it too
  EXPECT_FALSE(E().Running(7));
  EXPECT_NE(E().SetSlot(0, 3), "");  // not while sending
  EXPECT_EQ(E().SetSlot(7, 3), "");  // entry 2 has it but is not sending
  EXPECT_EQ(E().Start(7), "");
  EXPECT_NE(E().Start(2), "");
  E().Stop(0);
  EXPECT_EQ(E().SetSlot(0, 5), "");

  // Removing an entry that sends stops it first.
  E().Remove(7);
  EXPECT_EQ(E().Count(), 7U);
  const std::vector<SentFrame> sent = Sent();
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_EQ(sent[0].payload[0], 1);
  EXPECT_EQ(sent[1].payload[0], 3);
  EXPECT_EQ(sent[2], (SentFrame{kAbortSlot, {1}}));
  EXPECT_EQ(sent[3], (SentFrame{kAbortSlot, {3}}));
}

TEST_F(Editor, ClosingAbortsWhatItStartedAndInitStopOrUnplugEndIt) {
  const std::size_t a = E().Add("EEC1");
  const std::size_t b = E().Add("EEC1");
  E().Add("Body");
  ASSERT_EQ(E().Start(a), "");
  ASSERT_EQ(E().Start(b), "");
  ASSERT_EQ(E().SendOnce(2), "");
  d_.driver.ClearWritten(kSerial);
  E().StopAll();
  EXPECT_EQ(Sent(), (std::vector<SentFrame>{{kAbortSlot, {1}}, {kAbortSlot, {2}}}));

  // The main window's Stop and Init empty every slot themselves.
  for (const int command : {IDC_STOP, IDC_INIT}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(E().Start(a), "");
    d_.Click(command);
    EXPECT_FALSE(E().Running(a));
    d_.driver.ClearWritten(kSerial);
    E().StopAll();
    EXPECT_TRUE(Sent().empty());
  }

  ASSERT_EQ(E().Start(a), "");
  d_.driver.Unplug(kSerial);
  ASSERT_TRUE(d_.WaitFor([&] { return d_.dlg->Link().devicePresent.load() == 0; }));
  E().Refresh();
  EXPECT_FALSE(E().Running(a));
  EXPECT_EQ(E().Start(a), "Device Not Present! You must Plug-In USB Adaptor.");
}

TEST_F(Editor, TheListIsSavedAndLoadedExactly) {
  const std::size_t eec1 = E().Add("EEC1");
  const std::size_t body = E().Add("Body");
  ASSERT_TRUE(E().SetValue(eec1, "EngineSpeed", "1000"));
  ASSERT_TRUE(E().SetValue(eec1, "Torque", "-5"));
  ASSERT_TRUE(E().SetValue(body, "Lights", "Main beam"));
  ASSERT_EQ(E().SetSlot(body, 7), "");
  ASSERT_EQ(E().SetSchedule(body, false, 250), "");
  const std::filesystem::path file = folder_.Path("list.txt");
  ASSERT_EQ(E().Save(file), "");
  EXPECT_EQ(ReadAll(file),
            "Tarvik transmit list 1\n"
            "message EEC1\nslot 1\nperiodic 100\n"
            "signal EngineSpeed 1000\nsignal Torque -5\n"
            "message Body\nslot 7\nonce 250\n"
            "signal Lights Main beam\n");

  // Texts as typed, whatever they hold, and a message of another database.
  std::vector<TransmitEntry> odd{
      {"Gone",
       {{"A", " two  spaces "}, {"B", "back\\slash\nline\r"}, {"C", "\xC3\xBC"}},
       4,
       true,
       65535},
      {"Body", {}, 1, false, 0}};
  std::string text = FormatTransmitList(odd);
  std::vector<TransmitEntry> back;
  std::string error;
  ASSERT_TRUE(ParseTransmitList(text, back, error)) << error;
  EXPECT_EQ(back, odd);
  // CRLF, comments and blank lines read the same.
  std::string crlf;
  for (const char c : text) {
    crlf += c == '\n' ? std::string("\r\n# note\r\n\r\n") : std::string(1, c);
  }
  back.clear();
  ASSERT_TRUE(ParseTransmitList(crlf, back, error)) << error;
  EXPECT_EQ(back, odd);

  ASSERT_EQ(E().Start(eec1), "");
  const std::filesystem::path oddFile = folder_.Write("odd.txt", text);
  d_.driver.ClearWritten(kSerial);
  ASSERT_EQ(E().Load(oddFile), "");
  // Loading stops what was sending; the unknown message is kept and marked.
  EXPECT_EQ(Sent(), (std::vector<SentFrame>{{kAbortSlot, {1}}}));
  EXPECT_EQ(E().Entries(), odd);
  EXPECT_FALSE(E().Known(0));
  EXPECT_TRUE(E().Known(1));
  EXPECT_NE(E().Describe(0).find("Gone (not in the database)"), std::string::npos);
  EXPECT_EQ(E().BytesText(0), "Gone is not in the database.");
  EXPECT_NE(E().Start(0), "");
  d_.dlg->Trace().UnloadDatabase();
  EXPECT_FALSE(E().Known(1));
  EXPECT_EQ(E().BytesText(1), "No database is loaded.");

  // What was saved loads back as it was.
  ASSERT_EQ(E().Load(file), "");
  ASSERT_EQ(E().Count(), 2U);
  EXPECT_EQ(E().Entries()[0].values, (std::vector<std::pair<std::string, std::string>>{
                                         {"EngineSpeed", "1000"}, {"Torque", "-5"}}));
  EXPECT_EQ(E().Entries()[1].slot, 7);
  EXPECT_EQ(E().Entries()[1].periodMs, 250U);
}

TEST_F(Editor, ABadOrForeignFileIsRefusedAndTheListStays) {
  E().Add("EEC1");
  ASSERT_EQ(E().Start(0), "");
  d_.driver.ClearWritten(kSerial);
  const std::string head = std::string(kTransmitListHeader) + "\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // a part of the error
  };
  const Case cases[] = {
      {"empty", "", "not a transmit list"},
      {"foreign", "VERSION \"\"\nBO_ 1 A: 8 X\n", "not a transmit list"},
      {"newer", "Tarvik transmit list 2\n", "not a transmit list"},
      {"nul", head + std::string("message A\0", 10), "not a transmit list"},
      {"latin1", head + "message \xFC\n", "not a transmit list"},
      {"before", head + "slot 1\n", "line 2: \"slot\" before the first message"},
      {"slot 0", head + "message A\nslot 0\nonce 0\n", "line 3: the slot"},
      {"slot 8", head + "message A\nslot 8\nonce 0\n", "line 3: the slot"},
      {"slot x", head + "message A\nslot +1\nonce 0\n", "line 3: the slot"},
      {"period 0", head + "message A\nslot 1\nperiodic 0\n", "line 4: the period"},
      {"period big", head + "message A\nslot 1\nperiodic 65536\n", "line 4: the period"},
      {"delay", head + "message A\nslot 1\nonce -1\n", "line 4: the delay"},
      {"no slot", head + "message A\nonce 0\nmessage B\n", "line 2: the entry for A has no slot"},
      {"no schedule", head + "message A\nslot 2\n", "line 2: the entry for A has no \"once\""},
      {"twice", head + "message A\nslot 2\nslot 3\n", "line 4: a second slot"},
      {"value", head + "message A\nslot 1\nonce 0\nsignal X\n", "line 5: a signal line"},
      {"escape", head + "message A\nslot 1\nonce 0\nsignal X a\\tb\n", "line 5: a signal line"},
      {"same", head + "message A\nslot 1\nonce 0\nsignal X 1\nsignal X 2\n",
       "line 6: a second value for X"},
      {"unknown", head + "message A\nslot 1\nonce 0\nrepeat 3\n", "line 5: unknown statement"},
      {"big", head + std::string(5U << 20U, '#'), "too big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = E().Load(folder_.Write("bad.txt", c.text));
    EXPECT_NE(shown.find(c.error), std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("bad.txt", 0), 0U) << shown;
  }
  EXPECT_EQ(E().Load(folder_.Path("missing.txt")), "Cannot read missing.txt.");
  EXPECT_NE(E().Save(folder_.Path("no-such-folder") / "list.txt"), "");
  ASSERT_EQ(E().Count(), 1U);
  EXPECT_TRUE(E().Running(0));
  EXPECT_TRUE(Sent().empty());
}

// The list file is remembered once a list was saved or loaded, and the next
// editor opens with it; a settings file that never saw the editor stays as
// it was.
TEST(EditorSettings, TheLastListIsRememberedOnlyOnceOneWasSavedOrLoaded) {
  TempFolder folder("tarvik-editor-");
  const std::filesystem::path db = folder.Write("car.dbc", kDbc);
  const std::string before = "[Trace]\nFilter=100\n";
  {
    Dialog d(Dialog::Setup{.adapter = false});
    d.profile.SetBytes(before);
    d.Open();
    ASSERT_TRUE(d.dlg->Trace().LoadDatabase(db));
    d.dlg->Trace().Editor().Add("Body");  // used, but nothing saved
    d.Close();
    EXPECT_EQ(d.profile.Bytes().find("Transmit"), std::string::npos) << d.profile.Bytes();
  }
  const std::filesystem::path list = folder.Path("bench list.txt");
  std::string saved;
  {
    Dialog d(Dialog::Setup{.adapter = false});
    d.Open();
    ASSERT_TRUE(d.dlg->Trace().LoadDatabase(db));
    MessageEditor& editor = d.dlg->Trace().Editor();
    ASSERT_TRUE(editor.SetValue(editor.Add("Body"), "Lights", "Dipped"));
    ASSERT_EQ(editor.Save(list), "");
    d.Close();
    saved = d.profile.Bytes();
    EXPECT_NE(saved.find("[Transmit]\nList=" + list.string() + "\n"), std::string::npos) << saved;
  }
  {
    Dialog d(Dialog::Setup{.adapter = false});
    d.profile.SetBytes(saved);
    d.Open();
    MessageEditor& editor = d.dlg->Trace().Editor();
    EXPECT_EQ(editor.LoadLastList(), "");
    ASSERT_EQ(editor.Count(), 1U);
    EXPECT_EQ(editor.Entries()[0].values,
              (std::vector<std::pair<std::string, std::string>>{{"Lights", "Dipped"}}));
    // Not again over a list there is.
    editor.Add("Body");
    EXPECT_EQ(editor.LoadLastList(), "");
    EXPECT_EQ(editor.Count(), 2U);
    // Gone since: told, and the key kept.
    std::filesystem::remove(list);
    d.Close();
    EXPECT_NE(d.profile.Bytes().find("List="), std::string::npos);
  }
  {
    Dialog d(Dialog::Setup{.adapter = false});
    d.profile.SetBytes(saved);
    d.Open();
    EXPECT_EQ(d.dlg->Trace().Editor().LoadLastList(), "Cannot read bench list.txt.");
    EXPECT_EQ(d.dlg->Trace().Editor().Count(), 0U);
  }
}

// The plot window's and the editor's places go through the program's own
// load and save: kept as placed, moved back on screen when opened, and
// written only once placed or when the file had them.
TEST(EditorSettings, TheWindowPlacesAreKeptInTheirSections) {
  const std::string before = "[Trace]\nFilter=100\n";
  std::string saved;
  {
    Dialog d(Dialog::Setup{.adapter = false});
    d.profile.SetBytes(before);
    d.Open();
    d.Close();
    EXPECT_EQ(d.profile.Bytes().find("[Plot]"), std::string::npos) << d.profile.Bytes();
    EXPECT_EQ(d.profile.Bytes().find("[Transmit]"), std::string::npos) << d.profile.Bytes();
  }
  {
    Dialog d(Dialog::Setup{.adapter = false});
    d.profile.SetBytes(before);
    d.Open();
    d.dlg->Trace().PlotSection().place.Remember({-30000, 30000, -29040, 30520});
    d.dlg->Trace().Editor().Place().Remember({40, 60, 900, 520});
    d.Close();
    saved = d.profile.Bytes();
    EXPECT_NE(saved.find("[Plot]\nLeft=-30000\nTop=30000\nWidth=960\nHeight=520\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("[Transmit]\nLeft=40\nTop=60\nWidth=860\nHeight=460\n"), std::string::npos)
        << saved;
  }
  Dialog d(Dialog::Setup{.adapter = false});
  d.profile.SetBytes(saved);
  d.Open();
  const std::vector<WindowRect> screen{{0, 0, 1920, 1040}};
  const WindowRect first{1, 2, 3, 4};
  const WindowRect plot = d.dlg->Trace().PlotSection().place.OpenAt(first, screen, {480, 260});
  EXPECT_EQ(std::vector<std::int32_t>({plot.left, plot.top, plot.right, plot.bottom}),
            std::vector<std::int32_t>({0, 520, 960, 1040}));
  const WindowRect editor = d.dlg->Trace().Editor().Place().OpenAt(first, screen, {480, 260});
  EXPECT_EQ(std::vector<std::int32_t>({editor.left, editor.top, editor.right, editor.bottom}),
            std::vector<std::int32_t>({40, 60, 900, 520}));
  // Opened, not placed: the file's keys are written back as they were.
  d.Close();
  EXPECT_EQ(d.profile.Bytes(), saved);
  SavedPlace none;
  const WindowRect unplaced = none.OpenAt(first, screen, {480, 260});
  EXPECT_EQ(unplaced.right, 3);
}

class EditorHost final : public SilentTraceHost {
public:
  void ShowMessageEditor() override { ++editorShown; }
  int editorShown = 0;
};

TEST_F(Editor, TheTraceMenuOpensTheEditor) {
  EditorHost host;
  d_.dlg->Trace().SetHost(&host);
  EXPECT_TRUE(d_.dlg->Trace().OnCommand(IDM_TRACE_MESSAGE_EDITOR));
  EXPECT_EQ(host.editorShown, 1);
  d_.dlg->Trace().SetHost(nullptr);
}

}  // namespace
}  // namespace tarvik::test
