#pragma once
// An environment for a child: this process's own with some variables set or removed. Built once
// and handed to any number of spawns, which then pay nothing for it.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace os {

class Environment {
 public:
  // A copy of this process's environment as it is now, with the changes applied: a variable
  // mapped to a value is set to it, one mapped to nothing is removed.
  explicit Environment(const std::map<std::string, std::optional<std::string>>& changes = {});
  Environment(const Environment& other);
  Environment& operator=(const Environment& other);
  Environment(Environment&&) noexcept = default;
  Environment& operator=(Environment&&) noexcept = default;
  ~Environment() = default;

  // The null-terminated "KEY=value" array posix_spawn takes; valid while this object lives.
  char* const* get() const { return pointers_.data(); }

 private:
  void point();

  std::vector<std::string> strings_;
  std::vector<char*> pointers_;  // into strings_, then a null
};

}  // namespace os
