/*
 * Sends console lines to the sink kept in the process state, or to standard output while that sink
 * is empty.
 */
#include "platform/console.h"

#include <iostream>
#include <utility>

#include "platform/process_state.h"

namespace korvel {

void printLine(const std::string& line) {
    const ConsoleSink& sink = processState().consoleSink;
    if (sink) {
        sink(line);
        return;
    }
    std::cout << line << std::endl;
}

void setConsoleSink(ConsoleSink sink) { processState().consoleSink = std::move(sink); }

}  // namespace korvel
