/*
 * Translates vehicle security messages between structs and protobuf wire bytes, in both
 * directions. A message carries one member of a oneof: encoding branches on `kind` and writes that
 * member alone, while decoding looks each field number up in a table whose entry gives the kind
 * and a reader. The field lambdas serve both encodeFields and decodeFields, so the two directions
 * share their numbers. Contents of unmodelled members are not parsed.
 */
#include "tesla/vcp/vcsec.h"

#include "tesla/vcp/internal/names.h"
#include "tesla/vcp/internal/wire.h"

namespace tesla::vcp {

namespace {

using wire::Field;
using wire::forEachField;
using wire::read;

// UnsignedMessage
constexpr std::uint32_t kInformationRequest = 1;
constexpr std::uint32_t kRkeAction = 2;
constexpr std::uint32_t kClosureMoveRequest = 4;
constexpr std::uint32_t kWhitelistOperation = 16;

// FromVCSECMessage
constexpr std::uint32_t kVehicleStatus = 1;
constexpr std::uint32_t kCommandStatus = 4;
constexpr std::uint32_t kWhitelistInfo = 16;
constexpr std::uint32_t kWhitelistEntryInfo = 17;
constexpr std::uint32_t kNominalError = 46;

// CommandStatus
constexpr std::uint32_t kOperationStatus = 1;
constexpr std::uint32_t kSignedMessageStatus = 2;
constexpr std::uint32_t kWhitelistOperationStatus = 3;

// ClosureMoveRequest: a move for each closure, numbered from 1 in Closure's order.
constexpr auto kClosureFields = [](auto& v, auto& closures) {
  // Enumerator i of Closure goes in field i + 1: rearTrunk, at index 4, is field 5. kClosures has
  // to match the number of enumerators, and reordering them changes which closure a command moves.
  for (std::uint32_t i = 0; i < kClosures; ++i) v.varint(i + 1, closures[i]);
};

// The one field read of a signed message's status, and of a whitelist operation's status or a
// nominal error: a code.
constexpr auto kSignedMessageCodeFields = [](auto& v, auto& code) { v.varint(2, code); };
constexpr auto kFirstCodeFields = [](auto& v, auto& code) { v.varint(1, code); };

// A member of a message's sub_message oneof: its field number, the kind it makes the message,
// and how its field is read.
template <class Message>
struct Member {
  std::uint32_t field;
  typename Message::Kind kind;
  bool (*read)(const Field&, Message&);
};

// A member this code does not model: a message, whatever it holds.
template <class Message>
bool isMessage(const Field& f, Message& /*m*/) {
  // Only the wire type is checked, so a damaged body still counts as `other`.
  return wire::isBytes(f);
}

// A member seen again replaces the one before, whichever it was; unknown fields are passed over.
template <class Message, std::size_t N>
base::Result<Message> decodeMembers(std::string_view bytes,
                                    const std::array<Member<Message>, N>& members,
                                    const char* unreadable) {
  // Empty bytes, or unknown fields alone, leave the default kind, which is how an empty answer
  // becomes FromVcsecMessage's `empty`, a success.
  Message m;
  const bool ok = forEachField(bytes, [&](const Field& f) {
    for (const auto& member : members) {
      if (member.field != f.number) continue;
      // Wipes what an earlier member filled in before the new one is read: a lock action followed
      // by a closure move leaves rkeAction at its default, unlock, so callers must look at `kind`
      // first.
      m = Message{};
      m.kind = member.kind;
      return member.read(f, m);
    }
    return true;
  });
  if (!ok) return base::fail(unreadable);
  return m;
}

bool decodeCommandStatus(std::string_view bytes, FromVcsecMessage& m) {
  return forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case kOperationStatus:
        return read(f, m.operationStatus);
      case kSignedMessageStatus:
        // The two codes exclude each other, so both are cleared and the later one stands: signed
        // message code 5 followed by whitelist code 3 leaves 0 and 3. The operation status is
        // separate and stays.
        m.whitelistOperationInformation = 0;
        m.signedMessageInformation = 0;
        // The wire type is tested first because Reader::next fills `bytes` for length-delimited
        // fields only; a varint here would otherwise pass as an empty message.
        return wire::isBytes(f) &&
               wire::decodeFields(f.bytes, kSignedMessageCodeFields, m.signedMessageInformation);
      case kWhitelistOperationStatus:
        m.signedMessageInformation = 0;
        m.whitelistOperationInformation = 0;
        return wire::isBytes(f) &&
               wire::decodeFields(f.bytes, kFirstCodeFields, m.whitelistOperationInformation);
      default:
        return true;
    }
  });
}

// The members of each message's oneof, as far as the bot and the simulated car read them.
constexpr std::array<Member<UnsignedMessage>, 4> kUnsignedMembers = {{
    {kRkeAction, UnsignedMessage::Kind::rkeAction,
     [](const Field& f, UnsignedMessage& m) { return read(f, m.rkeAction); }},
    {kClosureMoveRequest, UnsignedMessage::Kind::closureMoveRequest,
     [](const Field& f, UnsignedMessage& m) {
       return wire::isBytes(f) && wire::decodeFields(f.bytes, kClosureFields, m.closures);
     }},
    {kInformationRequest, UnsignedMessage::Kind::other, isMessage},
    {kWhitelistOperation, UnsignedMessage::Kind::other, isMessage},
}};

constexpr std::array<Member<FromVcsecMessage>, 5> kFromVcsecMembers = {{
    {kCommandStatus, FromVcsecMessage::Kind::commandStatus,
     [](const Field& f, FromVcsecMessage& m) {
       return wire::isBytes(f) && decodeCommandStatus(f.bytes, m);
     }},
    {kNominalError, FromVcsecMessage::Kind::nominalError,
     [](const Field& f, FromVcsecMessage& m) {
       return wire::isBytes(f) && wire::decodeFields(f.bytes, kFirstCodeFields, m.nominalError);
     }},
    {kVehicleStatus, FromVcsecMessage::Kind::other, isMessage},
    {kWhitelistInfo, FromVcsecMessage::Kind::other, isMessage},
    {kWhitelistEntryInfo, FromVcsecMessage::Kind::other, isMessage},
}};

}  // namespace

std::string encode(const UnsignedMessage& message) {
  wire::Writer w;
  if (message.kind == UnsignedMessage::Kind::rkeAction) {
    // Written even when 0, since unlock is 0: it goes out as the bytes 10 00, where leaving it out
    // would give an empty message with no action at all.
    w.varint(kRkeAction, static_cast<std::uint32_t>(message.rkeAction));
  } else if (message.kind == UnsignedMessage::Kind::closureMoveRequest) {
    w.bytes(kClosureMoveRequest, wire::encodeFields(kClosureFields, message.closures));
  }
  return w.take();
}

base::Result<UnsignedMessage> decodeUnsignedMessage(std::string_view bytes) {
  return decodeMembers(bytes, kUnsignedMembers, "the command is not a readable VCSEC message");
}

// Names are found by the enum's value, so the list keeps GenericError's order: 2 gives
// CLOSURES_OPEN.
std::string genericErrorName(GenericError error) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "NONE",
      "UNKNOWN",
      "CLOSURES_OPEN",
      "ALREADY_ON",
      "DISABLED_FOR_USER_COMMAND",
      "VEHICLE_NOT_IN_PARK",
      "UNAUTHORIZED",
      "NOT_ALLOWED_OVER_TRANSPORT",
  };
  return nameOf(error, kNames, "error");
}

std::string encode(const FromVcsecMessage& message) {
  wire::Writer w;
  if (message.kind == FromVcsecMessage::Kind::commandStatus) {
    wire::Writer status;
    status.varintIfSet(kOperationStatus, static_cast<std::uint32_t>(message.operationStatus));
    // At most one code is written, the signed message's if both are set; 0 stands for absent.
    if (message.signedMessageInformation != 0) {
      status.bytes(kSignedMessageStatus,
                   wire::encodeFields(kSignedMessageCodeFields, message.signedMessageInformation));
    } else if (message.whitelistOperationInformation != 0) {
      status.bytes(kWhitelistOperationStatus,
                   wire::encodeFields(kFirstCodeFields, message.whitelistOperationInformation));
    }
    // Writer::bytes writes the tag and length even for an empty body, which goes out as 22 00 and
    // so decodes as commandStatus, not as `empty`.
    w.bytes(kCommandStatus, status.data());
  } else if (message.kind == FromVcsecMessage::Kind::nominalError) {
    w.bytes(kNominalError, wire::encodeFields(kFirstCodeFields, message.nominalError));
  }
  return w.take();
}

base::Result<FromVcsecMessage> decodeFromVcsecMessage(std::string_view bytes) {
  return decodeMembers(bytes, kFromVcsecMembers,
                       "the car's answer is not a readable VCSEC message");
}

}  // namespace tesla::vcp
