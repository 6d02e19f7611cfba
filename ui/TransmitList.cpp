#include "ui/TransmitList.h"

#include <set>

#include "base/Utf8.h"

namespace tarvik {
namespace {

void AppendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
        break;
    }
  }
}

bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) {
      return false;
    }
    switch (text[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        return false;
    }
  }
  return true;
}

// Decimal digits only, no sign, at most `limit`.
bool ParseNumber(std::string_view text, std::uint32_t limit, std::uint32_t& value) {
  if (text.empty() || text.size() > 10) {
    return false;
  }
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > limit) {
    return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool IsUtf8(std::string_view text) {
  return Utf8FromWide(WideFromUtf8(text)) == text;
}

}  // namespace

std::string FormatTransmitList(const std::vector<TransmitEntry>& entries) {
  std::string out = kTransmitListHeader;
  out.push_back('\n');
  for (const TransmitEntry& entry : entries) {
    out += "message ";
    AppendEscaped(out, entry.message);
    out += "\nslot ";
    out += std::to_string(entry.slot);
    out += entry.periodic ? "\nperiodic " : "\nonce ";
    out += std::to_string(entry.periodMs);
    out.push_back('\n');
    for (const auto& [name, text] : entry.values) {
      out += "signal ";
      AppendEscaped(out, name);
      out.push_back(' ');
      AppendEscaped(out, text);
      out.push_back('\n');
    }
  }
  return out;
}

bool ParseTransmitList(std::string_view text, std::vector<TransmitEntry>& entries,
                       std::string& error) {
  std::vector<TransmitEntry> read;
  // What the entry being read has had so far.
  bool haveSlot = false;
  bool haveSchedule = false;
  std::set<std::string, std::less<>> signalNames;
  int lineNumber = 0;
  int entryLine = 0;
  bool headerSeen = false;

  const auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  const auto entryDone = [&]() {
    if (read.empty()) {
      return true;
    }
    if (haveSlot && haveSchedule) {
      return true;
    }
    lineNumber = entryLine;
    return fail("the entry for " + read.back().message +
                (haveSlot ? R"( has no "once" or "periodic")" : " has no slot"));
  };

  if (text.find('\0') != std::string_view::npos || !IsUtf8(text)) {
    error = "not a transmit list (not UTF-8 text)";
    return false;
  }
  while (!text.empty() || !headerSeen) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!headerSeen) {
      if (line != kTransmitListHeader) {
        error = std::string("not a transmit list (the first line is not \"") + kTransmitListHeader +
                "\")";
        return false;
      }
      headerSeen = true;
      continue;
    }
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::string_view keyword = line.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);

    if (keyword == "message") {
      if (!entryDone()) {
        return false;
      }
      TransmitEntry entry;
      if (rest.empty() || !Unescape(rest, entry.message)) {
        return fail("a message needs a name");
      }
      read.push_back(std::move(entry));
      entryLine = lineNumber;
      haveSlot = false;
      haveSchedule = false;
      signalNames.clear();
      continue;
    }
    if (read.empty()) {
      return fail("\"" + std::string(keyword) + "\" before the first message");
    }
    TransmitEntry& entry = read.back();
    if (keyword == "slot") {
      std::uint32_t slot = 0;
      if (haveSlot) {
        return fail("a second slot for " + entry.message);
      }
      if (!ParseNumber(rest, kLastEditorSlot, slot) || slot < kFirstEditorSlot) {
        return fail("the slot is a number from 1 to 7");
      }
      entry.slot = static_cast<std::uint8_t>(slot);
      haveSlot = true;
    } else if (keyword == "once" || keyword == "periodic") {
      if (haveSchedule) {
        return fail(R"(a second "once" or "periodic" for )" + entry.message);
      }
      entry.periodic = keyword == "periodic";
      if (!ParseNumber(rest, kMaxEditorPeriodMs, entry.periodMs) ||
          (entry.periodic && entry.periodMs == 0)) {
        return fail(entry.periodic ? "the period is a number of ms from 1 to 65535"
                                   : "the delay is a number of ms from 0 to 65535");
      }
      haveSchedule = true;
    } else if (keyword == "signal") {
      const std::size_t gap = rest.find(' ');
      std::string name;
      std::string value;
      if (gap == std::string_view::npos || gap == 0 || !Unescape(rest.substr(0, gap), name) ||
          !Unescape(rest.substr(gap + 1), value) || value.empty()) {
        return fail("a signal line is \"signal NAME VALUE\"");
      }
      if (!signalNames.insert(name).second) {
        return fail("a second value for " + name);
      }
      entry.values.emplace_back(std::move(name), std::move(value));
    } else {
      return fail("unknown statement \"" + std::string(keyword) + "\"");
    }
  }
  if (!entryDone()) {
    return false;
  }
  entries = std::move(read);
  return true;
}

}  // namespace tarvik
