// Loads the shipped libraries with dlopen() and resolves names as a host
// does; nothing of the libraries is linked in. The names are the real ones:
// the toolchain's nm lists them when the libraries are built (see
// CMakeLists.txt), so a name that a host would miss fails here.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
    void* symbol(const std::string& name) const { return mHandle ? dlsym(mHandle, name.c_str()) : nullptr; }

private:
    void* mHandle;
};

// The mangled names of SYMBOL_LISTS/<file>, one a line.
std::vector<std::string> readNames(const std::string& file) {
    std::ifstream in(std::string(SYMBOL_LISTS) + "/" + file);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

std::string demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 ? text.get() : name;
}

// The mangled name among `names` that reads `readable`, or "" when none does.
std::string mangledName(const std::vector<std::string>& names, const std::string& readable) {
    for (const std::string& name : names)
        if (demangled(name) == readable) return name;
    return "";
}

struct Plugin {
    const char* path;
    const char* name;      // lib<name>.exported, lib<name>.defined
    const char* internal;  // the start of names that must stay hidden
};

void PrintTo(const Plugin& plugin, std::ostream* out) { *out << "lib" << plugin.name; }

class HostLoading : public testing::TestWithParam<Plugin> {};

TEST_P(HostLoading, ResolvesEveryExportedName) {
    Library library(GetParam().path);
    ASSERT_NE(library.handle(), nullptr) << dlerror();
    const std::vector<std::string> exported = readNames(std::string("lib") + GetParam().name + ".exported");
    ASSERT_FALSE(exported.empty());
    for (const std::string& name : exported)
        EXPECT_NE(library.symbol(name), nullptr) << name << " (" << demangled(name) << ")";
}

TEST_P(HostLoading, HidesEveryOtherName) {
    Library library(GetParam().path);
    ASSERT_NE(library.handle(), nullptr) << dlerror();
    const std::vector<std::string> exported = readNames(std::string("lib") + GetParam().name + ".exported");
    int internalNames = 0;
    for (const std::string& name : readNames(std::string("lib") + GetParam().name + ".defined")) {
        if (std::find(exported.begin(), exported.end(), name) != exported.end()) continue;
        internalNames += demangled(name).rfind(GetParam().internal, 0) == 0;
        EXPECT_EQ(library.symbol(name), nullptr) << name << " (" << demangled(name) << ") is visible";
    }
    EXPECT_GT(internalNames, 0) << "no " << GetParam().internal << " among the definitions";
}

INSTANTIATE_TEST_SUITE_P(Plugins, HostLoading,
                         testing::Values(Plugin{TONEMILL_LIBRARY, "tonemill", "HDRMatrixWriter::configure("},
                                         Plugin{TONEHOOK_LIBRARY, "tonehook",
                                                "hdr10pMetaImplementation::~hdr10pMetaImplementation("}),
                         [](const testing::TestParamInfo<Plugin>& info) {
                             return std::string(info.param.name);
                         });

TEST(HostLoading, CreatesAWriterAndRunsAFrame) {
    Library library(TONEMILL_LIBRARY);
    ASSERT_NE(library.handle(), nullptr) << dlerror();
    const std::string factory =
        mangledName(readNames("libtonemill.exported"), "IDPUHdr10CommandWriter::createInstance()");
    ASSERT_FALSE(factory.empty());
    using Factory = IDPUHdr10CommandWriter* (*)();
    auto create = reinterpret_cast<Factory>(library.symbol(factory));
    ASSERT_NE(create, nullptr);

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
    const std::string factory =
        mangledName(readNames("libtonehook.exported"), "hdr10pMetaInterface::createInstance()");
    ASSERT_FALSE(factory.empty());
    using Factory = hdr10pMetaInterface* (*)();
    auto create = reinterpret_cast<Factory>(library.symbol(factory));
    ASSERT_NE(create, nullptr);
    hdr10pMetaInterface* hook = create();
    EXPECT_EQ(hook->meta2meta(nullptr, 0, 0, nullptr, 0), 0);
    delete hook;
}

}  // namespace
