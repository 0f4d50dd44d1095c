#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

namespace tonemill::tool {

// A one-line progress bar on standard error, redrawn at most ten times a
// second; silent when disabled. With a `rateUnit` ("fps") it adds the rate
// since the start and the time left at that rate.
class Progress {
public:
    Progress(bool enabled, std::string label, size_t total, const char* rateUnit = nullptr)
        : mEnabled(enabled && total > 0), mLabel(std::move(label)), mTotal(total), mRateUnit(rateUnit) {}
    ~Progress() { finish(); }

    void update(size_t done) {
        if (!mEnabled) return;
        const auto now = std::chrono::steady_clock::now();
        if (done < mTotal && now - mLast < std::chrono::milliseconds(100)) return;
        mLast = now;
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(kWidth * done / mTotal);
        fprintf(stderr, "\r%-22s [%.*s%*s] %3d%% %zu/%zu", mLabel.c_str(), filled,
                "##############################", kWidth - filled, "", static_cast<int>(100 * done / mTotal),
                done, mTotal);
        if (mRateUnit != nullptr) {
            const double elapsed = std::chrono::duration<double>(now - mStart).count();
            const double rate = elapsed > 0.0 ? double(done) / elapsed : 0.0;
            if (rate > 0.0) {
                const long left = std::lround(double(mTotal - done) / rate);
                fprintf(stderr, "  %.1f %s, %ld:%02ld left ", rate, mRateUnit, left / 60, left % 60);
            }
        }
        fflush(stderr);
        mDrawn = true;
    }
    void finish() {
        if (mDrawn) {
            update(mTotal);
            fputc('\n', stderr);
            mDrawn = false;
        }
        mEnabled = false;
    }

private:
    bool mEnabled;
    std::string mLabel;
    size_t mTotal;
    bool mDrawn = false;
    const char* mRateUnit;
    std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point mLast{};
};

}  // namespace tonemill::tool
