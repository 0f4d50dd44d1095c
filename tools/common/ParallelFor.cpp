#include "tools/common/ParallelFor.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tonemill::tool {

void parallelFor(size_t count, unsigned runs, const std::function<void(size_t first, size_t end)>& body,
                 const std::function<void()>& whileWaiting) {
    if (runs > count) runs = static_cast<unsigned>(count);
    if (runs == 0) runs = 1;
    std::vector<std::exception_ptr> failures(runs);
    std::mutex mutex;
    std::condition_variable ended;
    unsigned running = runs;
    auto run = [&](unsigned j) {
        try {
            body(count * j / runs, count * (j + 1) / runs);
        } catch (...) {
            failures[j] = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        ended.notify_all();
    };

    const unsigned firstOnThread = whileWaiting ? 0 : 1;
    std::vector<std::thread> threads;
    threads.reserve(runs - firstOnThread);
    // A run that gets no thread (no memory for its stack) goes on this one,
    // once every thread that could be started is: runs may wait for each
    // other (a decoder and its consumers), so none may run before them.
    std::vector<unsigned> withoutThread;
    std::exception_ptr noThread;
    for (unsigned j = firstOnThread; j < runs; ++j) {
        try {
            threads.emplace_back(run, j);
        } catch (const std::system_error&) {
            withoutThread.push_back(j);
            noThread = std::current_exception();
        }
    }
    // Runs that were promised threads of their own cannot all share one.
    if (whileWaiting && runs > 1 && threads.empty()) std::rethrow_exception(noThread);
    if (!whileWaiting) run(0);
    for (unsigned j : withoutThread) run(j);
    if (whileWaiting) {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            ended.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

void lowerThisThreadsPriority() {
#if defined(__linux__)
    // Linux keeps a nice value per thread: PRIO_PROCESS with a thread's id
    // sets that thread's alone. A failure leaves the priority as it was.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
#endif
}

unsigned usableCores() {
#if defined(__linux__)
    // The machine's count (hardware_concurrency) overstates a process held to
    // some cores by taskset, cgroups' cpusets or a container runtime.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace tonemill::tool
