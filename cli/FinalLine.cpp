#include "cli/FinalLine.h"

namespace tarvik::cli {
namespace {

std::string TwoDigits(std::int64_t n) {
  std::string text = std::to_string(n);
  if (text.size() < 2) {
    text.insert(text.begin(), '0');
  }
  return text;
}

}  // namespace

std::string FrameCount(std::uint64_t frames) {
  return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

std::string ElapsedText(std::chrono::steady_clock::duration elapsed) {
  const std::int64_t tenths =
      std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) /
      100;
  const std::int64_t seconds = tenths / 10;
  if (seconds < 60) {
    return std::to_string(seconds) + "." + std::to_string(tenths % 10) + " s";
  }
  if (seconds < 3600) {
    return std::to_string(seconds / 60) + " min " + TwoDigits(seconds % 60) + " s";
  }
  if (seconds < 86400) {
    return std::to_string(seconds / 3600) + " h " + TwoDigits(seconds / 60 % 60) + " min";
  }
  return std::to_string(seconds / 86400) + " d " + TwoDigits(seconds / 3600 % 24) + " h";
}

std::string FinalLineText(std::string_view command, std::uint64_t frames, std::string_view what,
                          std::chrono::steady_clock::duration elapsed, bool interrupted) {
  std::string text(command);
  text += ": ";
  text += FrameCount(frames);
  text += ' ';
  text += what;
  text += " in ";
  text += ElapsedText(elapsed);
  if (interrupted) {
    text += ", interrupted";
  }
  return text;
}

void SayFinalLine(const Options& options, const CliIo& io, std::string_view text) {
  if (!options.quiet) {
    io.err("tarvik-cli: " + std::string(text));
  }
}

}  // namespace tarvik::cli
