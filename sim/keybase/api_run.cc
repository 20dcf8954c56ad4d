#include "sim/keybase/api_run.h"
#include "os/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/keybase/home.h"
#include "sim/keybase/request_stream.h"

namespace sim {
namespace {

// Decodes the envelope as Go fills `Call{Jsonrpc string; ID int; Method string; Params{Version
// int; Options json.RawMessage}}`.
Outcome<Call> decodeCallFields(const Json& value) {
  // A null envelope is let through like an object; an array, string or number fails here.
  if (!value.is_object() && !value.is_null()) {
    return fatal("json: cannot unmarshal " + goTypeName(value) +
                 " into Go value of type client.Call");
  }
  Call call;
  auto jsonrpc = goString(value, "jsonrpc", "Call");
  if (!jsonrpc) return fatal(jsonrpc.error().message);
  call.jsonrpc = *jsonrpc;
  auto id = goInt(value, "id", "Call");
  if (!id) return fatal(id.error().message);
  call.id = *id;
  auto method = goString(value, "method", "Call");
  if (!method) return fatal(method.error().message);
  call.method = *method;
  const Json* params = goField(value, "params");
  if (params != nullptr && !params->is_null()) {
    if (!params->is_object()) {
      return fatal("json: cannot unmarshal " + goTypeName(*params) +
                   " into Go struct field Call.params of type client.Params");
    }
    auto version = goInt(*params, "version", "Call.params");
    if (!version) return fatal(version.error().message);
    call.version = *version;
    // Options are passed on undecoded, whatever their JSON type; checking them is left to the
    // handler.
    if (const Json* options = goField(*params, "options")) call.options = *options;
  }
  return call;
}

// Marks every decoding failure as an envelope error, so settle() ends the run after answering it.
// Failures from the handler keep the kind they came with.
Outcome<Call> decodeCall(const Json& value) {
  auto call = decodeCallFields(value);
  if (!call) call.error().kind = Fatal::Kind::Envelope;
  return call;
}

// How replies are written. The descriptor is borrowed: runApi() opens and closes it.
struct Output {
  int fd = STDOUT_FILENO;
  bool pretty = false;
  ErrorStyle style = ErrorStyle::Json;
};

// A failed write is returned without going through settle(), since an error reply would have to
// use the same descriptor.
Outcome<void> writeReply(const Output& output, const Json& envelope) {
  std::string line = output.pretty ? goMarshalIndent(envelope) : goMarshal(envelope);
  line.push_back('\n');
  if (!os::writeAll(output.fd, line)) {
    return fatalExit(std::string("write: ") + std::strerror(errno));
  }
  return {};
}

// The reply to `call` as the program writes it: `jsonrpc` and a non-zero `id` copied from the
// request, then the reply's own keys.
Json envelopeFor(const Call* call, const Json& reply) {
  Json envelope = Json::object();
  if (call != nullptr && !call->jsonrpc.empty()) envelope["jsonrpc"] = call->jsonrpc;
  if (call != nullptr && call->id != 0) envelope["id"] = call->id;
  for (auto it = reply.begin(); it != reply.end(); ++it) envelope[it.key()] = it.value();
  return envelope;
}

// Today's clients answer a request or envelope error as a JSON reply (a request error with the
// request's id, as every reply to a decoded request; an envelope error has none to copy); after
// an envelope error nothing more is read, and the run ends with status 0. Returns the Fatal that
// ends the run, if any.
Outcome<void> settle(const Fatal& failure, const Output& output, const Call* call = nullptr) {
  if (output.style == ErrorStyle::Exit || failure.kind == Fatal::Kind::Exit) {
    return std::unexpected(failure);
  }
  const Json reply = envelopeFor(call, errorReply(0, failure.message));
  if (auto written = writeReply(output, reply); !written) return written;
  if (failure.kind == Fatal::Kind::Envelope) {
    return std::unexpected(Fatal{"", 0, Fatal::Kind::Envelope});
  }
  return {};
}

// Handles one complete request text; a Fatal ends the run.
Outcome<void> handleOne(std::string_view text, const CallHandler& handler, const Output& output) {
  auto parsed = parseJson(text);
  if (!parsed) {
    return settle(Fatal{"invalid JSON: " + parsed.error().message, 2, Fatal::Kind::Envelope},
                  output);
  }
  auto call = decodeCall(*parsed);
  if (!call) return settle(call.error(), output);
  if (call->version != 0 && call->version != 1) {
    return settle(Fatal{"invalid version " + std::to_string(call->version)}, output, &*call);
  }
  auto reply = handler(*call);
  if (!reply) return settle(reply.error(), output, &*call);
  return writeReply(output, envelopeFor(&*call, *reply));
}

int finish(const Outcome<void>& outcome) {
  if (outcome) return 0;
  // An envelope error already answered in JSON ends the input quietly.
  if (outcome.error().exitStatus == 0) return 0;
  printError(outcome.error().message);
  return outcome.error().exitStatus;
}

}  // namespace

Json resultReply(Json result) {
  return Json{{"result", std::move(result)}};
}

Json errorReply(std::int64_t code, std::string message) {
  return Json{{"error", Json{{"code", code}, {"message", std::move(message)}}}};
}

// Written to standard error, which keeps message text out of the JSON replies.
void printError(std::string_view message) {
  std::string line = "\xe2\x96\xb6 ERROR " + std::string(message) + "\n";
  os::writeAll(STDERR_FILENO, line);
}

int runApi(const std::vector<std::string>& args, const CallHandler& handler, ErrorStyle style) {
  std::optional<std::string> message;
  std::optional<std::string> inFile;
  std::optional<std::string> outFile;
  Output output;
  output.style = style;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the flag's value and moves i past it, even if it looks like a
    // flag: in "-m -p" the message is "-p". False when the flag comes last.
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (arg == "-p" || arg == "--pretty") {
      output.pretty = true;
    } else if (arg == "-m" || arg == "--message") {
      if (!value(message)) return finish(fatal("flag needs an argument: " + arg));
    } else if (arg.starts_with("-m=") || arg.starts_with("--message=")) {
      // Cuts at the first equals sign, so "-m=a=b" gives "a=b"; "-m=" gives an empty message that
      // still counts as given.
      message = arg.substr(arg.find('=') + 1);
    } else if (arg == "-i" || arg == "--infile") {
      if (!value(inFile)) return finish(fatal("flag needs an argument: " + arg));
    } else if (arg == "-o" || arg == "--outfile") {
      if (!value(outFile)) return finish(fatal("flag needs an argument: " + arg));
    } else {
      return finish(fatal("flag provided but not defined: " + arg));
    }
  }
  if (message && inFile) return finish(fatal("specify -m or -i, but not both"));

  // Opened, and any old content truncated, before a request is handled, so a bad path fails before
  // the handler has done anything.
  int outFd = -1;
  if (outFile) {
    outFd = ::open(outFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) return finish(fatal("open " + *outFile + ": " + std::strerror(errno)));
    output.fd = outFd;
  }
  // Closes the output file on every return below; -1 means standard output is in use and stays
  // open.
  struct CloseOnExit {
    int fd;
    ~CloseOnExit() {
      if (fd >= 0) ::close(fd);
    }
  } closeOut{outFd};

  RequestStream stream;
  std::vector<std::string> requests;
  // Handles the collected requests in order and stops at the first Fatal. The list is emptied
  // afterwards so that no request is handled twice.
  auto drain = [&]() -> Outcome<void> {
    for (const std::string& request : requests) {
      if (auto handled = handleOne(request, handler, output); !handled) return handled;
    }
    requests.clear();
    return {};
  };
  // Whole requests are answered before a cut-off tail is reported, so the error reply comes after
  // theirs.
  auto atEnd = [&]() -> Outcome<void> {
    stream.finish(requests);
    if (auto drained = drain(); !drained) return drained;
    if (stream.incomplete()) {
      return settle(Fatal{"invalid JSON: expected more JSON in input", 2, Fatal::Kind::Envelope},
                    output);
    }
    return {};
  };

  if (message || inFile) {
    std::string text;
    if (message) {
      text = *message;
    } else {
      auto file = readFile(*inFile);
      if (!file) return finish(fatal(file.error().message));
      // Two layers: the outer result fails on a read error, the inner value is empty when there is
      // no such file.
      if (!*file) return finish(fatal("open " + *inFile + ": no such file or directory"));
      text = std::move(**file);
    }
    stream.feed(text, requests);
    if (auto drained = drain(); !drained) return finish(drained);
    return finish(atEnd());
  }

  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return finish(fatal(std::string("read: ") + std::strerror(errno)));
    }
    if (n == 0) break;
    stream.feed(std::string_view(buffer, static_cast<std::size_t>(n)), requests);
    // Drained after each read, not at the end, so a client that keeps its pipe open gets its
    // replies while it waits.
    if (auto drained = drain(); !drained) return finish(drained);
  }
  return finish(atEnd());
}

}  // namespace sim
