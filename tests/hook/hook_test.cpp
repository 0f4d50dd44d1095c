/*
 * Checks that the default metadata hook can be created through its interface, accepts null and
 * real buffers, returns 0 and leaves both buffers unchanged.
 */
#include "hook/hdr10pMetaImplementation.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

TEST(DefaultHook, DoesNothingAndReportsZero) {
    std::unique_ptr<hdr10pMetaInterface> hook(hdr10pMetaInterface::createInstance());
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(hook->meta2meta(nullptr, 0, 0, nullptr, 0), 0);

    // The two buffers get different fill bytes, so a copy from input to output would show as well
    // as a stray write.
    std::array<unsigned char, 312> in, out;
    in.fill(0x11);
    out.fill(0x22);
    const auto inBefore = in, outBefore = out;
    EXPECT_EQ(hook->meta2meta(in.data(), 312, 4000, out.data(), 500), 0);
    EXPECT_EQ(in, inBefore);
    EXPECT_EQ(out, outBefore);
    hook->setLogLevel(5);
}

// Deleting through the interface runs the implementation's destructor.
TEST(DefaultHook, IsTheDefaultImplementation) {
    hdr10pMetaInterface* hook = hdr10pMetaInterface::createInstance();
    EXPECT_NE(dynamic_cast<hdr10pMetaImplementation*>(hook), nullptr);
    delete hook;
}

}  // namespace
