// The message editor: frames built from signal values of the loaded CAN
// database and sent from the adapter's periodic slots 1 to 7, several at
// once, as a transmit list that is saved to a file and loaded again
// (TransmitList.h). Portable; each host's editor window shows it and hands
// it what the user types. Every call comes on the dialog's thread, the one
// that writes the adapter for the main window's commands.
//
//   entry Body (11-bit 3E8, 2 bytes), DriverDoor = "Open", Lights = "Main beam",
//   periodic 500 ms in slot 2 -> BytesText() "01 02"; Start() writes
//   TransmitFrame 02 01 F4 0B 7D 00 00 00 02 01 02 00 00 00 00 00 00;
//   Stop() writes AbortSlot 02
//
// A slot sends one entry at a time: an entry is refused a slot another entry
// is sending from. The editor remembers what it started and aborts it when
// stopped or closed; Init and Stop of the main window empty every slot, and
// so does an adapter that goes away, and then nothing is sending any more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/Commands.h"
#include "can/Transmission.h"
#include "link/FtDriver.h"
#include "link/LinkState.h"
#include "signals/Database.h"
#include "ui/PrivateProfile.h"
#include "ui/SavedPlace.h"
#include "ui/TransmitList.h"

namespace tarvik {

// How the editor reaches the adapter.
class SlotLink {
public:
  SlotLink() = default;
  SlotLink(const SlotLink&) = delete;
  SlotLink& operator=(const SlotLink&) = delete;
  virtual ~SlotLink() = default;
  [[nodiscard]] virtual bool Present() const = 0;
  // TransmitFrame of `request` into `slot`; true when the adapter took it.
  virtual bool Transmit(std::uint8_t slot, const TransmitRequest& request) = 0;
  virtual bool Abort(std::uint8_t slot) = 0;
};

// The adapter of the main window, written by the sequences its Transmit and
// Abort use (adapter/Commands.h), into the entry's slot.
class AdapterSlotLink final : public SlotLink {
public:
  AdapterSlotLink(FtDriver& driver, LinkState& link) : writer_(driver, link, nullptr) {}
  [[nodiscard]] bool Present() const override { return writer_.Present(); }
  bool Transmit(std::uint8_t slot, const TransmitRequest& request) override {
    return adapter::SendTransmit(writer_, slot, request);
  }
  bool Abort(std::uint8_t slot) override { return adapter::SendAbort(writer_, slot); }

private:
  // No waits: the editor's commands are single frames.
  adapter::LinkWriter writer_;
};

// One signal of the chosen message as the editor shows it.
struct SignalField {
  std::string name;
  std::string unit;
  // "0 .. 8000", or empty when the signal has no range.
  std::string range;
  // The value table's texts, by raw value.
  std::vector<std::string> choices;
  // What was set, empty for the start value.
  std::string text;
  bool multiplexor = false;
};

class MessageEditor {
public:
  // The database in use at the moment (null while none is loaded).
  using DatabaseSource = std::function<const signals::Database*()>;

  MessageEditor(SlotLink& link, DatabaseSource database);
  MessageEditor(const MessageEditor&) = delete;
  MessageEditor& operator=(const MessageEditor&) = delete;
  ~MessageEditor() = default;

  // The database's messages, in the order of the file.
  [[nodiscard]] std::vector<std::string> MessageNames() const;

  // ---- the list ----
  [[nodiscard]] const std::vector<TransmitEntry>& Entries() const { return entries_; }
  [[nodiscard]] std::size_t Count() const { return entries_.size(); }
  // A new entry for `message`, at the end: the lowest slot no other entry
  // has, sent once, or periodically with the message's cycle time when the
  // database gives one. Returns its index.
  std::size_t Add(std::string_view message);
  // Stops it first when it is sending.
  void Remove(std::size_t index);
  // The entry's message is in the database in use (false also without one).
  [[nodiscard]] bool Known(std::size_t index) const;
  [[nodiscard]] const signals::Message* MessageOf(std::size_t index) const;
  // Sending periodically from its slot.
  [[nodiscard]] bool Running(std::size_t index) const;
  // "EEC1 0CF004FE, slot 3, every 100 ms, sending": the list's line.
  [[nodiscard]] std::string Describe(std::size_t index) const;

  // ---- one entry ----
  [[nodiscard]] std::vector<SignalField> Fields(std::size_t index) const;
  // Sets a signal's text (empty: its start value). A periodic entry that is
  // sending sends its new bytes at once when they encode. False for a name
  // its message does not have.
  bool SetValue(std::size_t index, std::string_view signal, std::string_view text);
  // An error text, or empty when done; a sending entry keeps its slot.
  std::string SetSchedule(std::size_t index, bool periodic, std::uint32_t periodMs);
  std::string SetSlot(std::size_t index, std::uint8_t slot);

  struct FrameBytes {
    std::vector<std::uint8_t> data;
    std::string error;  // empty when `data` is the frame; names the signal
  };
  // The frame the entry's values make now.
  [[nodiscard]] FrameBytes Frame(std::size_t index) const;
  // "40 1F 01 00", or the error in its place.
  [[nodiscard]] std::string BytesText(std::size_t index) const;

  // ---- sending: an error text, or empty when the adapter took it ----
  // Once, after the entry's delay; a periodic entry that was sending from
  // the slot stops (the single frame takes its place).
  std::string SendOnce(std::size_t index);
  // Periodically from the entry's slot, or with its new bytes when sending.
  std::string Start(std::size_t index);
  void Stop(std::size_t index);
  // Aborts every slot the editor is sending from (the window closes).
  void StopAll();
  // Init or Stop emptied the adapter's slots: nothing sends any more.
  void SlotsEmptied();
  // Forgets what was sending when the adapter has gone; the window's timer
  // calls it, and so does every command.
  void Refresh();

  // ---- the file ----
  // An error text, or empty when done.
  std::string Save(const std::filesystem::path& file);
  // Replaces the list (what is sending stops first) unless the file is no
  // transmit list; entries for messages the database lacks are kept.
  std::string Load(const std::filesystem::path& file);

  // ---- settings: section "Transmit", keys "List" and the window's place ----
  // The list file saved or loaded last. The key is written only once a list
  // was saved or loaded, or when the file had it: a user who never used the
  // editor finds the settings file as it was.
  void LoadSettings(PrivateProfile& profile, const std::wstring& file);
  void SaveSettings(PrivateProfile& profile, const std::wstring& file) const;
  [[nodiscard]] const std::filesystem::path& ListFile() const { return listFile_; }
  // The window opens: with an empty list, the list file of the settings is
  // loaded. An error text (the list stays empty), or empty.
  std::string LoadLastList();
  // The editor window's place (ui/SavedPlace.h), kept by the host.
  [[nodiscard]] SavedPlace& Place() { return place_; }

private:
  [[nodiscard]] const signals::Database* Db() const { return database_(); }
  // The running entry that sends from `slot` other than `index`, or -1.
  [[nodiscard]] int SlotHolder(std::uint8_t slot, std::size_t index) const;
  std::string Write(std::size_t index, bool periodic);

  SlotLink& link_;
  DatabaseSource database_;
  std::vector<TransmitEntry> entries_;
  std::vector<bool> running_;
  std::filesystem::path listFile_;
  bool listKey_ = false;
  SavedPlace place_;
};

}  // namespace tarvik
