/*
 * Checks the PQ luminance table with exact double comparison, so its entries must equal the
 * eight-decimal literals.
 */
#include "tonemill/dTable.h"

#include <gtest/gtest.h>

namespace {

TEST(DTable, HoldsPqLuminanceRoundedToEightDecimals) {
    struct Row {
        int index;
        double nits;
    } rows[] = {
        {0, 0.0},          {1, 0.00004042},        {2, 0.00013111},   {100, 0.3057737},
        {512, 92.69847027}, {1023, 10000.0},       {1024, 10093.84876124},
    };
    for (const Row& row : rows) EXPECT_EQ(dTable[row.index], row.nits) << "index " << row.index;
}

TEST(DTable, RisesStrictlyOverEveryCode) {
    // 1025 entries: index 1024 extends past the last 10-bit code, 1023.
    for (int i = 1; i < 1025; ++i) EXPECT_LT(dTable[i - 1], dTable[i]) << "index " << i;
}

}  // namespace
