#pragma once

#include <functional>

namespace korvel {

// Runs `first` on the calling thread and `second` on a helper thread at the same time, or
// both one after the other on the calling thread when no helper can be had: the process
// never runs more helpers than the machine has cores beyond the caller's, however the calls
// nest, and a thread the system refuses costs nothing but the overlap. Returns once both are
// done; an exception from either is rethrown (the first's if both threw).
void runBoth(const std::function<void()>& first, const std::function<void()>& second);

}  // namespace korvel
