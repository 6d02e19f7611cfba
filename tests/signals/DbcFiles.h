// The corpus of small DBC files the signals tests read.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "signals/DbcReader.h"

namespace tarvik::signals::test {

inline Database LoadCorpus(const std::string& name) {
  LoadResult r = LoadDbcFile(std::string(TARVIK_DBC_DIR) + "/" + name);
  EXPECT_TRUE(r.database.has_value()) << name << ": " << r.error;
  if (!r.database) return {};
  for (const Problem& p : r.database->problems) {
    ADD_FAILURE() << name << ":" << p.line << ": " << p.text;
  }
  return std::move(*r.database);
}

}  // namespace tarvik::signals::test
