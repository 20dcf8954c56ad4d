#pragma once
// Pieces of error texts the OS code shares.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace os {

// strerror for errno values, thread-safe.
std::string errnoText(int err);

// "30 s", "250 ms": a time limit as error texts show it.
std::string durationText(std::chrono::milliseconds d);

// "64 MiB", "100 KiB", "1500 bytes": a size limit as error texts show it.
std::string sizeText(std::size_t bytes);

// "<who> gave more than 64 MiB of output": a child that wrote past its limit.
std::string outputTooLargeText(std::string_view who, std::size_t limit);

// "<who> did not finish within 30 s and was killed": a child that ran past its time limit.
std::string timedOutText(std::string_view who, std::chrono::milliseconds limit);

}  // namespace os
