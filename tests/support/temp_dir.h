#pragma once
// A fresh folder for one test, removed with everything in it when the object goes.
#include <string>
#include <string_view>

#include "os/temp_dir.h"

namespace harness {

class TempDir {
  os::TempDir owner_;  // declared first, so it exists before `path` is taken from it

 public:
  // Throws std::runtime_error when no folder can be made: the test cannot go on without it.
  TempDir() : TempDir("corvane-test-") {}
  // The folder's name starts with `prefix`.
  explicit TempDir(std::string_view prefix);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path;
};

}  // namespace harness
