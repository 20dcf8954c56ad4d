#pragma once
// Cuts a byte stream into whole JSON values, as Go's json.Decoder reads requests: values may be
// concatenated with or without whitespace, and a value is complete at its closing bracket, so no
// newline is awaited. Works incrementally: feed chunks as they arrive.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class RequestStream {
 public:
  // Appends the values completed by `chunk`, in order, to `out`.
  void feed(std::string_view chunk, std::vector<std::string>& out);
  // At end of input: a top-level scalar still being read is complete; returns it (or nothing).
  void finish(std::vector<std::string>& out);
  // True when input ended inside a value (Go: "expected more JSON in input").
  bool incomplete() const { return inValue_ && !inScalar_; }

 private:
  void emit(std::vector<std::string>& out);

  std::string current_;
  bool inValue_ = false;
  bool inScalar_ = false;  // a top-level number, literal or stray text: ends at whitespace/bracket
  bool inString_ = false;
  bool escaped_ = false;
  std::size_t depth_ = 0;
};

}  // namespace sim
