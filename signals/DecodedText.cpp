/*
 * Renders one message's decoded signals by appending to a caller's string, either as a readable
 * line or as JSON members. Both forms share the number formatter, and the JSON form escapes its
 * names and labels. Nothing clears the string, so output can be built up piece by piece.
 */
#include "signals/DecodedText.h"

#include <charconv>
#include <cmath>

namespace tarvik::signals {

void AppendNumber(std::string& out, double value) {
  // JSON has no NaN or infinity, so both become null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    value = 0;  // no "-0"
  }
  char buf[32];
  // Shortest form that reads back to the same double, at most 24 characters, so the buffer always
  // suffices.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendDecodedText(std::string& out, const Message& message,
                       const std::vector<DecodedSignal>& decoded) {
  out += message.name;
  out += '(';
  bool first = true;
  for (const DecodedSignal& d : decoded) {
    if (!first) {
      out += ", ";
    }
    first = false;
    out += d.signal->name;
    out += ": ";
    // A label replaces both number and unit.
    if (d.text != nullptr) {
      out += '\'';
      out += *d.text;
      out += '\'';
      continue;
    }
    AppendNumber(out, d.value);
    if (!d.signal->unit.empty()) {
      out += ' ';
      out += d.signal->unit;
    }
  }
  out += ')';
}

// Writes members without enclosing braces, which the caller must supply.
void AppendDecodedJson(std::string& out, const Message* message,
                       const std::vector<DecodedSignal>& decoded) {
  out += "\"message\": ";
  if (message == nullptr) {
    out += R"(null, "signals": {}, "labels": {})";
    return;
  }
  AppendJsonString(out, message->name);
  out += ", \"signals\": {";
  bool first = true;
  for (const DecodedSignal& d : decoded) {
    if (!first) {
      out += ", ";
    }
    first = false;
    AppendJsonString(out, d.signal->name);
    out += ": ";
    AppendNumber(out, d.value);
  }
  out += "}, \"labels\": {";
  first = true;
  for (const DecodedSignal& d : decoded) {
    // Unlabelled signals appear only under "signals", which keeps every number.
    if (d.text == nullptr) {
      continue;
    }
    if (!first) {
      out += ", ";
    }
    first = false;
    AppendJsonString(out, d.signal->name);
    out += ": ";
    AppendJsonString(out, *d.text);
  }
  out += '}';
}

}  // namespace tarvik::signals
