// A trace host that opens nothing, tells nothing and whose file dialogs are
// all cancelled; a test derives from it and overrides what it watches.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/TraceHost.h"

namespace tarvik::test {

class SilentTraceHost : public TraceHost {
public:
  void ShowTraceWindow() override {}
  std::optional<std::filesystem::path> AskSaveFile(const std::wstring& /*title*/,
                                                   const std::vector<TraceFileType>& /*types*/,
                                                   const std::filesystem::path& /*folder*/,
                                                   const std::wstring& /*name*/) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> AskOpenFile(
      const std::wstring& /*title*/, const std::vector<TraceFileType>& /*types*/,
      const std::filesystem::path& /*folder*/) override {
    return std::nullopt;
  }
  void ShowMessage(const std::wstring& /*text*/, const std::wstring& /*caption*/,
                   bool /*error*/) override {}
};

}  // namespace tarvik::test
