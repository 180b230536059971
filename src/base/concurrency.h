#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace korvel {

// Runs `first` on the calling thread and `second` on a helper thread at the same time, or
// both one after the other on the calling thread when no helper can be had: the process
// never runs more helpers than the machine has cores beyond the caller's, however the calls
// nest, and a thread the system refuses costs nothing but the overlap. Returns once both are
// done; an exception from either is rethrown (the first's if both threw).
void runBoth(const std::function<void()>& first, const std::function<void()>& second);

// Work that goes on while its caller does other things: on a helper thread, which counts as
// one of runBoth's helpers until the work ends, when one can be had; otherwise on the thread
// that first waits for it. wait() returns once it is done and rethrows what it threw; the
// destructor waits too (and drops what it threw).
class BackgroundWork {
public:
    explicit BackgroundWork(std::function<void()> work);
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    void wait();

private:
    std::function<void()> m_work;
    std::thread m_thread;
    bool m_done = false;
    std::exception_ptr m_error;
};

}  // namespace korvel
