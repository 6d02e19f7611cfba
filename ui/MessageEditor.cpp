#include "ui/MessageEditor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/TextAppend.h"
#include "base/Utf8.h"
#include "can/CanId.h"
#include "res/TarvikResources.h"
#include "signals/Codec.h"
#include "ui/StringTable.h"

namespace tarvik {
namespace {

constexpr wchar_t kSettingsSection[] = L"Transmit";
constexpr wchar_t kListKey[] = L"List";
constexpr std::uint32_t kListFileChars = 4096;

// A list file is a few lines an entry; anything much bigger is not one.
constexpr std::uintmax_t kMaxListFileBytes = 4U << 20U;

std::string NumberText(double value) {
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return {buffer.data(), result.ptr};
}

std::string NameOf(const std::filesystem::path& file) {
  const std::u8string name = file.filename().u8string();
  return {name.begin(), name.end()};
}

std::string NoDeviceText() {
  return Utf8FromWide(LoadText(CompiledStringResources(), IDS_NO_DEVICE));
}

}  // namespace

// ---- the list ------------------------------------------------------------------------

MessageEditor::MessageEditor(SlotLink& link, DatabaseSource database)
    : link_(link), database_(std::move(database)) {}

std::vector<std::string> MessageEditor::MessageNames() const {
  std::vector<std::string> names;
  if (const signals::Database* db = Db()) {
    names.reserve(db->messages.size());
    for (const signals::Message& message : db->messages) {
      names.push_back(message.name);
    }
  }
  return names;
}

std::size_t MessageEditor::Add(std::string_view message) {
  TransmitEntry entry;
  entry.message = std::string(message);
  std::array<bool, kLastEditorSlot + 1> taken{};
  for (const TransmitEntry& other : entries_) {
    taken.at(other.slot) = true;
  }
  for (std::uint8_t slot = kFirstEditorSlot; slot <= kLastEditorSlot; ++slot) {
    if (!taken.at(slot)) {
      entry.slot = slot;
      break;
    }
  }
  if (const signals::Database* db = Db()) {
    const signals::Message* found = db->FindByName(message);
    if (found != nullptr && found->cycleTimeMs && *found->cycleTimeMs >= 1 &&
        *found->cycleTimeMs <= kMaxEditorPeriodMs) {
      entry.periodic = true;
      entry.periodMs = static_cast<std::uint32_t>(*found->cycleTimeMs);
    }
  }
  entries_.push_back(std::move(entry));
  running_.push_back(false);
  return entries_.size() - 1;
}

void MessageEditor::Remove(std::size_t index) {
  if (index >= entries_.size()) {
    return;
  }
  Stop(index);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(index));
}

const signals::Message* MessageEditor::MessageOf(std::size_t index) const {
  const signals::Database* db = Db();
  if (db == nullptr || index >= entries_.size()) {
    return nullptr;
  }
  return db->FindByName(entries_[index].message);
}

bool MessageEditor::Known(std::size_t index) const {
  return MessageOf(index) != nullptr;
}

bool MessageEditor::Running(std::size_t index) const {
  return index < running_.size() && running_[index];
}

std::string MessageEditor::Describe(std::size_t index) const {
  if (index >= entries_.size()) {
    return {};
  }
  const TransmitEntry& entry = entries_[index];
  std::string text = entry.message;
  if (const signals::Message* message = MessageOf(index)) {
    text.push_back(' ');
    text::AppendHexFixed(text, message->id, message->extended ? 8 : 3);
  } else {
    text += " (not in the database)";
  }
  text += ", slot " + std::to_string(entry.slot);
  text += entry.periodic
              ? ", every " + std::to_string(entry.periodMs) + " ms"
              : (entry.periodMs == 0 ? std::string(", once")
                                     : ", once after " + std::to_string(entry.periodMs) + " ms");
  if (Running(index)) {
    text += ", sending";
  }
  return text;
}

// ---- one entry -----------------------------------------------------------------------

std::vector<SignalField> MessageEditor::Fields(std::size_t index) const {
  std::vector<SignalField> fields;
  const signals::Message* message = MessageOf(index);
  if (message == nullptr) {
    return fields;
  }
  const TransmitEntry& entry = entries_[index];
  for (const signals::Signal& signal : message->signals) {
    SignalField field;
    field.name = signal.name;
    field.unit = signal.unit;
    if (signal.HasRange()) {
      field.range = NumberText(signal.minimum) + " .. " + NumberText(signal.maximum);
    }
    for (const signals::ValueText& value : signal.values) {
      field.choices.push_back(value.text);
    }
    for (const auto& [name, text] : entry.values) {
      if (name == signal.name) {
        field.text = text;
      }
    }
    field.multiplexor = signal.isMultiplexor;
    fields.push_back(std::move(field));
  }
  return fields;
}

bool MessageEditor::SetValue(std::size_t index, std::string_view signal, std::string_view text) {
  const signals::Message* message = MessageOf(index);
  if (message == nullptr || message->FindSignal(signal) == nullptr) {
    return false;
  }
  auto& values = entries_[index].values;
  const auto it = std::find_if(values.begin(), values.end(),
                               [&](const auto& value) { return value.first == signal; });
  if (text.empty()) {
    if (it != values.end()) {
      values.erase(it);
    }
  } else if (it != values.end()) {
    it->second = std::string(text);
  } else {
    values.emplace_back(std::string(signal), std::string(text));
  }
  Refresh();
  if (Running(index) && Frame(index).error.empty()) {
    Write(index, true);
  }
  return true;
}

std::string MessageEditor::SetSchedule(std::size_t index, bool periodic, std::uint32_t periodMs) {
  if (index >= entries_.size()) {
    return "no such entry";
  }
  if (periodMs > kMaxEditorPeriodMs || (periodic && periodMs == 0)) {
    return periodic ? "The period is a number of ms from 1 to 65535."
                    : "The delay is a number of ms from 0 to 65535.";
  }
  TransmitEntry& entry = entries_[index];
  entry.periodic = periodic;
  entry.periodMs = periodMs;
  Refresh();
  if (Running(index)) {
    // A sending entry made single stops; a new period applies at once.
    if (!periodic) {
      Stop(index);
    } else if (Frame(index).error.empty()) {
      return Write(index, true);
    }
  }
  return {};
}

std::string MessageEditor::SetSlot(std::size_t index, std::uint8_t slot) {
  if (index >= entries_.size()) {
    return "no such entry";
  }
  if (slot < kFirstEditorSlot || slot > kLastEditorSlot) {
    return "The slot is a number from 1 to 7.";
  }
  Refresh();
  if (Running(index) && slot != entries_[index].slot) {
    return "Stop " + entries_[index].message + " before moving it to another slot.";
  }
  entries_[index].slot = slot;
  return {};
}

MessageEditor::FrameBytes MessageEditor::Frame(std::size_t index) const {
  FrameBytes out;
  if (index >= entries_.size()) {
    out.error = "no such entry";
    return out;
  }
  const TransmitEntry& entry = entries_[index];
  const signals::Message* message = MessageOf(index);
  if (message == nullptr) {
    out.error =
        Db() == nullptr ? "No database is loaded." : entry.message + " is not in the database.";
    return out;
  }
  if (message->size > kMaxDataBytes) {
    out.error = message->name + " has " + std::to_string(message->size) +
                " bytes; the adapter sends at most 8.";
    return out;
  }
  std::vector<signals::SignalValue> values;
  for (const auto& [name, text] : entry.values) {
    signals::SignalValue value;
    std::string assignment = name;
    assignment += '=';
    assignment += text;
    if (!signals::ParseSignalValue(assignment, value)) {
      out.error = "signal ";
      out.error += name;
      out.error += ": \"";
      out.error += text;
      out.error += "\" is no value";
      return out;
    }
    values.push_back(std::move(value));
  }
  signals::EncodeResult encoded = signals::Encode(*message, values);
  if (!encoded.Ok()) {
    out.error = std::move(encoded.error);
    return out;
  }
  out.data = std::move(encoded.data);
  return out;
}

std::string MessageEditor::BytesText(std::size_t index) const {
  const FrameBytes frame = Frame(index);
  if (!frame.error.empty()) {
    return frame.error;
  }
  std::string text;
  for (const std::uint8_t byte : frame.data) {
    if (!text.empty()) {
      text.push_back(' ');
    }
    text::AppendHexByte(text, byte);
  }
  return text;
}

// ---- sending -------------------------------------------------------------------------

int MessageEditor::SlotHolder(std::uint8_t slot, std::size_t index) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i != index && running_[i] && entries_[i].slot == slot) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string MessageEditor::Write(std::size_t index, bool periodic) {
  const FrameBytes frame = Frame(index);
  if (!frame.error.empty()) {
    return frame.error;
  }
  if (!link_.Present()) {
    return NoDeviceText();
  }
  const TransmitEntry& entry = entries_[index];
  const int holder = SlotHolder(entry.slot, index);
  if (holder >= 0) {
    return "Slot " + std::to_string(entry.slot) + " is sending " +
           entries_[static_cast<std::size_t>(holder)].message + "; stop it or choose another slot.";
  }
  const signals::Message& message = *MessageOf(index);
  TransmitRequest request;
  request.period = static_cast<std::int32_t>(entry.periodMs);
  request.periodic = periodic;
  // Shown as Tx in the trace, so that what the editor sends can be seen.
  request.showTransmitted = true;
  request.idBytes =
      EncodeCanIdBytes(static_cast<std::int32_t>(message.id), false, message.extended);
  request.extended = message.extended;
  request.data = frame.data.data();
  request.dataCount = static_cast<std::int32_t>(frame.data.size());
  if (!link_.Transmit(entry.slot, request)) {
    running_[index] = false;
    return "The adapter did not take the frame.";
  }
  running_[index] = periodic;
  return {};
}

std::string MessageEditor::SendOnce(std::size_t index) {
  if (index >= entries_.size()) {
    return "no such entry";
  }
  Refresh();
  return Write(index, false);
}

std::string MessageEditor::Start(std::size_t index) {
  if (index >= entries_.size()) {
    return "no such entry";
  }
  Refresh();
  if (!entries_[index].periodic) {
    return entries_[index].message + " is sent once; give it a period to send it periodically.";
  }
  return Write(index, true);
}

void MessageEditor::Stop(std::size_t index) {
  Refresh();
  if (!Running(index)) {
    return;
  }
  running_[index] = false;
  link_.Abort(entries_[index].slot);
}

void MessageEditor::StopAll() {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Stop(i);
  }
}

void MessageEditor::SlotsEmptied() {
  std::fill(running_.begin(), running_.end(), false);
}

void MessageEditor::Refresh() {
  if (!link_.Present()) {
    SlotsEmptied();
  }
}

// ---- the file ------------------------------------------------------------------------

std::string MessageEditor::Save(const std::filesystem::path& file) {
  const std::string text = FormatTransmitList(entries_);
  // Written beside the file and renamed over it, so that a failed write
  // leaves the list saved before as it was.
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return "Cannot write " + NameOf(file) + ".";
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return "Cannot write " + NameOf(file) + ".";
  }
  listFile_ = file;
  return {};
}

std::string MessageEditor::Load(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) {
    return "Cannot read " + NameOf(file) + ".";
  }
  if (size > kMaxListFileBytes) {
    return NameOf(file) + " is not a transmit list (too big).";
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    return "Cannot read " + NameOf(file) + ".";
  }
  std::vector<TransmitEntry> entries;
  std::string why;
  if (!ParseTransmitList(text, entries, why)) {
    return NameOf(file) + ": " + why;
  }
  StopAll();
  entries_ = std::move(entries);
  running_.assign(entries_.size(), false);
  listFile_ = file;
  return {};
}

// ---- settings ------------------------------------------------------------------------

void MessageEditor::LoadSettings(PrivateProfile& profile, const std::wstring& file) {
  const std::wstring absent(1, L'\x1');
  const std::wstring value =
      profile.GetString(kSettingsSection, kListKey, absent, kListFileChars, file);
  listKey_ = value != absent;
  const std::string utf8 = listKey_ ? Utf8FromWide(value) : std::string();
  listFile_ = std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  place_.Load(profile, kSettingsSection, file);
}

void MessageEditor::SaveSettings(PrivateProfile& profile, const std::wstring& file) const {
  place_.Save(profile, kSettingsSection, file);
  if (!listKey_ && listFile_.empty()) {
    return;
  }
  const std::u8string utf8 = listFile_.u8string();
  std::wstring value = WideFromUtf8(std::string(utf8.begin(), utf8.end()));
  if (value.size() >= kListFileChars) {
    // Cut, it would name another file: the key says none rather than that.
    value.clear();
  }
  profile.WriteString(kSettingsSection, kListKey, value, file);
}

std::string MessageEditor::LoadLastList() {
  if (!entries_.empty() || listFile_.empty()) {
    return {};
  }
  return Load(listFile_);
}

}  // namespace tarvik
