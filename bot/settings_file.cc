#include "bot/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "os/error_text.h"
#include "os/unique_fd.h"

namespace bot {

std::optional<std::string> processEnvironment(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::vector<std::pair<std::string, std::string>> parseSettingsFile(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = base::trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = base::trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    out.emplace_back(std::string(base::trim(line.substr(0, eq))), std::string(value));
  }
  return out;
}

Environment withSettingsFile(Environment env, const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  auto file = parseSettingsFile(text.str());
  return [env = std::move(env), file = std::move(file)](const std::string& name) {
    if (auto v = env(name)) return v;
    std::optional<std::string> found;
    // The last assignment counts, as when systemd reads the file.
    for (const auto& [key, value] : file) {
      if (key == name) found = value;
    }
    return found;
  };
}

SettingsFileState settingsFileState(const std::string& path) {
  // Not blocking, so that a pipe at the path cannot hold the check.
  const os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return {};
    return {true, os::errnoText(errno)};
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return {true, os::errnoText(errno)};
  if (S_ISDIR(info.st_mode)) return {true, "it is a folder, not a file"};
  if (!S_ISREG(info.st_mode)) return {true, "it is not a regular file"};
  return {true, ""};
}

}  // namespace bot
