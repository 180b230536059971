/*
 * Runs work on a bounded number of extra threads and falls back to the calling thread when none
 * can be had. runBoth and BackgroundWork share one process-wide counter: a slot is taken before a
 * thread starts and given back after its join, or at once if the thread cannot start. Exceptions
 * cross threads as exception_ptr and are rethrown by whoever waits.
 */
#include "base/concurrency.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace korvel {

namespace {

std::atomic<int> g_helpersRunning{0};

int helperLimit() {
    // hardware_concurrency may return 0 for unknown; max turns that into 1, so the limit is 0 and
    // no helper starts. With 8 cores it is 7.
    static const int limit = std::max(1, static_cast<int>(std::thread::hardware_concurrency())) - 1;
    return limit;
}

bool takeHelperSlot() {
    int running = g_helpersRunning.load();
    while (running < helperLimit()) {
        // A failed exchange reloads running, so the limit is tested afresh before each retry.
        if (g_helpersRunning.compare_exchange_weak(running, running + 1)) return true;
    }
    return false;
}

}  // namespace

void runBoth(const std::function<void()>& first, const std::function<void()>& second) {
    std::thread helper;
    std::exception_ptr secondError;
    if (takeHelperSlot()) {
        try {
            helper = std::thread([&] {
                try {
                    second();
                } catch (...) {
                    secondError = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            --g_helpersRunning;
        }
    }
    std::exception_ptr firstError;
    try {
        first();
    } catch (...) {
        // Held until the helper is joined, because destroying a joinable std::thread terminates
        // the process.
        firstError = std::current_exception();
    }
    if (helper.joinable()) {
        helper.join();
        --g_helpersRunning;
    } else if (!firstError) {
        try {
            second();
        } catch (...) {
            secondError = std::current_exception();
        }
    }
    if (firstError) std::rethrow_exception(firstError);
    if (secondError) std::rethrow_exception(secondError);
}

BackgroundWork::BackgroundWork(std::function<void()> work) : m_work(std::move(work)) {
    if (!takeHelperSlot()) return;
    try {
        m_thread = std::thread([this] {
            try {
                m_work();
            } catch (...) {
                m_error = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        --g_helpersRunning;
    }
}

BackgroundWork::~BackgroundWork() {
    try {
        wait();
    } catch (...) {
    }
}

void BackgroundWork::wait() {
    if (m_done) return;
    // Set before the work runs, so a later wait() or the destructor neither repeats it nor
    // rethrows its error.
    m_done = true;
    if (m_thread.joinable()) {
        m_thread.join();
        --g_helpersRunning;
    } else {
        try {
            m_work();
        } catch (...) {
            m_error = std::current_exception();
        }
    }
    m_work = nullptr;
    if (m_error) std::rethrow_exception(m_error);
}

}  // namespace korvel
