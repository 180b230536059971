/*
 * Hands lines to an installed sink or, while none is set, to standard output, flushed after each
 * line.
 */
#include "viewer/console.h"

#include <iostream>
#include <utility>

namespace korvel {

namespace {

ConsoleSink& sink() {
    static ConsoleSink current;
    return current;
}

}  // namespace

void printLine(const std::string& line) {
    if (sink()) {
        sink()(line);
        return;
    }
    std::cout << line << std::endl;
}

void setConsoleSink(ConsoleSink newSink) { sink() = std::move(newSink); }

}  // namespace korvel
