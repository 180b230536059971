#pragma once

#include <string>

#include "platform/process_state.h"

namespace korvel {

// The system's few console messages. Each is one line, ended with a line break and flushed.
// By default they go to the process's standard output; the Python module redirects them to
// sys.stdout so that they keep their order with Python's own output.
void printLine(const std::string& line);

void setConsoleSink(ConsoleSink sink);

}  // namespace korvel
