#pragma once
// A fresh folder for one test, removed with everything in it when the object goes.
#include <string>
#include <string_view>

#include "os/temp_dir.h"

namespace harness {

class TempDir {
  os::TempDir owner_;  // first: it exists before `path` is set, and outlives nothing

 public:
  // Throws std::runtime_error when no folder can be made: the test cannot go on without it.
  explicit TempDir(std::string_view prefix = "corvane-test-");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path;
};

}  // namespace harness
