#pragma once
// Protocol Buffers' wire format, as far as the command protocol's messages need it: varints,
// fixed32 and length-delimited fields. The reader takes hostile bytes: every length is checked
// against what is left, a varint longer than ten bytes or past 64 bits is an error, groups and
// field number 0 are refused. Messages nest only as deep as their schema says, because each
// message's decoder calls the next one's by name; nothing recurses on the input's say-so.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tesla::vcp::wire {

enum class WireType : std::uint8_t { varint = 0, fixed64 = 1, bytes = 2, fixed32 = 5 };

class Writer {
 public:
  // Written even when zero: proto3 writes a oneof member at its default too.
  void varint(std::uint32_t field, std::uint64_t value);
  void bytes(std::uint32_t field, std::string_view value);
  void fixed32(std::uint32_t field, std::uint32_t value);
  // Proto3's implicit presence: a zero, false or empty value is left out.
  void varintIfSet(std::uint32_t field, std::uint64_t value) {
    if (value != 0) varint(field, value);
  }
  void bytesIfSet(std::uint32_t field, std::string_view value) {
    if (!value.empty()) bytes(field, value);
  }
  void fixed32IfSet(std::uint32_t field, std::uint32_t value) {
    if (value != 0) fixed32(field, value);
  }

  const std::string& data() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void tag(std::uint32_t field, WireType type);
  void rawVarint(std::uint64_t value);

  std::string out_;
};

struct Field {
  std::uint32_t number = 0;
  WireType type = WireType::varint;
  std::uint64_t value = 0;  // varint, fixed32 and fixed64
  std::string_view bytes;   // length-delimited: a view into the reader's input
};

class Reader {
 public:
  explicit Reader(std::string_view data) : rest_(data) {}

  // The next field, or none at the end of the input or on malformed input (then failed()).
  std::optional<Field> next();
  bool failed() const { return failed_; }

 private:
  std::optional<std::uint64_t> readVarint();

  std::string_view rest_;
  bool failed_ = false;
};

// A field's value as each scalar type. False when the wire type does not fit: a known field of
// another type makes its message unreadable. uint32 and enum fields keep the low 32 bits, as
// protobuf does.
inline bool isBytes(const Field& f) {
  return f.type == WireType::bytes;
}
inline bool read(const Field& f, std::uint32_t& out) {
  if (f.type != WireType::varint) return false;
  out = static_cast<std::uint32_t>(f.value);
  return true;
}
inline bool read(const Field& f, bool& out) {
  if (f.type != WireType::varint) return false;
  out = f.value != 0;
  return true;
}
template <class Enum>
requires std::is_enum_v<Enum>
bool read(const Field& f, Enum& out) {
  std::uint32_t raw = 0;
  if (!read(f, raw)) return false;
  out = static_cast<Enum>(raw);
  return true;
}
inline bool read(const Field& f, std::string& out) {
  if (f.type != WireType::bytes) return false;
  out.assign(f.bytes);
  return true;
}
inline bool readFixed32(const Field& f, std::uint32_t& out) {
  if (f.type != WireType::fixed32) return false;
  out = static_cast<std::uint32_t>(f.value);
  return true;
}

// Calls `onField` for each field of `bytes`; false when the input is malformed or `onField`
// says so (a field of the wrong type, an unreadable nested message).
template <class OnField>
bool forEachField(std::string_view bytes, OnField&& onField) {
  Reader reader(bytes);
  while (auto field = reader.next()) {
    if (!onField(*field)) return false;
  }
  return !reader.failed();
}

}  // namespace tesla::vcp::wire
