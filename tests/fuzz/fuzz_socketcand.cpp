// Fuzzes the socketcand element reader and parser with what a client may send.
//
// Input: byte 0 = where to cut the rest in two (as a share of its length),
// then the bytes as they come over the socket.
//
// Checked, aborting on the first difference: the elements are the same
// whether the bytes come in one read or in two; no element is longer than the
// bound or holds a bracket, and the reader never holds more than the bound;
// a command that parses has an identifier that fits its type and a length of
// at most 8; and a frame or send formatted back reads as the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "remote/Socketcand.h"

namespace {

using tarvik::remote::ElementReader;

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_socketcand: %s\n", what);
  std::abort();
}

std::vector<ElementReader::Item> Read(std::string_view a, std::string_view b) {
  ElementReader reader;
  std::vector<ElementReader::Item> items;
  reader.Feed(a, items);
  if (reader.Held() > tarvik::remote::kMaxElement) {
    Fail("the reader holds more than the bound");
  }
  reader.Feed(b, items);
  return items;
}

void CheckCommand(const tarvik::remote::Command& c) {
  using tarvik::remote::Verb;
  const auto& f = c.frame;
  if (f.length > 8 || f.id > (f.extended ? 0x1FFFFFFFU : 0x7FFU)) {
    Fail("a frame out of range parsed");
  }
  if (c.verb == Verb::Send) {
    const std::string text = tarvik::remote::FormatSend(f);
    const auto back = tarvik::remote::ParseElement(text.substr(1, text.size() - 2)).command;
    if (!back || !(back->frame == f)) {
      Fail("a send formatted back reads otherwise");
    }
  }
  if (c.verb == Verb::Frame) {
    std::string text;
    tarvik::remote::AppendFrame(text, f, c.timeUs);
    const auto back = tarvik::remote::ParseElement(text.substr(1, text.size() - 2)).command;
    if (!back || !(back->frame == f) || back->timeUs != c.timeUs) {
      Fail("a frame formatted back reads otherwise");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = bytes.size() * data[0] / 256;
  const auto whole = Read(bytes, {});
  const auto split = Read(bytes.substr(0, cut), bytes.substr(cut));
  if (whole.size() != split.size()) {
    Fail("a cut changes how many elements are read");
  }
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].kind != split[i].kind || whole[i].text != split[i].text) {
      Fail("a cut changes an element");
    }
    const std::string& text = whole[i].text;
    if (text.size() > tarvik::remote::kMaxElement ||
        text.find_first_of("<>") != std::string::npos) {
      Fail("an element is too long or holds a bracket");
    }
    if (whole[i].kind == ElementReader::Kind::Element) {
      const auto parsed = tarvik::remote::ParseElement(text);
      if (parsed.command) {
        CheckCommand(*parsed.command);
      } else if (parsed.error.empty()) {
        Fail("a refusal without a reason");
      }
    }
  }
  return 0;
}
