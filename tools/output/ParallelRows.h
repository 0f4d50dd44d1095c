#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace tonemill::tool {

// Runs body(firstRow, endRow) over `rows` rows split into `jobs` bands, each
// on its own thread (the first on the calling thread). The first exception
// thrown by a band is rethrown here after all bands finish.
template <class Body>
void forEachRowBand(int rows, unsigned jobs, const Body& body) {
    const int bands = std::max(1, std::min<int>(rows, static_cast<int>(std::max(1u, jobs))));
    if (bands == 1) {
        body(0, rows);
        return;
    }
    std::vector<std::exception_ptr> failures(static_cast<size_t>(bands));
    std::vector<std::thread> threads;
    auto run = [&](int band) {
        try {
            body(int(int64_t(rows) * band / bands), int(int64_t(rows) * (band + 1) / bands));
        } catch (...) {
            failures[size_t(band)] = std::current_exception();
        }
    };
    for (int band = 1; band < bands; ++band) threads.emplace_back(run, band);
    run(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace tonemill::tool
