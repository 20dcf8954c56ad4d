#pragma once
// A fresh folder under $TMPDIR (or /tmp), removed with everything in it by its owner.
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {

class TempDir {
 public:
  // A folder named `prefix` and six random characters, readable by its owner only.
  [[nodiscard]] static base::Result<TempDir> make(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  void remove() noexcept;

  std::string path_;  // empty once moved from
};

}  // namespace os
