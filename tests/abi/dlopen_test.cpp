// Loads the shipped libraries with dlopen() and resolves the factories by
// their C++ names, as a host does; nothing of the libraries is linked in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tonemill/IDPUHdr10CommandWriter.h"
#include "tonemill/hdr10pMetaInterface.h"

namespace {

class Library {
public:
    explicit Library(const char* path) : mHandle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (mHandle) dlclose(mHandle);
    }
    void* handle() const { return mHandle; }
    void* symbol(const char* name) const { return mHandle ? dlsym(mHandle, name) : nullptr; }

private:
    void* mHandle;
};

TEST(HostLoading, CreatesAWriterAndRunsAFrame) {
    Library library(TONEMILL_LIBRARY);
    ASSERT_NE(library.handle(), nullptr) << dlerror();
    using Factory = IDPUHdr10CommandWriter* (*)();
    auto create = reinterpret_cast<Factory>(library.symbol("_ZN22IDPUHdr10CommandWriter14createInstanceEv"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(library.symbol("_ZN13HDRMatrixWriter9configureEjjjPj"), nullptr) << "internals stay hidden";

    IDPUHdr10CommandWriter* writer = create();
    ASSERT_NE(writer, nullptr);
    unsigned char record[312] = {};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(writer->setLayerOpaqueData(0, record, sizeof record));
    EXPECT_TRUE(writer->setLayerStaticMetadata(0, 0x1c00000, 0, 1000));
    hdrCoef* block = writer->getParams();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->tm_ctrl, 1u);
    delete writer;
}

TEST(HostLoading, CreatesTheDefaultHook) {
    Library library(TONEHOOK_LIBRARY);
    ASSERT_NE(library.handle(), nullptr) << dlerror();
    using Factory = hdr10pMetaInterface* (*)();
    auto create = reinterpret_cast<Factory>(library.symbol("_ZN19hdr10pMetaInterface14createInstanceEv"));
    ASSERT_NE(create, nullptr);
    hdr10pMetaInterface* hook = create();
    EXPECT_EQ(hook->meta2meta(nullptr, 0, 0, nullptr, 0), 0);
    delete hook;
}

}  // namespace
