#include "tests/writer/preset_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tonemill::test {

namespace {

std::string table(uint32_t tag, int count) {
    std::string values = "[";
    for (int i = 0; i < count; ++i) values += (i ? "," : "") + std::to_string(tag);
    return values + "]";
}

std::string lut(const char* function, uint32_t tag, int count, const std::string& keys) {
    return std::string("{\"function\":\"") + function + "\"," + keys + "\"x-values\":" +
           table(tag, count) + ",\"y-values\":" + table(tag, count) + "}";
}

}  // namespace

std::unique_ptr<Hdr10Lut> makeTestStore() {
    std::string coef = "[";
    for (int i = 0; i < 9; ++i) coef += (i ? "," : "") + std::to_string(kBt2020ToBt709[i]);
    coef += "]";
    const std::string document =
        "{\"eotf\":[" + lut("st2084-pq", kPqEotf4000, 65, "\"max_luminance\":4000,") + "," +
        lut("st2084-pq", kPqEotf1000, 65, "\"max_luminance\":1000,") + "," +
        lut("hlg", kHlgEotf, 65, "") + "],\"oetf\":[" +
        lut("srgb", kSrgbOetfRoot0, 33, "") + "," +
        lut("srgb", kSrgbOetfRoot500Key1000, 33, "\"product_peak\":500,\"max_luminance\":1000,") + "," +
        lut("srgb", kSrgbOetfRoot500Key4000, 33, "\"product_peak\":500,\"max_luminance\":4000,") +
        "],\"gamut_mapping\":[{\"source\":\"bt2020\",\"target\":\"bt709\",\"values\":" + coef + "}]}";

    char path[] = "/tmp/tonemill-writer-preset-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) abort();
    if (write(fd, document.data(), document.size()) != static_cast<ssize_t>(document.size())) abort();
    close(fd);
    auto store = std::make_unique<Hdr10Lut>();
    const bool loaded = store->load(path);
    unlink(path);
    if (!loaded) return nullptr;
    return store;
}

}  // namespace tonemill::test
