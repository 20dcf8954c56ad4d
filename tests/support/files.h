#pragma once
// Small file and process checks the tests share.
#include <sys/types.h>

#include <string>

namespace harness {

// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Writes the file whole through a close-on-exec descriptor, so a child started by another
// thread meanwhile cannot keep it open for writing (running it would then fail with "text file
// busy"). Throws std::runtime_error when it cannot.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644);
// An executable /bin/sh script with this body; gives its path.
std::string writeScript(const std::string& path, const std::string& body);

// True when this process has no child left, running or zombie.
bool noChildrenLeft();

}  // namespace harness
