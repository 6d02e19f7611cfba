#include "trace/SplitFiles.h"

#include <algorithm>

namespace tarvik::trace {

SplitLimits SplitLimitsOf(double megabytes, double minutes) {
  SplitLimits limits;
  if (megabytes > 0) {
    limits.maxBytes = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(megabytes * 1e6));
  }
  if (minutes > 0) {
    limits.maxDurationUs = std::max<std::int64_t>(1, static_cast<std::int64_t>(minutes * 60e6));
  }
  return limits;
}

std::string SplitFileName(const std::string& path, unsigned number) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) {
    dot = path.size();
  }
  std::string digits = std::to_string(number);
  if (digits.size() < 3) {
    digits.insert(0, 3 - digits.size(), '0');
  }
  return path.substr(0, dot) + "_" + digits + path.substr(dot);
}

SplitPlan::SplitPlan(const std::string& path, SplitLimits limits)
    : path_(path), limits_(limits), current_(limits.Active() ? SplitFileName(path, 1) : path) {}

bool SplitPlan::Due(std::uint64_t fileBytes, std::int64_t timeUs) const {
  if (!limits_.Active() || empty_) {
    return false;
  }
  return (limits_.maxBytes != 0 && fileBytes >= limits_.maxBytes) ||
         (limits_.maxDurationUs != 0 && timeUs - firstUs_ >= limits_.maxDurationUs);
}

void SplitPlan::Took(std::int64_t timeUs) {
  if (empty_) {
    firstUs_ = timeUs;
    empty_ = false;
  }
}

const std::string& SplitPlan::Next() {
  ++number_;
  current_ = SplitFileName(path_, number_);
  empty_ = true;
  return current_;
}

}  // namespace tarvik::trace
