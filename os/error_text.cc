#include "os/error_text.h"

#include <cstring>

namespace os {

std::string errnoText(int err) {
  char buffer[256];
  // GNU strerror_r: returns a pointer that may or may not be the buffer.
  return ::strerror_r(err, buffer, sizeof buffer);
}

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = kKiB * kKiB;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string outputTooLargeText(std::string_view who, std::size_t limit) {
  return std::string(who) + " gave more than " + sizeText(limit) + " of output";
}

std::string timedOutText(std::string_view who, std::chrono::milliseconds limit) {
  return std::string(who) + " did not finish within " + durationText(limit) + " and was killed";
}

}  // namespace os
