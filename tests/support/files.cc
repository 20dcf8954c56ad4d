/*
 * Wraps whole-file reads and writes and a check for children over system calls; a failed write
 * throws, whereas a failed read looks like an empty file.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "os/error_text.h"
#include "os/fd_io.h"
#include "os/unique_fd.h"

namespace harness {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  const os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) throw std::runtime_error("cannot write " + path + ": " + os::errnoText(errno));
  if (!os::writeAll(fd.get(), text)) {
    throw std::runtime_error("cannot write " + path + ": " + os::errnoText(errno));
  }
}

std::string writeScript(const std::string& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n", 0755);
  return path;
}

bool noChildrenLeft() {
  // With WNOHANG, 0 means a child still runs and a pid means this call has just reaped a zombie;
  // both give false.
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace harness
