/*
 * Turns a failed folder creation into std::runtime_error, so a constructed TempDir holds a made
 * folder and its path.
 */
#include "temp_dir.h"

#include <stdexcept>

namespace harness {

namespace {

os::TempDir made(std::string_view prefix) {
  auto dir = os::TempDir::make(prefix);
  if (!dir) throw std::runtime_error(dir.error().message);
  return std::move(*dir);
}

}  // namespace

TempDir::TempDir(std::string_view prefix) : owner_(made(prefix)), path(owner_.path()) {}

}  // namespace harness
