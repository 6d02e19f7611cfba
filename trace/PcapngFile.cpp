// pcapng with an interface of link type 227 (LINKTYPE_CAN_SOCKETCAN) for each
// channel, which Wireshark and tshark read. Little-endian blocks: a section
// header, then one enhanced packet per record holding the 16-byte SocketCAN
// frame, each channel's interface description (if_name, if_tsresol 6 =
// microseconds) before its first packet:
//
//   can_id (4, network byte order: 29-bit identifier | 0x80000000 extended,
//           | 0x40000000 remote, | 0x20000000 error), length (1), 3 zero bytes,
//           8 data bytes
//
//   11-bit 1FE, data 01 02 -> 00 00 01 FE 02 00 00 00 01 02 00 00 00 00 00 00
//
// An error report is the error frame 0x20000080 (bus error) with eight zero
// bytes. The packet's epb_flags carry the direction; a note becomes the
// comment of the next packet, or of an interface statistics block at the end
// when no packet follows it.
#include <array>
#include <string>

#include "can/Frame.h"
#include "trace/CandumpFormat.h"
#include "trace/FormatParts.h"

namespace tarvik::trace::detail {
namespace {

std::array<std::uint32_t, 256> Unnumbered() {
  std::array<std::uint32_t, 256> none{};
  none.fill(0xFFFFFFFF);
  return none;
}

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kInterfaceStatistics = 5;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint16_t kLinkTypeSocketCan = 227;

void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
}

void PutOption(std::string& out, std::uint16_t code, std::string_view value) {
  Put16(out, code);
  Put16(out, static_cast<std::uint16_t>(value.size()));
  out.append(value);
  out.append((4 - value.size() % 4) % 4, '\0');
}

// Writes a block of `type` around the body `body` appends.
template <typename F>
void Block(std::string& out, std::uint32_t type, F&& body) {
  const std::size_t start = out.size();
  Put32(out, type);
  Put32(out, 0);  // length, patched below
  body();
  const auto length = static_cast<std::uint32_t>(out.size() - start + 4);
  Put32(out, length);
  for (int i = 0; i < 4; ++i) {
    out[start + 4 + static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
}

class PcapngWriter final : public TraceWriter {
public:
  explicit PcapngWriter(const WriterOptions& options) : names_(options) {}

  void Write(std::string& out, const TraceRecord& record) override {
    if (!IsWritable(record)) {
      return;
    }
    Begin(out);
    const std::uint32_t interface = Interface(out, record.channel);
    Block(out, kEnhancedPacket, [&] {
      Put32(out, interface);
      const auto t = static_cast<std::uint64_t>(record.hostTimeUs < 0 ? 0 : record.hostTimeUs);
      Put32(out, static_cast<std::uint32_t>(t >> 32));
      Put32(out, static_cast<std::uint32_t>(t & 0xFFFFFFFF));
      Put32(out, 16);
      Put32(out, 16);
      // An error report is the bus error frame, eight zero bytes.
      const CanFrame frame = FrameOf(record).value_or(CanFrame{.length = 8});
      const std::uint32_t id = record.Is(kError) ? kCanErrorFrameId : IdWord(frame);
      for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((id >> shift) & 0xFF));
      }
      out.push_back(static_cast<char>(frame.length));
      out.append(3, '\0');
      for (std::size_t i = 0; i < kMaxDataLength; ++i) {
        out.push_back(!frame.remote && i < frame.length ? static_cast<char>(frame.data[i]) : '\0');
      }
      if (!comment_.empty()) {
        PutOption(out, 1, comment_);  // opt_comment
        comment_.clear();
      }
      Put16(out, 2);  // epb_flags: inbound 1, outbound 2
      Put16(out, 4);
      Put32(out, record.Is(kTx) ? 2 : 1);
      Put32(out, 0);  // opt_endofopt
    });
  }

  void Note(std::string& out, std::string_view note, std::int64_t /*timeUs*/) override {
    Begin(out);
    if (!comment_.empty()) {
      comment_.append("; ");
    }
    comment_.append(note.substr(0, 1000));
  }

  void Finish(std::string& out, std::int64_t timeUs) override {
    Begin(out);
    if (interfaces_ == 0) {
      Interface(out, 0);  // a capture of nothing still names its interface
    }
    if (comment_.empty()) {
      return;
    }
    // A note no packet came after: the comment of the interface's statistics
    // block, which readers take at the end of a capture.
    Block(out, kInterfaceStatistics, [&] {
      Put32(out, 0);  // interface
      const auto t = static_cast<std::uint64_t>(timeUs < 0 ? 0 : timeUs);
      Put32(out, static_cast<std::uint32_t>(t >> 32));
      Put32(out, static_cast<std::uint32_t>(t & 0xFFFFFFFF));
      PutOption(out, 1, comment_);  // opt_comment
      Put32(out, 0);                // opt_endofopt
    });
    comment_.clear();
  }
  [[nodiscard]] bool HasNotes() const override { return true; }

private:
  void Begin(std::string& out) {
    if (begun_) {
      return;
    }
    begun_ = true;
    Block(out, kSectionHeader, [&] {
      Put32(out, 0x1A2B3C4D);
      Put16(out, 1);
      Put16(out, 0);
      Put32(out, 0xFFFFFFFF);  // section length unknown
      Put32(out, 0xFFFFFFFF);
      PutOption(out, 4, "Tarvik");  // shb_userappl
      Put32(out, 0);
    });
  }

  // The interface of `channel`, described before its first use.
  std::uint32_t Interface(std::string& out, std::uint8_t channel) {
    if (interfaceOf_[channel] != kNone) {
      return interfaceOf_[channel];
    }
    Block(out, kInterfaceDescription, [&] {
      Put16(out, kLinkTypeSocketCan);
      Put16(out, 0);
      Put32(out, 0);                       // no snap length
      PutOption(out, 2, names_[channel]);  // if_name
      const char resolution = 6;
      PutOption(out, 9, std::string_view(&resolution, 1));  // if_tsresol
      Put32(out, 0);
    });
    interfaceOf_[channel] = interfaces_;
    return interfaces_++;
  }

  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  ChannelNames names_;
  std::array<std::uint32_t, 256> interfaceOf_ = Unnumbered();
  std::uint32_t interfaces_ = 0;
  std::string comment_;
  bool begun_ = false;
};

}  // namespace

std::unique_ptr<TraceWriter> MakePcapngWriter(const WriterOptions& options) {
  return std::make_unique<PcapngWriter>(options);
}

}  // namespace tarvik::trace::detail
