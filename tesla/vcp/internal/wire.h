#pragma once
// Protocol Buffers' wire format, as far as the command protocol's messages need it: varints,
// fixed32 and length-delimited fields. The reader takes hostile bytes: every length is checked
// against what is left, a varint longer than ten bytes or past 64 bits is an error, groups and
// field number 0 are refused. Messages nest only as deep as their schema says, because each
// message's decoder calls the next one's by name; nothing recurses on the input's say-so.
#include <bit>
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

// A message's fields, named once for both directions. A description is a callable
// `fields(visitor, message)` that names each field, in the order it is written, by a chain of:
//   v.varint(number, member)            uint32, bool or an enum
//   v.bytes(number, member)             std::string
//   v.fixed32(number, member)           uint32 or float
//   v.message(number, member, fields)   an std::optional nested message and its description
// A varint or bytes member may be an std::optional, a oneof's member: written whenever it is set,
// even at zero. A plain scalar at zero or empty is left out, proto3's implicit presence.
// Reading passes over unknown fields; a known field of another wire type makes the message
// unreadable.
template <class Fields>
struct Oneof {  // a description whose fields are all members of one oneof
  Fields fields;
};
template <class Fields>
Oneof(Fields) -> Oneof<Fields>;

template <class Fields, class Message>
std::string encodeFields(const Fields& fields, const Message& message);
template <class Fields, class Message>
std::string encodeFields(const Oneof<Fields>& oneof, const Message& message);
template <class Fields, class Message>
bool decodeFields(std::string_view bytes, const Fields& fields, Message& message);
template <class Fields, class Message>
bool decodeFields(std::string_view bytes, const Oneof<Fields>& oneof, Message& message);

class FieldWriter {
 public:
  // With `firstMemberOnly`, a oneof's writer: only the first member set is written.
  explicit FieldWriter(bool firstMemberOnly = false) : firstMemberOnly_(firstMemberOnly) {}

  template <class T>
  FieldWriter& varint(std::uint32_t field, const T& value) {
    out_.varintIfSet(field, static_cast<std::uint64_t>(value));
    return *this;
  }
  template <class T>
  FieldWriter& varint(std::uint32_t field, const std::optional<T>& value) {
    if (member(value.has_value())) out_.varint(field, static_cast<std::uint64_t>(*value));
    return *this;
  }
  FieldWriter& bytes(std::uint32_t field, const std::string& value) {
    out_.bytesIfSet(field, value);
    return *this;
  }
  FieldWriter& bytes(std::uint32_t field, const std::optional<std::string>& value) {
    if (member(value.has_value())) out_.bytes(field, *value);
    return *this;
  }
  FieldWriter& fixed32(std::uint32_t field, std::uint32_t value) {
    out_.fixed32IfSet(field, value);
    return *this;
  }
  FieldWriter& fixed32(std::uint32_t field, float value) {
    return fixed32(field, std::bit_cast<std::uint32_t>(value));
  }
  template <class Message, class Fields>
  FieldWriter& message(std::uint32_t field, const std::optional<Message>& value,
                       const Fields& fields) {
    if (value) out_.bytes(field, encodeFields(fields, *value));
    return *this;
  }

  std::string take() { return out_.take(); }

 private:
  bool member(bool set) {
    if (!set || (firstMemberOnly_ && wroteMember_)) return false;
    wroteMember_ = true;
    return true;
  }

  Writer out_;
  bool firstMemberOnly_;
  bool wroteMember_ = false;
};

// Reads the one field it holds into whichever member the description numbers so.
class FieldReader {
 public:
  explicit FieldReader(const Field& field) : field_(field) {}

  template <class T>
  FieldReader& varint(std::uint32_t field, T& out) {
    if (mine(field)) ok_ = read(field_, out);
    return *this;
  }
  template <class T>
  FieldReader& varint(std::uint32_t field, std::optional<T>& out) {
    if (mine(field)) ok_ = read(field_, out.emplace());
    return *this;
  }
  FieldReader& bytes(std::uint32_t field, std::string& out) {
    if (mine(field)) ok_ = read(field_, out);
    return *this;
  }
  FieldReader& bytes(std::uint32_t field, std::optional<std::string>& out) {
    if (mine(field)) ok_ = read(field_, out.emplace());
    return *this;
  }
  FieldReader& fixed32(std::uint32_t field, std::uint32_t& out) {
    if (mine(field)) ok_ = readFixed32(field_, out);
    return *this;
  }
  FieldReader& fixed32(std::uint32_t field, float& out) {
    std::uint32_t bits = 0;
    if (!mine(field)) return *this;
    ok_ = readFixed32(field_, bits);
    if (ok_) out = std::bit_cast<float>(bits);
    return *this;
  }
  template <class Message, class Fields>
  FieldReader& message(std::uint32_t field, std::optional<Message>& out, const Fields& fields) {
    if (mine(field)) ok_ = isBytes(field_) && decodeFields(field_.bytes, fields, out.emplace());
    return *this;
  }

  bool known() const { return known_; }
  bool ok() const { return ok_; }

 private:
  bool mine(std::uint32_t field) {
    if (field != field_.number) return false;
    known_ = true;
    return true;
  }

  const Field& field_;
  bool known_ = false;
  bool ok_ = true;
};

// One field of a message, for a decoder that reads some fields itself and leaves the rest to
// a description.
template <class Fields, class Message>
bool readField(const Field& field, const Fields& fields, Message& message) {
  FieldReader reader(field);
  fields(reader, message);
  return reader.ok();
}

template <class Fields, class Message>
std::string encodeFields(const Fields& fields, const Message& message) {
  FieldWriter writer;
  fields(writer, message);
  return writer.take();
}
template <class Fields, class Message>
std::string encodeFields(const Oneof<Fields>& oneof, const Message& message) {
  FieldWriter writer(true);
  oneof.fields(writer, message);
  return writer.take();
}

template <class Fields, class Message>
bool decodeFields(std::string_view bytes, const Fields& fields, Message& message) {
  return forEachField(bytes, [&](const Field& f) { return readField(f, fields, message); });
}
// A oneof member seen again replaces the one before, whichever it was.
template <class Fields, class Message>
bool decodeFields(std::string_view bytes, const Oneof<Fields>& oneof, Message& message) {
  return forEachField(bytes, [&](const Field& f) {
    Message member{};
    FieldReader reader(f);
    oneof.fields(reader, member);
    if (reader.known()) message = std::move(member);
    return reader.ok();
  });
}

}  // namespace tesla::vcp::wire
