/*
 * Checks that runBoth finishes both callables, passes on a failure from either and keeps nested
 * calls within the core count, and that BackgroundWork runs one callable beside its caller until
 * wait or the destructor. Atomics carry progress between threads, while plain results are read
 * after the joining call returns. Expectations of real overlap hold only above one core, so those
 * are guarded by the core count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/concurrency.h"

using namespace korvel;

TEST(RunBoth, RunsBothAndRethrowsEitherFailure) {
    int first = 0;
    int second = 0;
    runBoth([&] { first = 1; }, [&] { second = 2; });
    EXPECT_EQ(first + second, 3);

    EXPECT_THROW(runBoth([] { throw std::runtime_error("first"); }, [] {}), std::runtime_error);
    EXPECT_THROW(runBoth([] {}, [] { throw std::length_error("second"); }), std::length_error);
    // With both halves failing, the first one's exception wins. std::length_error derives from
    // logic_error, so it would slip past this handler and fail the test.
    try {
        runBoth([] { throw std::runtime_error("first"); }, [] { throw std::length_error("second"); });
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "first");
    }
}

TEST(RunBoth, NestedCallsNeverRunMoreThreadsThanCores) {
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> pieces{0};
    const auto work = [&] {
        const int now = ++running;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once now is stored or another thread
        // has recorded a peak at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Holds the piece open long enough for another thread's piece to overlap it and show in
        // the peak.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        ++pieces;
    };
    const auto nested = [&] { runBoth(work, work); };
    runBoth([&] { runBoth(nested, nested); }, [&] { runBoth(nested, nested); });
    // Two outer halves, two nested calls in each and two pieces per call: 2 * 2 * 2 = 8.
    EXPECT_EQ(pieces.load(), 8);
    EXPECT_LE(most.load(), cores);
    if (cores > 1) EXPECT_GE(most.load(), 2) << "the helper never ran alongside the caller";
}

TEST(BackgroundWork, RunsWhileTheCallerGoesOnAndCountsAsAHelper) {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    int result = 0;
    BackgroundWork work([&] {
        started = true;
        while (!release) std::this_thread::yield();
        result = 42;
    });
    if (cores > 1) {
        // The work runs now, on its own thread; while it does, it holds the one helper a
        // two-core machine has, so runBoth runs both halves on the caller.
        while (!started) std::this_thread::yield();
        std::thread::id first, second;
        runBoth([&] { first = std::this_thread::get_id(); }, [&] { second = std::this_thread::get_id(); });
        if (cores == 2) EXPECT_EQ(first, second);
    }
    // Must come before wait(): the work spins until release is set, so waiting first would never
    // return.
    release = true;
    work.wait();
    EXPECT_EQ(result, 42);
    work.wait();  // waiting again is harmless
}

TEST(BackgroundWork, WaitingRethrowsAndTheDestructorWaitsQuietly) {
    BackgroundWork failing([] { throw std::length_error("no room"); });
    EXPECT_THROW(failing.wait(), std::length_error);
    std::atomic<int> done{0};
    {
        BackgroundWork quiet([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++done;
            throw std::runtime_error("dropped");
        });
    }
    // A count of 1 right after the scope shows that the destructor waited for the work, and
    // reaching this line shows that it let no exception out.
    EXPECT_EQ(done.load(), 1);
}
