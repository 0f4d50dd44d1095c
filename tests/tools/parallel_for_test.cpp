#include "tools/common/ParallelFor.h"

#include <gtest/gtest.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tonemill::tool {
namespace {

// The suite's name holds "Thread" so that the ThreadSanitizer stage runs it.

struct Split {
    size_t count;
    unsigned runs;
    std::vector<std::pair<size_t, size_t>> expected;  // in run order
};

// Every run must be under way before any may finish: a helper that ran its
// runs one after another would never get past the meeting point.
class MeetingPoint {
public:
    explicit MeetingPoint(size_t expected) : mExpected(expected) {}
    // Returns true once the expected number of threads has arrived; the last one finds the
    // condition already met and does not block. The 20-second limit turns a sequential helper into
    // a failed check instead of a hang. The count never goes back down, so each parallelFor call
    // needs a new object.
    bool arriveAndWait() {
        std::unique_lock<std::mutex> lock(mMutex);
        ++mArrived;
        mAllHere.notify_all();
        return mAllHere.wait_for(lock, std::chrono::seconds(20), [&] { return mArrived >= mExpected; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mAllHere;
    size_t mArrived = 0;
    const size_t mExpected;
};

TEST(ParallelForThreads, SplitsIntoConsecutiveRunsThatRunAtOnce) {
    const Split splits[] = {
        {10, 3, {{0, 3}, {3, 6}, {6, 10}}},
        {10, 1, {{0, 10}}},
        {3, 8, {{0, 1}, {1, 2}, {2, 3}}},  // no more runs than indices
        {5, 0, {{0, 5}}},                  // at least one run
        {0, 4, {{0, 0}}},                  // an empty input still gets its one (empty) run
    };
    for (const bool withWaiting : {false, true}) {
        for (const Split& split : splits) {
            SCOPED_TRACE(testing::Message() << split.count << " over " << split.runs << " runs"
                                            << (withWaiting ? ", with whileWaiting" : ""));
            std::mutex mutex;
            std::vector<std::pair<size_t, size_t>> seen;
            // Sized by the runs expected, not those asked for: 3 indices over 8 runs bring only 3
            // arrivals, and waiting for 8 would time out.
            MeetingPoint meeting(split.expected.size());
            std::atomic<bool> allMet{true};
            parallelFor(
                split.count, split.runs,
                [&](size_t first, size_t end) {
                    // The meeting comes before the lock: a run that waited while holding the mutex
                    // would keep the others from recording their ranges.
                    if (!meeting.arriveAndWait()) allMet = false;
                    std::lock_guard<std::mutex> lock(mutex);
                    seen.push_back({first, end});
                },
                withWaiting ? std::function<void()>([] {}) : std::function<void()>());
            // Runs may record themselves in any order, so sorting by first index makes the
            // comparison independent of timing.
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(seen, split.expected);
            EXPECT_TRUE(allMet) << "the runs did not run at once";
        }
    }
}

TEST(ParallelForThreads, RethrowsTheEarliestFailedRunAfterAllHaveEnded) {
    for (const bool withWaiting : {false, true}) {
        for (const size_t firstFailing : {size_t(0), size_t(1)}) {  // run 0 is the caller's without whileWaiting
            SCOPED_TRACE(testing::Message() << "first failing run " << firstFailing
                                            << (withWaiting ? ", with whileWaiting" : ""));
            std::atomic<size_t> finished{0};
            try {
                parallelFor(
                    4, 4,
                    [&](size_t first, size_t) {
                        // Four indices over four runs give each run one index, so first is also
                        // the run's number.
                        if (first == firstFailing) {
                            // Let the later failure happen first: order of time must not decide.
                            std::this_thread::sleep_for(std::chrono::milliseconds(30));
                            throw std::runtime_error("run " + std::to_string(first));
                        }
                        if (first == 2) throw std::logic_error("run 2");
                        // Outlasts the 30 ms failure, so a helper that rethrew without waiting for
                        // these runs would leave finished below 2.
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        ++finished;
                    },
                    withWaiting ? std::function<void()>([] {}) : std::function<void()>());
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                // The type tells the failures apart: run 2's logic_error is no runtime_error and
                // would land in the handler below.
                EXPECT_EQ(std::string(e.what()), "run " + std::to_string(firstFailing));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "rethrew " << e.what();
            }
            EXPECT_EQ(finished.load(), 2u) << "the runs that did not fail were not left to end";
        }
    }
}

TEST(ParallelForThreads, WhileWaitingRunsOnTheCallingThreadAndSeesTheEnd) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<size_t> done{0};
    size_t calls = 0;
    size_t lastSeen = 0;
    bool onCaller = true;
    parallelFor(
        8, 2,
        [&](size_t first, size_t end) {
            EXPECT_NE(std::this_thread::get_id(), caller);
            for (size_t i = first; i < end; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                ++done;
            }
        },
        [&] {
            ++calls;
            onCaller = onCaller && std::this_thread::get_id() == caller;
            lastSeen = done.load();
        });
    EXPECT_TRUE(onCaller);
    EXPECT_GE(calls, 2u);  // about 160 ms of work, polled every 100 ms
    EXPECT_EQ(lastSeen, 8u) << "the last call must come after the last run";
}

#if defined(__linux__)
// The default number of workers follows the cores the process may use
// (taskset, a cpuset), not the machine's.
TEST(ThreadCount, UsableCoresFollowTheAffinity) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usableCores(), unsigned(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    // On a thread of its own: the affinity is the calling thread's.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(usableCores(), 1u);
    }).join();
}
#endif

}  // namespace
}  // namespace tonemill::tool
