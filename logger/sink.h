#pragma once
// What every sink of the logger is: something that writes log lines, in the order given.
#include <span>

#include "base/time_text.h"
#include "logger/log.h"

namespace logger {

// One line as a sink gets it: the message, past the level filter and with its control
// characters escaped, and when it was logged.
struct Line {
  Log logMsg;
  base::WallTime at;
};

class Sink {
 public:
  virtual ~Sink() = default;

  // Writes the lines in the order given and reports nothing back: a sink failure that logged
  // itself could loop for ever. Behind a SinkQueue only the queue's worker calls it, with every
  // line that waited together, so a sink may share work between them.
  virtual void write(std::span<const Line> lines) = 0;
};

}  // namespace logger
