#include "tesla/vcp/vcsec.h"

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

bool decodeClosures(std::string_view bytes, std::array<ClosureMove, kClosures>& closures) {
  return forEachField(bytes, [&](const Field& f) {
    if (f.number < 1 || f.number > kClosures) return true;
    return read(f, closures[f.number - 1]);
  });
}

// The one field of a nested message that is read (a status's information code), as uint32.
bool decodeNestedCode(std::string_view bytes, std::uint32_t field, std::uint32_t& out) {
  return forEachField(bytes, [&](const Field& f) { return f.number != field || read(f, out); });
}

bool decodeCommandStatus(std::string_view bytes, FromVcsecMessage& m) {
  return forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case kOperationStatus:
        return read(f, m.operationStatus);
      case kSignedMessageStatus:
        m.whitelistOperationInformation = 0;
        m.signedMessageInformation = 0;
        return wire::isBytes(f) && decodeNestedCode(f.bytes, 2, m.signedMessageInformation);
      case kWhitelistOperationStatus:
        m.signedMessageInformation = 0;
        m.whitelistOperationInformation = 0;
        return wire::isBytes(f) && decodeNestedCode(f.bytes, 1, m.whitelistOperationInformation);
      default:
        return true;
    }
  });
}

}  // namespace

std::string encode(const UnsignedMessage& message) {
  wire::Writer w;
  switch (message.kind) {
    case UnsignedMessage::Kind::rkeAction:
      w.varint(kRkeAction, static_cast<std::uint32_t>(message.rkeAction));
      break;
    case UnsignedMessage::Kind::closureMoveRequest: {
      wire::Writer closures;
      for (std::uint32_t i = 0; i < kClosures; ++i) {
        closures.varintIfSet(i + 1, static_cast<std::uint32_t>(message.closures[i]));
      }
      w.bytes(kClosureMoveRequest, closures.data());
      break;
    }
    case UnsignedMessage::Kind::none:
    case UnsignedMessage::Kind::other:
      break;
  }
  return w.take();
}

base::Result<UnsignedMessage> decodeUnsignedMessage(std::string_view bytes) {
  UnsignedMessage m;
  auto member = [&](UnsignedMessage::Kind kind) {
    m.kind = kind;
    m.rkeAction = RkeAction::unlock;
    m.closures = {};
  };
  const bool ok = forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case kRkeAction:
        member(UnsignedMessage::Kind::rkeAction);
        return read(f, m.rkeAction);
      case kClosureMoveRequest:
        member(UnsignedMessage::Kind::closureMoveRequest);
        return wire::isBytes(f) && decodeClosures(f.bytes, m.closures);
      case kInformationRequest:
      case kWhitelistOperation:
        member(UnsignedMessage::Kind::other);
        return wire::isBytes(f);
      default:
        return true;
    }
  });
  if (!ok) return base::fail("the command is not a readable VCSEC message");
  return m;
}

std::string genericErrorName(GenericError error) {
  switch (error) {
    case GenericError::none:
      return "NONE";
    case GenericError::unknown:
      return "UNKNOWN";
    case GenericError::closuresOpen:
      return "CLOSURES_OPEN";
    case GenericError::alreadyOn:
      return "ALREADY_ON";
    case GenericError::disabledForUserCommand:
      return "DISABLED_FOR_USER_COMMAND";
    case GenericError::vehicleNotInPark:
      return "VEHICLE_NOT_IN_PARK";
    case GenericError::unauthorized:
      return "UNAUTHORIZED";
    case GenericError::notAllowedOverTransport:
      return "NOT_ALLOWED_OVER_TRANSPORT";
  }
  return "error " + std::to_string(static_cast<std::uint32_t>(error));
}

std::string encode(const FromVcsecMessage& message) {
  wire::Writer w;
  switch (message.kind) {
    case FromVcsecMessage::Kind::commandStatus: {
      wire::Writer status;
      status.varintIfSet(kOperationStatus, static_cast<std::uint32_t>(message.operationStatus));
      if (message.signedMessageInformation != 0) {
        wire::Writer inner;
        inner.varint(2, message.signedMessageInformation);
        status.bytes(kSignedMessageStatus, inner.data());
      } else if (message.whitelistOperationInformation != 0) {
        wire::Writer inner;
        inner.varint(1, message.whitelistOperationInformation);
        status.bytes(kWhitelistOperationStatus, inner.data());
      }
      w.bytes(kCommandStatus, status.data());
      break;
    }
    case FromVcsecMessage::Kind::nominalError: {
      wire::Writer error;
      error.varintIfSet(1, static_cast<std::uint32_t>(message.nominalError));
      w.bytes(kNominalError, error.data());
      break;
    }
    case FromVcsecMessage::Kind::empty:
    case FromVcsecMessage::Kind::other:
      break;
  }
  return w.take();
}

base::Result<FromVcsecMessage> decodeFromVcsecMessage(std::string_view bytes) {
  FromVcsecMessage m;
  auto member = [&](FromVcsecMessage::Kind kind) {
    m = FromVcsecMessage{};
    m.kind = kind;
  };
  const bool ok = forEachField(bytes, [&](const Field& f) {
    switch (f.number) {
      case kCommandStatus:
        member(FromVcsecMessage::Kind::commandStatus);
        return wire::isBytes(f) && decodeCommandStatus(f.bytes, m);
      case kNominalError: {
        member(FromVcsecMessage::Kind::nominalError);
        std::uint32_t code = 0;
        const bool readable = wire::isBytes(f) && decodeNestedCode(f.bytes, 1, code);
        m.nominalError = static_cast<GenericError>(code);
        return readable;
      }
      case kVehicleStatus:
      case kWhitelistInfo:
      case kWhitelistEntryInfo:
        member(FromVcsecMessage::Kind::other);
        return wire::isBytes(f);
      default:
        return true;
    }
  });
  if (!ok) return base::fail("the car's answer is not a readable VCSEC message");
  return m;
}

}  // namespace tesla::vcp
