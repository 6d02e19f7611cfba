// The socketcand protocol: ASCII elements over TCP, each between '<' and '>'
// with words separated by blanks. Portable (the standard library and the
// bus's identifier limits) so the server, the C library and the tests share
// one parser and one formatter; the sockets themselves live with whoever owns
// them.
//
//   "< send 1FE 2 1 2 >"            -> Send, 11-bit 1FE, length 2, data 01 02
//   "< add 0 100000 123 1 FF >"     -> Add, every 100 ms, 123, data FF
//   frame 18FEF100, 8 bytes, at 1703254800.123456 s
//     -> "< frame 18FEF100 1703254800.123456 0011223344556677 >"
//
// Identifiers are hex. Written with 8 digits, or above 7FF, they are 29-bit;
// otherwise 11-bit (a client that writes a 29-bit identifier without leading
// zeros still reaches the right one). Lengths and data bytes are hex too, each
// byte one or two digits, as python-can writes them ("< send 1FE 2 a b >").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::remote {

// An element longer than this is refused whole.
inline constexpr std::size_t kMaxElement = 4096;

// Cuts a byte stream into elements. Blanks between elements are skipped; any
// other bytes outside one, an element cut short by a new '<', and one longer
// than kMaxElement are each reported once, and reading goes on with the next
// element, so a client's mistake never ends its connection.
class ElementReader {
public:
  enum class Kind : std::uint8_t {
    Element,   // text: what stood between '<' and '>'
    Garbage,   // bytes outside an element (reported once a run)
    CutShort,  // an element that a new '<' began inside
    TooLong,   // an element longer than kMaxElement (its rest is skipped)
  };
  struct Item {
    Kind kind = Kind::Element;
    std::string text;
  };

  void Feed(std::string_view bytes, std::vector<Item>& out);
  // Bytes held of an element not yet ended (at most kMaxElement).
  [[nodiscard]] std::size_t Held() const { return current_.size(); }

private:
  bool inside_ = false;
  bool skipping_ = false;  // the rest of a too long element
  bool garbageTold_ = false;
  std::string current_;
};

struct Frame {
  std::uint32_t id = 0;
  bool extended = false;
  std::uint8_t length = 0;
  std::array<std::uint8_t, 8> data{};

  friend bool operator==(const Frame&, const Frame&) = default;
};

enum class Verb : std::uint8_t {
  Open,  // name
  RawMode,
  BcmMode,
  ControlMode,  // known, not served
  IsotpMode,    // known, not served
  Echo,
  Send,         // frame
  Add,          // periodUs, frame
  Update,       // frame
  Delete,       // frame.id, frame.extended
  Filter,       // periodUs (the least gap between frames passed on), frame: the
                // identifier, and the data bytes as a mask of what must change
  Subscribe,    // periodUs, frame.id
  Unsubscribe,  // frame.id
  Frame,        // frame, timeUs: the server's element, read by a client
  Ok,
  Hi,
  Error,  // name: the text
};

struct Command {
  Verb verb = Verb::Echo;
  std::string name;
  std::int64_t periodUs = 0;
  std::int64_t timeUs = 0;
  Frame frame;
};

struct Parsed {
  std::optional<Command> command;
  std::string error;  // one line, for "< error ... >"
};

// One element's text (without its brackets).
Parsed ParseElement(std::string_view element);

// "< frame 1FE 1703254800.123456 0102 >"
void AppendFrame(std::string& out, const Frame& frame, std::int64_t timeUs);
// "< send 1FE 2 01 02 >"
std::string FormatSend(const Frame& frame);
// "< error TEXT >", with any '<' or '>' of the text made '(' or ')' so the
// element stays one.
std::string FormatError(std::string_view text);

}  // namespace tarvik::remote
