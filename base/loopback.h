#pragma once
// The loopback rule shared by the Tesla client (plain http only to these hosts) and the Tesla
// simulator (which listens only on them). Header-only, so the simulator needs no link to base.
#include <array>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// "localhost" (any case), "::1", "[::1]", or a dotted IPv4 address of four decimal parts in
// 127.0.0.0/8.
[[nodiscard]] inline bool isLoopbackHost(std::string_view host) {
  std::string h(host);
  for (char& c : h) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (h == "localhost" || h == "[::1]" || h == "::1") return true;
  std::array<int, 4> octets{};
  std::size_t count = 0;
  const char* p = h.data();
  const char* end = h.data() + h.size();
  while (count < 4) {
    int value = 0;
    const auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc() || next == p || next - p > 3 || value > 255) return false;
    octets[count++] = value;
    p = next;
    if (count < 4) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  return p == end && octets[0] == 127;
}

}  // namespace base
