#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/preset/preset_test_support.h"
#include "tests/support/capture.h"
#include "tonemill/Hdr10Lut.h"

namespace tonemill::test {

// A fresh store, a temporary directory for the preset files a test writes,
// and the platform log captured from after the store's banner on.
class PresetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Every store loads the build-time preset when it is built; these
        // tests start from an empty store.
        if (std::string(TONEMILL_HDR10_PRESET_SETTING).size() != 0)
            GTEST_SKIP() << "stores start with the build-time preset in this build";
    }

    // Writes `text` to a new file and loads it into the store.
    bool loadText(const std::string& text) { return store.load(writeFile(text).c_str()); }
    bool loadJson(const Json::Value& document) { return loadText(toText(document)); }
    std::string writeFile(const std::string& text) {
        return dir.write("preset-" + std::to_string(mFiles++) + ".json", text);
    }

    TempDir dir;
    Hdr10Lut store;
    LogCapture log;

private:
    int mFiles = 0;
};

inline std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace tonemill::test
