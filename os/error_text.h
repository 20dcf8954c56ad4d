#pragma once
// Pieces of error texts the OS code shares.
#include <chrono>
#include <cstddef>
#include <string>

namespace os {

// strerror for errno values, thread-safe.
std::string errnoText(int err);

// "30 s", "250 ms": a time limit as error texts show it.
std::string durationText(std::chrono::milliseconds d);

// "64 MiB", "100 KiB", "1500 bytes": a size limit as error texts show it.
std::string sizeText(std::size_t bytes);

}  // namespace os
