// The line a command that runs for a while leaves on standard error when its
// work ends, so the user sees that it ended and what it did; -q silences it
// (error lines never are):
//   "tarvik-cli: gen: 100 frames sent in 20.1 s"
//   "tarvik-cli: record: 589 frames written to run1.log in 12.0 s, interrupted"
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/Commands.h"

namespace tarvik::cli {

// "1 frame", "589 frames".
std::string FrameCount(std::uint64_t frames);

// "0.0 s", "12.0 s", "4 min 05 s", "3 h 07 min", "2 d 04 h".
std::string ElapsedText(std::chrono::steady_clock::duration elapsed);

// "gen: 100 frames sent in 20.1 s", with ", interrupted" after it when the
// user stopped the command.
std::string FinalLineText(std::string_view command, std::uint64_t frames, std::string_view what,
                          std::chrono::steady_clock::duration elapsed, bool interrupted);

// Writes `text` as the command's final line, unless -q was given.
void SayFinalLine(const Options& options, const CliIo& io, std::string_view text);

}  // namespace tarvik::cli
