#include "curve/HalvesCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tonemill::test {
namespace {

TEST(HalvesCache, EachEntryIsTakenOnce) {
    HalvesCache cache;
    const Span span = {0, 512, 1024};
    const int32_t values[2] = {7, -9};
    EXPECT_FALSE(cache.known(span));
    cache.keep({&span, 1}, values);
    EXPECT_TRUE(cache.known(span));

    int32_t taken[2] = {};
    ASSERT_TRUE(cache.take(span, taken));
    EXPECT_EQ(taken[0], 7);
    EXPECT_EQ(taken[1], -9);
    EXPECT_FALSE(cache.known(span));
    EXPECT_FALSE(cache.take(span, taken));
}

// Segments of one middle input hash alike: each must find its own values.
TEST(HalvesCache, SegmentsOfOneMiddleKeepTheirOwnValues) {
    HalvesCache cache;
    const std::vector<Span> spans = {{0, 4, 8}, {2, 4, 6}, {3, 4, 5}, {0, 4, 9}};
    const int32_t values[] = {10, 11, 20, 21, 30, 31, 40, 41};
    cache.keep(spans, values);
    EXPECT_FALSE(cache.known({1, 4, 7}));
    for (size_t i : {2u, 0u, 3u, 1u}) {
        int32_t taken[2] = {};
        ASSERT_TRUE(cache.take(spans[i], taken)) << i;
        EXPECT_EQ(taken[0], values[2 * i]) << i;
        EXPECT_EQ(taken[1], values[2 * i + 1]) << i;
    }
}

// Past its capacity the cache keeps nothing more, and taking an entry does
// not make room: its slot stays part of the probe chains.
TEST(HalvesCache, KeepsNoMoreThanItsCapacity) {
    HalvesCache cache;
    std::vector<Span> spans;
    std::vector<int32_t> values;
    for (int32_t i = 0; i <= HalvesCache::kCapacity; ++i) {
        spans.push_back({8 * i, 8 * i + 4, 8 * i + 8});
        values.push_back(i);
        values.push_back(-i);
    }
    cache.keep({spans.data(), spans.size() - 1}, values.data());
    int32_t taken[2] = {};
    ASSERT_TRUE(cache.take(spans[0], taken));
    cache.keep({&spans.back(), 1}, &values[values.size() - 2]);
    EXPECT_FALSE(cache.known(spans.back()));
    for (size_t i = 1; i + 1 < spans.size(); ++i) {
        ASSERT_TRUE(cache.take(spans[i], taken)) << i;
        EXPECT_EQ(taken[0], static_cast<int32_t>(i)) << i;
        EXPECT_EQ(taken[1], -static_cast<int32_t>(i)) << i;
    }
}

}  // namespace
}  // namespace tonemill::test
