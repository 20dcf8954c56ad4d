/*
 * Builds a child's environment as owned strings plus an array of pointers into them, which is
 * rebuilt whenever the strings are filled or copied.
 */
#include "os/environment.h"

extern char** environ;

namespace os {

Environment::Environment(const std::map<std::string, std::optional<std::string>>& changes) {
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Whole names are compared: a change to A drops "A=1" here but keeps "AB=1".
    if (!changes.contains(entry.substr(0, entry.find('=')))) strings_.push_back(std::move(entry));
  }
  for (const auto& [key, value] : changes) {
    if (value) strings_.push_back(key + "=" + *value);
  }
  point();
}

// Copying pointers_ as well would leave it aimed at the other object's strings.
Environment::Environment(const Environment& other) : strings_(other.strings_) {
  point();
}

Environment& Environment::operator=(const Environment& other) {
  if (this != &other) {
    strings_ = other.strings_;
    point();
  }
  return *this;
}

void Environment::point() {
  pointers_.clear();
  pointers_.reserve(strings_.size() + 1);
  for (std::string& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

}  // namespace os
