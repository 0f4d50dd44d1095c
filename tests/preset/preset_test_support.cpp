/*
 * Builds the text a store should show and checks how its lists are filed. The line builders format
 * an expected line from the same tags and coefficients that made the entry, and showAll captures
 * the real lines to compare with them. The presence tests and the shape walk go through
 * PresetLists, whose pointers are null when a list has nothing to offer.
 */
#include "tests/preset/preset_test_support.h"

#include <gtest/gtest.h>

#include "preset/PresetLists.h"
#include "tests/support/capture.h"

namespace tonemill::test {

// The tag gives the first pair as (tag, tag + 1) and the last as (tag + 2, tag + 3), so key 1000
// and tag 10 end in "1000 nit, (10, 11) - (12, 13)". No mask is applied here, so tags must fit the
// shown widths.
std::string eotfLine(const char* transfer, uint32_t key, uint32_t tag) {
    return "showEotf(177)EOTF[" + std::string(transfer) +
           "]: " + std::to_string(static_cast<int32_t>(key)) + " nit, (" + std::to_string(tag) +
           ", " + std::to_string(tag + 1) + ") - (" + std::to_string(tag + 2) + ", " +
           std::to_string(tag + 3) + ")";
}

std::string oetfLine(const char* transfer, uint32_t rootKey, uint32_t key, uint32_t tag) {
    return "showOetf(195)OETF[" + std::string(transfer) +
           "]: " + std::to_string(static_cast<int32_t>(rootKey)) + " nit <- " +
           std::to_string(static_cast<int32_t>(key)) + " nit, (" + std::to_string(tag) + ", " +
           std::to_string(tag + 1) + ") - (" + std::to_string(tag + 2) + ", " +
           std::to_string(tag + 3) + ")";
}

std::string gamutLine(const char* source, const char* target, int32_t first, int32_t last) {
    return "showGM(211)GM[" + std::string(source) + " -> " + target + "]:(" +
           std::to_string(first) + ", " + std::to_string(last) + ")";
}

std::vector<std::string> showAll(Hdr10Lut& store) {
    return splitLines(captureStdout([&] {
        store.showEotf();
        store.showOetf();
        store.showGM();
    }));
}

bool hasEotf(const Hdr10Lut& store, uint32_t dataspace, uint32_t luminance) {
    return PresetLists::findEotf(store, dataspace, luminance) != nullptr;
}

bool hasOetfRoot(const Hdr10Lut& store, uint32_t dataspace, uint32_t luminance) {
    return PresetLists::findOetfRoot(store, dataspace, luminance) != nullptr;
}

void expectStoreShape(Hdr10Lut& store) {
    for (unsigned t = 0; t < Hdr10Lut::kTransferCount; ++t) {
        SCOPED_TRACE("transfer " + std::to_string(t));
        // The smallest and the largest key bound each sorted list.
        const Hdr10Lut::EotfEntry* first = PresetLists::findEotf(store, transferDataspace(t), 0);
        if (first != nullptr) {
            const Hdr10Lut::EotfEntry* last = PresetLists::findEotf(store, transferDataspace(t), 0xffffffffu);
            // Zero lets the first key pass whatever it is.
            uint32_t previous = 0;
            for (const Hdr10Lut::EotfEntry* it = first;; ++it) {
                EXPECT_EQ(it->second.size(), 130u);
                EXPECT_GE(it->first, previous);
                previous = it->first;
                // Tested after the checks, so the last entry is checked too and the pointer does
                // not step past it.
                if (it == last) break;
            }
        }
        const Hdr10Lut::OetfRoot* firstRoot = PresetLists::findOetfRoot(store, transferDataspace(t), 0);
        if (firstRoot == nullptr) continue;
        const Hdr10Lut::OetfRoot* lastRoot = PresetLists::findOetfRoot(store, transferDataspace(t), 0xffffffffu);
        for (const Hdr10Lut::OetfRoot* root = firstRoot;; ++root) {
            EXPECT_FALSE(root->second.empty());
            // Root keys must strictly rise, since equal keys share one root. Entries below may be
            // equal.
            if (root != firstRoot) EXPECT_GT(root->first, (root - 1)->first);
            const Hdr10Lut::OetfEntry* lastEntry = &PresetLists::findOetf(*root, 0xffffffffu);
            for (const Hdr10Lut::OetfEntry* it = &PresetLists::findOetf(*root, 0);; ++it) {
                EXPECT_EQ(it->second.size(), 66u);
                // Compares whole pairs, key first and then words, and skips the first entry, which
                // has no predecessor.
                if (it != root->second.data()) EXPECT_LE(*(it - 1), *it);
                if (it == lastEntry) break;
            }
            if (root == lastRoot) break;
        }
    }
}

}  // namespace tonemill::test
