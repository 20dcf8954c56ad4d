/*
 * Ties a uniquely named folder's lifetime to one object: the path doubles as the ownership mark,
 * so moving empties the source and an empty path makes removal do nothing.
 */
#include "os/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "os/error_text.h"

namespace os {

base::Result<TempDir> TempDir::make(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / prefix).string() + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so on success pattern already holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr)
    return base::fail("cannot make a folder " + pattern + ": " + errnoText(errno));
  return TempDir(std::move(pattern));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  remove();
}

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace os
