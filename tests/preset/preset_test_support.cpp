#include "tests/preset/preset_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/capture.h"

namespace tonemill::test {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tonemill-preset-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    mPath = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    const std::string file = mPath + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) abort();
    return file;
}

Json::Value lutEntry(const char* function, unsigned points, uint32_t tag) {
    Json::Value entry(Json::objectValue);
    entry["function"] = function;
    Json::Value x(Json::arrayValue);
    Json::Value y(Json::arrayValue);
    for (unsigned i = 0; i < points; ++i) {
        const bool first = i == 0;
        const bool last = i + 1 == points;
        x.append(first ? tag : last ? tag + 2 : i);
        y.append(first ? tag + 1 : last ? tag + 3 : i);
    }
    entry["x-values"] = x;
    entry["y-values"] = y;
    return entry;
}

Hdr10Lut::Words lutWords(unsigned points, uint32_t tag) {
    Hdr10Lut::Words words;
    for (unsigned i = 0; i < points; ++i)
        words.push_back(i == 0 ? tag : i + 1 == points ? tag + 2 : i);
    for (unsigned i = 0; i < points; ++i)
        words.push_back(i == 0 ? tag + 1 : i + 1 == points ? tag + 3 : i);
    return words;
}

Json::Value gamutEntry(const char* source, const char* target, int32_t first, int32_t last) {
    Json::Value entry(Json::objectValue);
    entry["source"] = source;
    entry["target"] = target;
    Json::Value values(Json::arrayValue);
    for (int i = 0; i < 9; ++i) values.append(i == 0 ? first : i == 8 ? last : i);
    entry["values"] = values;
    return entry;
}

std::string toText(const Json::Value& document) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, document);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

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

void expectStoreShape(Hdr10Lut& store) {
    for (unsigned t = 0; t < Hdr10Lut::kTransferCount; ++t) {
        SCOPED_TRACE("transfer " + std::to_string(t));
        const auto first = store.getEotf(transferDataspace(t), 0);
        if (first != store.eotfNotFound()) {
            const auto last = store.getEotf(transferDataspace(t), 0xffffffffu);
            uint32_t previous = 0;
            for (auto it = first;; ++it) {
                EXPECT_EQ(it->second.size(), 130u);
                EXPECT_GE(it->first, previous);
                previous = it->first;
                if (it == last) break;
            }
        }
        const auto firstRoot = store.getOetfRoot(transferDataspace(t), 0);
        if (firstRoot == store.oetfNotFound()) continue;
        const auto lastRoot = store.getOetfRoot(transferDataspace(t), 0xffffffffu);
        for (auto root = firstRoot;; ++root) {
            EXPECT_FALSE(root->second.empty());
            if (root != firstRoot) EXPECT_GT(root->first, std::prev(root)->first);
            const auto lastEntry = store.getOetf(root, 0xffffffffu);
            for (auto it = store.getOetf(root, 0);; ++it) {
                EXPECT_EQ(it->second.size(), 66u);
                if (it != root->second.begin()) EXPECT_LE(*std::prev(it), *it);
                if (it == lastEntry) break;
            }
            if (root == lastRoot) break;
        }
    }
}

}  // namespace tonemill::test
