/*
 * Writes and reads protobuf's wire format: a varint key holding field number and wire type, then
 * the value. Writer appends to one growing buffer; Reader consumes its view from the front, one
 * field per next(). Malformed input ends reading for good, and next() gives nothing both then and
 * at the end, so a caller has to tell the two apart.
 */
#include "tesla/vcp/internal/wire.h"

namespace tesla::vcp::wire {

namespace {

// Field numbers are 29 bits; 0 is not a field.
constexpr std::uint32_t kMaxField = (1U << 29) - 1;

}  // namespace

// Seven bits a byte, lowest first, with the top bit set on every byte but the last: 300 becomes AC
// 02, and 0 still takes one byte.
void Writer::rawVarint(std::uint64_t value) {
  while (value >= 0x80) {
    out_ += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out_ += static_cast<char>(value);
}

void Writer::tag(std::uint32_t field, WireType type) {
  rawVarint(static_cast<std::uint64_t>(field) << 3 | static_cast<std::uint8_t>(type));
}

void Writer::varint(std::uint32_t field, std::uint64_t value) {
  tag(field, WireType::varint);
  rawVarint(value);
}

void Writer::bytes(std::uint32_t field, std::string_view value) {
  tag(field, WireType::bytes);
  rawVarint(value.size());
  out_ += value;
}

void Writer::fixed32(std::uint32_t field, std::uint32_t value) {
  tag(field, WireType::fixed32);
  for (int i = 0; i < 4; ++i) out_ += static_cast<char>(value >> (8 * i) & 0xFF);
}

std::optional<std::uint64_t> Reader::readVarint() {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (rest_.empty()) return std::nullopt;
    const auto b = static_cast<unsigned char>(rest_.front());
    rest_.remove_prefix(1);
    // The tenth byte holds bit 63 alone: anything more does not fit 64 bits.
    if (i == 9 && b > 1) return std::nullopt;
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

std::optional<Field> Reader::next() {
  if (failed_ || rest_.empty()) return std::nullopt;
  // Latches the failure and drops the rest, so later calls to next() cannot resume in the middle
  // of a broken field.
  auto fail = [this]() -> std::optional<Field> {
    failed_ = true;
    rest_ = {};
    return std::nullopt;
  };
  const auto key = readVarint();
  if (!key) return fail();
  const std::uint64_t number = *key >> 3;
  if (number == 0 || number > kMaxField) return fail();
  Field f;
  f.number = static_cast<std::uint32_t>(number);
  switch (*key & 7) {
    case 0: {
      f.type = WireType::varint;
      const auto v = readVarint();
      if (!v) return fail();
      f.value = *v;
      return f;
    }
    case 1:
    case 5: {
      const std::size_t width = (*key & 7) == 1 ? 8 : 4;
      if (rest_.size() < width) return fail();
      f.type = width == 8 ? WireType::fixed64 : WireType::fixed32;
      for (std::size_t i = 0; i < width; ++i) {
        f.value |= static_cast<std::uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
      }
      rest_.remove_prefix(width);
      return f;
    }
    case 2: {
      const auto length = readVarint();
      // Compared as 64 bits before the cast, so a huge length cannot shrink into range where
      // size_t is narrower.
      if (!length || *length > rest_.size()) return fail();
      f.type = WireType::bytes;
      // A view into the input, not a copy: the input must outlive the field.
      f.bytes = rest_.substr(0, static_cast<std::size_t>(*length));
      rest_.remove_prefix(static_cast<std::size_t>(*length));
      return f;
    }
    default:  // groups (3, 4) are not in these messages; 6 and 7 are not wire types
      return fail();
  }
}

}  // namespace tesla::vcp::wire
