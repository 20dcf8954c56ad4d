/*
 * Splits arriving bytes into JSON values with a state machine that survives between chunks, so a
 * value may be cut at any byte. Call finish after the last chunk to release a pending scalar.
 */
#include "sim/keybase/request_stream.h"

namespace sim {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

void RequestStream::emit(std::vector<std::string>& out) {
  out.push_back(std::move(current_));
  current_.clear();
  inValue_ = inScalar_ = inString_ = escaped_ = false;
  depth_ = 0;
}

void RequestStream::feed(std::string_view chunk, std::vector<std::string>& out) {
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    char c = chunk[i];
    if (!inValue_) {
      if (isSpace(c)) continue;
      inValue_ = true;
      if (c == '{' || c == '[') {
        depth_ = 1;
      } else if (c == '"') {
        inString_ = true;  // a top-level string: complete at its closing quote
      } else {
        inScalar_ = true;
      }
      current_.push_back(c);
      continue;
    }
    if (inScalar_) {
      // In 12{"a":1} the brace ends 12 and is then read again as a new value. At i = 0 the
      // decrement wraps and the loop's increment restores 0.
      if (isSpace(c) || c == '{' || c == '[' || c == '"') {
        emit(out);
        --i;  // this byte starts the next value (or is whitespace)
        continue;
      }
      current_.push_back(c);
      continue;
    }
    current_.push_back(c);
    if (inString_) {
      // The byte after a backslash is taken as is, so \" does not close the string.
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
        if (depth_ == 0) emit(out);
      }
      continue;
    }
    if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      if (--depth_ == 0) emit(out);
    }
  }
}

void RequestStream::finish(std::vector<std::string>& out) {
  // An unfinished string or bracket stays pending, which incomplete() reports.
  if (inValue_ && inScalar_) emit(out);
}

}  // namespace sim
