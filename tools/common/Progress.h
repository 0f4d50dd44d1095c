#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace tonemill::tool {

// A one-line progress bar on standard error, redrawn at most ten times a
// second; silent when disabled.
class Progress {
public:
    Progress(bool enabled, std::string label, size_t total)
        : mEnabled(enabled && total > 0), mLabel(std::move(label)), mTotal(total) {}
    // A bar left unfinished (an error on the way) ends its line where it
    // stands: it does not claim the work done.
    ~Progress() {
        if (mDrawn) endLine();
    }

    // Whether some bar's line is on standard error without its end, for a
    // message that must start a line of its own.
    static bool lineOpen() { return openLines().load() > 0; }

    // Adds the rate since this call and the time left, "48.2 fps, 0:31
    // left", `unit` naming what is counted per second.
    void showRate(const char* unit) {
        mRateUnit = unit;
        mStart = std::chrono::steady_clock::now();
    }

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
            const double seconds = std::chrono::duration<double>(now - mStart).count();
            if (seconds > 0 && done > 0) {
                const double rate = double(done) / seconds;
                const long left = long(double(mTotal - done) / rate + 0.5);
                fprintf(stderr, " %.1f %s, %ld:%02ld left  ", rate, mRateUnit, left / 60, left % 60);
            }
        }
        fflush(stderr);
        if (!mDrawn) ++openLines();
        mDrawn = true;
    }
    // The work is done: the bar at its end, and its line ended.
    void finish() {
        if (mDrawn) {
            update(mTotal);
            endLine();
        }
        mEnabled = false;
    }

private:
    static std::atomic<int>& openLines() {
        static std::atomic<int> lines{0};
        return lines;
    }
    void endLine() {
        fputc('\n', stderr);
        mDrawn = false;
        mEnabled = false;
        --openLines();
    }

    bool mEnabled;
    std::string mLabel;
    size_t mTotal;
    bool mDrawn = false;
    std::chrono::steady_clock::time_point mLast{};
    const char* mRateUnit = nullptr;
    std::chrono::steady_clock::time_point mStart{};
};

}  // namespace tonemill::tool
