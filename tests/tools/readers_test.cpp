#include <gtest/gtest.h>

#include <json/json.h>

#include <cstring>
#include <map>
#include <memory>

#include "tests/tools/tool_fixture.h"
#include "tools/common/InputError.h"
#include "tools/input/JsonStream.h"
#include "tools/input/MetadataInput.h"
#include "tools/input/St2094Payload.h"
#include "tools/common/ToneCurve.h"

namespace tonemill::tool {
namespace {

using test::testData;
using test::TempFolder;

// Expands the shared payloads into one record per picture, so that two inputs can be compared
// frame by frame even if they store their payloads differently.
std::vector<_OrvaneHdrDynamicInfo> recordsPerFrame(const MetadataInput& input) {
    std::vector<_OrvaneHdrDynamicInfo> records;
    for (int32_t p : input.frames) {
        // The braces zero the record's fields, so a picture without metadata gives the same record
        // whichever reader it came from.
        _OrvaneHdrDynamicInfo record{};
        // A frame index of -1 cast to size_t would become a huge position, hence the sign test
        // before the lookup.
        if (p >= 0) record = toRecord(input.payloads[size_t(p)]);
        records.push_back(record);
    }
    return records;
}

// Compares the whole memory of the record, reserved fields included, and not only the fields a
// test knows by name. A field that toRecord filled differently for equal metadata would show up
// here.
bool sameBytes(const _OrvaneHdrDynamicInfo& a, const _OrvaneHdrDynamicInfo& b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// The stream and the metadata file made from it describe the same frames.
TEST(SharedHdr10PlusData, HevcAndJsonReadersGiveIdenticalRecords) {
    const auto folder = testData();
    // Without the sample files the test fails rather than passing with nothing checked; ASSERT
    // also leaves the test before a path is built on an empty folder.
    ASSERT_FALSE(folder.empty()) << "test data missing: tests/data/hdr10plus";
    const std::pair<const char*, const char*> pairs[] = {
        {"single-frame.hevc", "single-frame-metadata.json"},
        {"dhdr10-opt.hevc", "metadata-dhdr10-opt.json"},
    };
    for (const auto& [stream, json] : pairs) {
        SCOPED_TRACE(stream);
        const MetadataInput fromStream = readMetadata((folder / stream).string());
        const MetadataInput fromJson = readMetadata((folder / json).string());
        // Checking both formats proves that two different readers produced the records, without
        // which their agreement would say little.
        EXPECT_EQ(fromStream.format, InputFormat::Hevc);
        EXPECT_EQ(fromJson.format, InputFormat::Json);
        const auto a = recordsPerFrame(fromStream);
        const auto b = recordsPerFrame(fromJson);
        // Must stop the test on a mismatch, because the loop below indexes b with positions
        // counted in a.
        ASSERT_EQ(a.size(), b.size());
        for (size_t f = 0; f < a.size(); ++f) EXPECT_TRUE(sameBytes(a[f], b[f])) << "frame " << f;
    }
}

// Pins decoded values of real streams to literal numbers. The comparison of two readers above
// would miss a mistake that both share; this test would not.
TEST(SharedHdr10PlusData, StreamsDecodeToTheirKnownFields) {
    const auto folder = testData();
    ASSERT_FALSE(folder.empty()) << "test data missing: tests/data/hdr10plus";

    const MetadataInput single = readMetadata((folder / "single-frame.hevc").string());
    ASSERT_EQ(single.frames.size(), 1u);
    const Hdr10PlusMetadata& m = single.payloads.at(0);
    EXPECT_EQ(m.application_version, 1);
    EXPECT_EQ(m.num_windows, 1);
    EXPECT_EQ(m.targeted_system_display_maximum_luminance, 400u);
    const WindowMetadata& w = m.windows.at(0);
    // The three values are copied out of the C array into a vector so that a failure prints both
    // lists.
    EXPECT_EQ(std::vector<uint32_t>(w.maxscl, w.maxscl + 3), (std::vector<uint32_t>{7768, 6589, 6912}));
    EXPECT_EQ(w.num_distribution_maxrgb_percentiles, 9);
    EXPECT_EQ(w.tone_mapping_flag, 1);
    EXPECT_EQ(w.knee_point_x, 164);
    EXPECT_EQ(w.knee_point_y, 240);
    EXPECT_EQ(w.num_bezier_curve_anchors, 9);

    // One SEI for two pictures: the second repeats it.
    const MetadataInput s55 = readMetadata((folder / "ToS-s55.h265").string());
    // Both pictures point at payload 0, so repeating metadata adds an index and no second payload.
    ASSERT_EQ(s55.frames, (std::vector<int32_t>{0, 0}));
    const _OrvaneHdrDynamicInfo r55 = toRecord(s55.payloads[0]);
    EXPECT_EQ(r55.num_maxrgb_percentiles, 10);
    const uint8_t percentages[10] = {1, 5, 10, 25, 50, 75, 90, 95, 98, 99};
    EXPECT_EQ(memcmp(r55.maxrgb_percentages, percentages, 10), 0);
    EXPECT_EQ(r55.num_bezier_curve_anchors, 3);
    EXPECT_EQ(r55.knee_point_x, 0);
    EXPECT_EQ(r55.knee_point_y, 0);
    EXPECT_EQ(r55.targeted_system_display_maximum_luminance, 350u);

    // Three scenes of three frames, each with its own curve.
    const MetadataInput s61 = readMetadata((folder / "ToS-s61.h265").string());
    ASSERT_EQ(s61.frames.size(), 9u);
    const auto records = recordsPerFrame(s61);
    for (size_t f = 0; f < 9; ++f) {
        EXPECT_EQ(records[f].tone_mapping_flag, 1);
        EXPECT_EQ(records[f].targeted_system_display_maximum_luminance, 400u);
        // Integer division finds the first frame of the scene: for f = 5, 5 / 3 * 3 is 3, so frame
        // 5 is compared with frame 3.
        EXPECT_EQ(sameBytes(records[f], records[f / 3 * 3]), true) << f;
    }
    // Neighbouring scenes have to differ, or a reader that repeated the first scene's metadata for
    // all nine frames would pass the loop above.
    EXPECT_FALSE(sameBytes(records[0], records[3]));
    EXPECT_FALSE(sameBytes(records[3], records[6]));

    // Metadata written only when it changes: 30 pictures, no curve.
    const MetadataInput opt = readMetadata((folder / "dhdr10-opt.hevc").string());
    ASSERT_EQ(opt.frames.size(), 30u);
    for (int32_t p : opt.frames) {
        // Stops before a negative index is cast to size_t and used on the next line.
        ASSERT_GE(p, 0);
        EXPECT_EQ(opt.payloads[size_t(p)].windows[0].tone_mapping_flag, 0);
        EXPECT_EQ(opt.payloads[size_t(p)].targeted_system_display_maximum_luminance, 0u);
    }
}

// Every decoded payload encodes back to bytes that decode to the same fields.
TEST(SharedHdr10PlusData, PayloadsSurviveEncodeAndDecode) {
    const auto folder = testData();
    ASSERT_FALSE(folder.empty()) << "test data missing: tests/data/hdr10plus";
    for (const char* name : {"single-frame.hevc", "dhdr10-opt.hevc", "ToS-s61.h265", "ToS-s55.h265"}) {
        // The loop is bound to a member of the returned temporary, which keeps the whole
        // MetadataInput alive until the loop ends. Putting a further call that returns a reference
        // after the member would lose that lifetime extension before C++23.
        for (const Hdr10PlusMetadata& m : readMetadata((folder / name).string()).payloads) {
            const std::vector<uint8_t> bytes = encodeHdr10PlusPayload(m);
            size_t used = 0;
            EXPECT_EQ(decodeHdr10PlusPayload(bytes.data(), bytes.size(), &used), m) << name;
            // Decoding must consume exactly what was encoded. Equal fields alone would not reveal
            // surplus bytes at the end or a wrong count, and the raw reader has to find where the
            // next payload begins.
            EXPECT_EQ(used, bytes.size());
        }
    }
}

// Covers one to three windows with no anchor, one, nine and the maximum of 15, and switches on
// both optional peak luminance tables, so that the conditional parts of the syntax are written and
// read back.
TEST(Hdr10PlusPayload, EveryPartOfTheSyntaxRoundTrips) {
    for (unsigned windows : {1u, 2u, 3u}) {
        for (unsigned anchors : {0u, 1u, 9u, 15u}) {
            Hdr10PlusMetadata m = test::sampleMetadata(anchors, windows);
            m.targeted_system_display_actual_peak_luminance_flag = 1;
            // Two sizes come first, then the values: 2 by 3 needs six of them, and the 1 by 1
            // table below needs one. The unequal sizes make a swap of rows and columns visible.
            m.targeted_system_display_actual_peak_luminance = {2, 3, {1, 2, 3, 4, 5, 15}};
            m.mastering_display_actual_peak_luminance_flag = 1;
            m.mastering_display_actual_peak_luminance = {1, 1, {9}};
            const std::vector<uint8_t> bytes = encodeHdr10PlusPayload(m);
            size_t used = 0;
            EXPECT_EQ(decodeHdr10PlusPayload(bytes.data(), bytes.size(), &used), m)
                << windows << " windows, " << anchors << " anchors";
            EXPECT_EQ(used, bytes.size());
        }
    }
}

// The record takes window 0 and nothing of the other windows; anchors only
// when the curve is present.
TEST(Hdr10PlusPayload, RecordCarriesWindowZero) {
    Hdr10PlusMetadata m = test::sampleMetadata(9, 3);
    // A value that window 0 does not have. If the record mixed in window 1, maxscl[0] would no
    // longer be 40000.
    m.windows[1].maxscl[0] = 99999;
    const _OrvaneHdrDynamicInfo r = toRecord(m);
    EXPECT_EQ(r.maxscl[0], 40000u);
    EXPECT_EQ(r.targeted_system_display_maximum_luminance, 1000u);
    EXPECT_EQ(r.num_maxrgb_percentiles, 10);
    EXPECT_EQ(r.maxrgb_percentiles[9], 9000u);
    EXPECT_EQ(r.knee_point_x, 1024);
    EXPECT_EQ(r.bezier_curve_anchors[8], 590);
    // Reserved bytes have to be zero for sameBytes to be a fair comparison, since it looks at them
    // too.
    for (uint8_t b : r.reserved_0) EXPECT_EQ(b, 0);

    // Only the flag changes; the window still holds its knee of 1024 and its nine anchors. The
    // zeros expected below therefore prove that toRecord goes by the flag and not by what the
    // fields contain.
    m.windows[0].tone_mapping_flag = 0;  // knee and anchors are not in the payload then
    const _OrvaneHdrDynamicInfo noCurve = toRecord(m);
    EXPECT_EQ(noCurve.tone_mapping_flag, 0);
    EXPECT_EQ(noCurve.knee_point_x, 0);
    EXPECT_EQ(noCurve.num_bezier_curve_anchors, 0);
}

// Pictures without an SEI repeat the last metadata; pictures before the
// first one have none. Zero-heavy payloads need emulation prevention.
TEST(HevcReader, RepeatsTheLastMetadataAndRemovesEmulationPrevention) {
    Hdr10PlusMetadata zeros = test::sampleMetadata(0);
    // A reference into zeros, so the edits below change the metadata that is encoded and later
    // compared.
    WindowMetadata& w = zeros.windows[0];
    memset(w.maxscl, 0, sizeof w.maxscl);
    memset(w.distribution_maxrgb_percentiles, 0, sizeof w.distribution_maxrgb_percentiles);
    w.average_maxrgb = 0;
    const std::vector<uint8_t> a = encodeHdr10PlusPayload(zeros);
    const std::vector<uint8_t> b = encodeHdr10PlusPayload(test::sampleMetadata(9));
    bool needsEscape = false;
    // Looks for two zero bytes followed by a byte of 0 to 3. HEVC does not allow that inside a NAL
    // unit, so a 3 is inserted: 00 00 01 is stored as 00 00 03 01 and must be restored when read.
    for (size_t i = 2; i < a.size(); ++i) needsEscape |= a[i - 2] == 0 && a[i - 1] == 0 && a[i] <= 3;
    // A check of the test's own input: if the payload had no such run of bytes, the reader could
    // skip the removal and the test would still pass.
    ASSERT_TRUE(needsEscape);

    TempFolder folder;
    // Each element is one picture, and empty braces mean a picture without an SEI. Payload a comes
    // with picture 1 and payload b with picture 4.
    test::writeFile(folder / "stream.hevc", test::annexBStream({{}, a, {}, {}, b, {}}));
    const MetadataInput input = readMetadata((folder / "stream.hevc").string());
    ASSERT_EQ(input.payloads.size(), 2u);
    EXPECT_EQ(input.payloads[0], zeros);
    EXPECT_EQ(input.payloads[1], test::sampleMetadata(9));
    // Picture 0 precedes all metadata and gets -1, pictures 1 to 3 use payload 0, and pictures 4
    // and 5 use payload 1.
    EXPECT_EQ(input.frames, (std::vector<int32_t>{-1, 0, 0, 0, 1, 1}));
}

// Packs three SEI messages into one NAL unit with the HDR10+ message last. The reader has to step
// over the first two by their sizes to reach it; stopping at the first unknown message would lose
// it.
TEST(HevcReader, SkipsOtherT35MessagesAndOtherSeiPayloads) {
    const std::vector<uint8_t> hdr10plus = encodeHdr10PlusPayload(test::sampleMetadata(3));
    // Starts with the same country code as HDR10+, 0xB5, but its provider code is 0x0031 and not
    // 0x003C. The country code alone is thus not enough to recognise a payload.
    const std::vector<uint8_t> captions = {0xB5, 0x00, 0x31, 0x47, 0x41, 0x39, 0x34, 0x03};
    // SEI sizes are coded as a run of 0xFF bytes plus a remainder. 300 is 255 + 45 and needs two
    // bytes, so a reader that took the size from a single byte would land in the wrong place.
    std::vector<uint8_t> rbsp = test::seiMessage(5, std::vector<uint8_t>(300, 0x42));  // unregistered user data
    // Drops the byte that closes the message so that another can follow in the same NAL unit. It
    // is done for the first two messages; the last one keeps its closing byte, which ends the
    // whole unit.
    rbsp.pop_back();
    std::vector<uint8_t> more = test::seiMessage(4, captions);
    more.pop_back();
    rbsp.insert(rbsp.end(), more.begin(), more.end());
    const std::vector<uint8_t> last = test::seiMessage(4, hdr10plus);
    rbsp.insert(rbsp.end(), last.begin(), last.end());
    std::vector<uint8_t> stream = test::nalUnit(39, rbsp);
    // Metadata needs a picture to belong to. NAL type 1 is a slice, and the set top bit of its
    // first byte marks the first slice of a picture, so the stream counts as one frame.
    const std::vector<uint8_t> slice = test::nalUnit(1, {0x80});
    stream.insert(stream.end(), slice.begin(), slice.end());

    TempFolder folder;
    test::writeFile(folder / "s.h265", stream);
    const MetadataInput input = readMetadata((folder / "s.h265").string());
    ASSERT_EQ(input.payloads.size(), 1u);
    EXPECT_EQ(input.payloads[0], test::sampleMetadata(3));
    EXPECT_EQ(input.frames, (std::vector<int32_t>{0}));
}

// Each row gives a name, the first bytes and the expected format. Known bytes win over the name,
// so a.json with a start code is Hevc; the extension, in upper or lower case, decides only if the
// bytes say nothing, as with a lone x or an empty file. If neither helps, the result is Auto.
TEST(InputFormat, ToldByContentThenByExtension) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        InputFormat format;
    } cases[] = {
        {"a.bin", {' ', '\n', '{', '}'}, InputFormat::Json},
        {"a.json", {0, 0, 0, 1, 0x40}, InputFormat::Hevc},
        {"a", {0, 0, 1, 0x40}, InputFormat::Hevc},
        {"a", {0xB5, 0x00, 0x3C, 0x00, 0x01, 0x04, 0x01}, InputFormat::Raw},
        {"a.JSON", {'x'}, InputFormat::Json},
        {"a.h265", {'x'}, InputFormat::Hevc},
        {"a.hevc", {}, InputFormat::Hevc},
        {"a.t35", {'x'}, InputFormat::Raw},
        {"a.txt", {'x'}, InputFormat::Auto},
        {"a.json", {0x1A, 0x45, 0xDF, 0xA3, 0x01}, InputFormat::Container},  // EBML
        {"a", {'D', 'K', 'I', 'F', 0, 0, 32, 0}, InputFormat::Container},
        {"a", {0, 0, 0, 0x20, 'f', 't', 'y', 'p'}, InputFormat::Container},
        {"a", {0x12, 0x00, 0x0A, 0x0B}, InputFormat::Av1},  // temporal delimiter
        {"film.MKV", {'x'}, InputFormat::Container},
        {"film.m2ts", {}, InputFormat::Container},
        {"clip.obu", {'x'}, InputFormat::Av1},
    };
    // Several rows share the name a, so after a failure the expected format is needed to tell
    // which row it was.
    for (const auto& c : cases) EXPECT_EQ(detectFormat(c.name, c.bytes), c.format) << c.name;
}

// Malformed input of every kind: an InputError naming the file, the frame and
// the field; never a crash.
TEST(HostileInput, ErrorsNameTheFileTheFrameAndTheField) {
    // The valid payload that most of the binary cases below are made from by changing, cutting or
    // joining bytes.
    const std::vector<uint8_t> good = encodeHdr10PlusPayload(test::sampleMetadata(9));
    // Returns a changed copy and leaves good as it was, so that cases do not affect each other.
    // at() throws on an index past the end, which exposes a wrong position in the table.
    auto withByte = [&](size_t index, uint8_t value) {
        std::vector<uint8_t> bytes = good;
        bytes.at(index) = value;
        return bytes;
    };
    // Takes its bytes by value and shortens the copy. A size larger than the input would pad with
    // zeros instead, so callers pass a smaller one.
    auto cut = [](std::vector<uint8_t> bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    auto concat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Puts the entry under test behind two valid ones. Errors must then name frame 2 and
    // SceneInfo[2], which a reader that reported the wrong index, or always the first, would not
    // do.
    auto json = [](const std::string& entry) {
        std::string one = R"({"LuminanceParameters":{"AverageRGB":1,"LuminanceDistributions":{"DistributionIndex":[1,50,99],"DistributionValues":[1,2,3]},"MaxScl":[1,2,3]},"NumberOfWindows":1,"TargetedSystemDisplayMaximumLuminance":400})";
        std::string text = R"({"SceneInfo":[)" + one + "," + one + "," + entry + "]}";
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    // Builds an entry from its luminance object and further members. rest is pasted in just before
    // the closing brace, so it has to be empty or start with a comma.
    auto entry = [](const std::string& lum, const std::string& rest) {
        return R"({"LuminanceParameters":)" + lum + R"(,"TargetedSystemDisplayMaximumLuminance":400)" + rest + "}";
    };
    // Valid statistics for the cases whose fault lies elsewhere, so that the error can only come
    // from the part passed as rest.
    const std::string lum = R"({"LuminanceDistributions":{"DistributionIndex":[1,99],"DistributionValues":[1,2]},"MaxScl":[1,2,3]})";
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };

    // A valid SEI cut short: the announced payload size runs past the NAL unit.
    std::vector<uint8_t> truncatedNal = test::nalUnit(39, test::seiMessage(4, good));
    // The cut takes bytes from the end and leaves the size field at the front as it was, so the
    // message announces more than is there. The case puts this unit behind one full picture, hence
    // frame 1.
    truncatedNal.resize(truncatedNal.size() - 20);
    // An SEI whose payload size fits but whose syntax ends early.
    const std::vector<uint8_t> shortPayload = test::annexBStream({good, cut(good, 12)});
    Hdr10PlusMetadata noWindows = test::sampleMetadata(2);
    std::vector<uint8_t> zeroWindows = encodeHdr10PlusPayload(noWindows);
    // The bits are cleared after encoding, so the faulty count is set in the finished bytes and
    // does not depend on what the encoder makes of zero windows.
    zeroWindows[7] &= 0x3F;  // num_windows is the top two bits after the 7-byte header
    Hdr10PlusMetadata badPercentage = test::sampleMetadata(2);
    // 120 still fits the seven bits that the syntax has for a percentage, so it survives encoding
    // and has to be refused by the range check on reading.
    badPercentage.windows[0].distribution_maxrgb_percentages[3] = 120;

    // Each row needs every one of its expected texts somewhere in the message. The frame number
    // counts pictures in a stream, payloads in a raw file and SceneInfo entries in JSON, from 0 in
    // each. File names matter as well: the empty JSON file has nothing but its extension to be
    // recognised by.
    const struct {
        const char* label;
        const char* file;
        std::vector<uint8_t> bytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"truncated NAL", "t.hevc", concat(test::annexBStream({good}), truncatedNal),
         {"frame 1", "sei_message[0].payloadSize", "truncated"}},
        {"payload ends early", "t.hevc", shortPayload, {"frame 1", "maxscl[0][", "ends inside"}},
        {"forbidden bit", "t.hevc", {0, 0, 1, 0xCE, 0x01, 0x00}, {"frame 0", "forbidden_zero_bit"}},
        {"NAL header cut", "t.hevc", {0, 0, 1, 0x4E}, {"frame 0", "nal_unit_header"}},
        {"no start code", "t.hevc", {1, 2, 3, 4}, {"no start code"}},
        {"no metadata", "t.hevc", test::annexBStream({{}, {}}), {"no HDR10+ metadata"}},
        {"no pictures", "t.hevc", test::nalUnit(39, test::seiMessage(4, good)), {"no picture"}},
        {"zero windows", "t.hevc", test::annexBStream({zeroWindows}), {"frame 0", "num_windows", "out of range"}},
        {"percentage above 100", "t.hevc", test::annexBStream({encodeHdr10PlusPayload(badPercentage)}),
         {"frame 0", "distribution_maxrgb_percentages[0][3]", "120"}},
        {"unknown version", "t.hevc", test::annexBStream({withByte(6, 7)}), {"frame 0", "application_version", "7"}},
        {"raw: wrong provider", "p.t35", withByte(2, 0x3D), {"frame 0", "itu_t_t35_terminal_provider_code", "0x003D"}},
        {"raw: second payload wrong", "p.t35", concat(good, withByte(0, 0xB4)), {"frame 1", "itu_t_t35_country_code"}},
        {"raw: application 5", "p.t35", withByte(5, 5), {"frame 0", "application_identifier"}},
        {"raw: truncated", "p.t35", cut(good, good.size() - 3), {"frame 0", "ends inside"}},
        {"raw: only zeros", "p.t35", std::vector<uint8_t>(8, 0), {"no HDR10+ payload"}},
        {"unknown format", "x.txt", text("hello"), {"cannot tell the input format"}},
        {"JSON syntax", "m.json", text(R"({"SceneInfo": [ {"a": 1,} ]})"), {"not valid JSON", "Line 1"}},
        {"JSON empty file", "m.json", {}, {"not valid JSON"}},
        {"JSON root array", "m.json", text("[1, 2]"), {"(document)", "must be an object"}},
        {"JSON no SceneInfo", "m.json", text(R"({"Scenes": []})"), {"SceneInfo", "is missing"}},
        {"JSON SceneInfo not array", "m.json", text(R"({"SceneInfo": {}})"), {"SceneInfo", "must be an array"}},
        {"JSON no frames", "m.json", text(R"({"SceneInfo": []})"), {"SceneInfo", "holds no frame"}},
        {"JSON entry not object", "m.json", json("7"), {"frame 2", "SceneInfo[2]", "must be an object"}},
        {"JSON missing statistics", "m.json", json(R"({"TargetedSystemDisplayMaximumLuminance":400})"),
         {"frame 2", "SceneInfo[2].LuminanceParameters", "is missing"}},
        {"JSON text for a number", "m.json",
         json(entry(R"({"LuminanceDistributions":{"DistributionIndex":[],"DistributionValues":[]},"MaxScl":["a",2,3]})", "")),
         {"frame 2", "SceneInfo[2].LuminanceParameters.MaxScl[0]", "must be an unsigned integer, found text"}},
        {"JSON fraction", "m.json",
         json(entry(R"({"LuminanceDistributions":{"DistributionIndex":[],"DistributionValues":[]},"MaxScl":[1.5,2,3]})", "")),
         {"frame 2", "MaxScl[0]", "a number with a fraction"}},
        {"JSON MaxScl count", "m.json",
         json(entry(R"({"LuminanceDistributions":{"DistributionIndex":[],"DistributionValues":[]},"MaxScl":[1,2]})", "")),
         {"frame 2", "MaxScl", "3 are needed"}},
        {"JSON MaxScl too large", "m.json",
         json(entry(R"({"LuminanceDistributions":{"DistributionIndex":[],"DistributionValues":[]},"MaxScl":[131072,2,3]})", "")),
         {"frame 2", "MaxScl[0]", "out of range"}},
        {"JSON 16 percentiles", "m.json",
         json(entry(R"({"LuminanceDistributions":{"DistributionIndex":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"DistributionValues":[]},"MaxScl":[1,2,3]})", "")),
         {"frame 2", "DistributionIndex", "at most 15"}},
        {"JSON unequal distribution", "m.json",
         json(entry(R"({"LuminanceDistributions":{"DistributionIndex":[1,99],"DistributionValues":[4]},"MaxScl":[1,2,3]})", "")),
         {"frame 2", "LuminanceDistributions", "DistributionIndex has 2 elements but DistributionValues has 1"}},
        {"JSON percentage 101", "m.json",
         json(entry(R"({"LuminanceDistributions":{"DistributionIndex":[101],"DistributionValues":[4]},"MaxScl":[1,2,3]})", "")),
         {"frame 2", "DistributionIndex[0]", "out of range"}},
        {"JSON negative knee", "m.json",
         json(entry(lum, R"(,"BezierCurveData":{"Anchors":[1],"KneePointX":-4,"KneePointY":0})")),
         {"frame 2", "SceneInfo[2].BezierCurveData.KneePointX", "negative"}},
        {"JSON knee too large", "m.json",
         json(entry(lum, R"(,"BezierCurveData":{"Anchors":[1],"KneePointX":4096,"KneePointY":0})")),
         {"frame 2", "KneePointX", "out of range (0 to 4095)"}},
        {"JSON anchor too large", "m.json",
         json(entry(lum, R"(,"BezierCurveData":{"Anchors":[1,1024],"KneePointX":0,"KneePointY":0})")),
         {"frame 2", "Anchors[1]", "out of range (0 to 1023)"}},
        {"JSON 16 anchors", "m.json",
         json(entry(lum, R"(,"BezierCurveData":{"Anchors":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1],"KneePointX":0,"KneePointY":0})")),
         {"frame 2", "Anchors", "at most 15"}},
        {"JSON curve not object", "m.json", json(entry(lum, R"(,"BezierCurveData":[])")),
         {"frame 2", "BezierCurveData", "must be an object"}},
        {"JSON zero windows", "m.json", json(entry(lum, R"(,"NumberOfWindows":0)")),
         {"frame 2", "NumberOfWindows", "out of range"}},
        {"JSON targeted as text", "m.json",
         json(R"({"LuminanceParameters":)" + lum + R"(,"TargetedSystemDisplayMaximumLuminance":"400"})"),
         {"frame 2", "TargetedSystemDisplayMaximumLuminance", "found text"}},
        {"JSON duplicate key", "m.json", text(R"({"SceneInfo": [], "SceneInfo": []})"), {"not valid JSON"}},
    };
    // Every case gets a folder of its own, so no file is left over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        const std::string path = (folder / c.file).string();
        test::writeFile(path, c.bytes);
        try {
            readMetadata(path);
            // Reached only if the read succeeds. An exception of another type is not caught here
            // and fails the test through GoogleTest, so the type of the error is checked too.
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            const std::string message = e.what();
            // rfind with position 0 can match only at the start, so the message has to begin with
            // the path and not merely contain it.
            EXPECT_EQ(message.rfind(path, 0), 0u) << message;
            for (const std::string& part : c.expected) EXPECT_NE(message.find(part), std::string::npos) << message;
        }
    }
}

// Long files are parsed entry by entry on several threads; the first bad
// entry is still the one named, and a syntax error keeps its line number.
TEST(HostileInput, LongJsonFilesNameTheFirstBadEntry) {
    const std::string good =
        R"({"LuminanceParameters":{"LuminanceDistributions":{"DistributionIndex":[99],"DistributionValues":[5]},"MaxScl":[1,2,3]},"TargetedSystemDisplayMaximumLuminance":0})";
    const std::string badField =
        R"({"LuminanceParameters":{"LuminanceDistributions":{"DistributionIndex":[99],"DistributionValues":[5]},"MaxScl":[1,2,-3]},"TargetedSystemDisplayMaximumLuminance":0})";
    auto document = [&](const std::map<size_t, std::string>& replaced) {
        std::string text = "{\n\"SceneInfo\": [\n";
        for (size_t i = 0; i < 3000; ++i) {
            const auto it = replaced.find(i);
            text += (i ? ",\n" : "") + (it == replaced.end() ? good : it->second);
        }
        return text + "\n]\n}\n";
    };
    TempFolder folder;
    const std::string path = (folder / "long.json").string();

    test::writeFile(path, document({}));
    EXPECT_EQ(readMetadata(path).frames.size(), 3000u);

    test::writeFile(path, document({{2900, badField}, {2301, badField}}));
    try {
        readMetadata(path);
        ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  path + ": frame 2301: SceneInfo[2301].LuminanceParameters.MaxScl[2]: -3 is negative");
    }

    test::writeFile(path, document({{2900, badField}, {2400, "{\"LuminanceParameters\": }"}}));
    try {
        readMetadata(path);
        ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("not valid JSON: Line 2403, Column 25: Syntax error"), std::string::npos) << e.what();
    }
}

// The JSON reader throws on nesting beyond its stack limit; that is a syntax
// error of the file, on the whole-document path and on the per-entry path.
TEST(HostileInput, DeepNestingIsASyntaxError) {
    TempFolder folder;
    const std::string path = (folder / "deep.json").string();
    // 1200 levels are more than the 1000 that jsoncpp allows by default. The brackets are
    // balanced, so depth is the only thing wrong with the text.
    const std::string deep = std::string(1200, '[') + std::string(1200, ']');
    // The bare array has no SceneInfo and takes the whole-document path; the second text carries
    // the same array as an entry. Both have to end in the same message.
    for (const std::string& text : {deep, R"({"SceneInfo":[)" + deep + "]}"}) {
        test::writeFile(path, text);
        try {
            readMetadata(path);
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), path + ": not valid JSON: Exceeded stackLimit in readValue().");
        }
    }
}

// What a parse of the whole document by jsoncpp says of it, in the reader's words.
std::string wholeDocumentError(const std::string& path, const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return "(parses)";
    } catch (const Json::Exception& e) {
        errors = e.what();
    }
    return path + ": not valid JSON: " + jsonErrorLine(errors);
}

// JSON is read a megabyte at a time. A string, an escape, a number, a line
// end or deep nesting cut by a window's edge reads as in one piece, and a
// fault there gets the message a parse of the whole document gives.
TEST(JsonReader, ValuesAcrossWindowEdgesReadAsInOnePiece) {
    const std::string entry =
        R"({"LuminanceParameters":{"LuminanceDistributions":{"DistributionIndex":[99],"DistributionValues":[5]},"MaxScl":[1,2,3]},"TargetedSystemDisplayMaximumLuminance":0})";
    // An entry left open inside MaxScl. Head, token and tail together make one entry, with the
    // token ending up as MaxScl[2].
    const std::string entryHead =
        R"({"LuminanceParameters":{"LuminanceDistributions":{"DistributionIndex":[99],"DistributionValues":[5]},"MaxScl":[1,2,)";
    const std::string entryTail = R"(]},"TargetedSystemDisplayMaximumLuminance":0})";
    // 1048576 bytes, the place in the file where one window ends and the next begins.
    constexpr size_t kEdge = size_t(1) << 20;
    // The token is the text to be cut, and split says how many of its bytes lie before the edge.
    // Rows with frames above 0 have to read well, the others have to fail. The two nesting rows
    // sit on either side of the limit: 1000 arrays inside the root object make 1001 levels and are
    // refused, 999 make 1000 and pass.
    const struct {
        const char* label;
        std::string before, token;
        size_t split;  // bytes of `token` before the edge
        std::string after;
        size_t frames;  // 0: a fault
    } cases[] = {
        {"number in an entry", R"("SceneInfo":[)" + entry + "," + entryHead, "12345", 2, entryTail + "]}", 2},
        {"escaped quote in a skipped member", R"("Note":"ab)", R"(\")", 1, R"(cd","SceneInfo":[)" + entry + "]}", 1},
        {"unicode escape in a key", R"("SceneInfo":[)" + entry + R"(],"k)", R"(\u00e9)", 3, R"(":1})", 1},
        {"bad escape in a skipped member", R"("Note":"ab)", R"(\x)", 1, R"(cd","SceneInfo":[)" + entry + "]}", 0},
        {"bad number in an entry", R"("SceneInfo":[)" + entry + "," + entryHead, "3e", 1, entryTail + "]}", 0},
        {"string cut by the file's end", R"("SceneInfo":[)" + entry + R"(],"Note":)", R"("abc)", 2, "", 0},
        {"entries without a comma", R"("SceneInfo":[)" + entry, entry, 1, "]}", 0},
        {"line end before a fault", R"("Note":1)", "\r\n", 1, R"("x":2,"SceneInfo":[)" + entry + "]}", 0},
        {"nesting too deep in a skipped member", R"("Deep":)", std::string(1000, '[') + std::string(1000, ']'), 600,
         R"(,"SceneInfo":[)" + entry + "]}", 0},
        {"nesting at the limit in a skipped member", R"("Deep":)", std::string(999, '[') + std::string(999, ']'), 600,
         R"(,"SceneInfo":[)" + entry + "]}", 1},
    };
    TempFolder folder;
    const std::string path = (folder / "edge.json").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string head = R"({"Pad":")", padEnd = R"(",)";
        // Fills the Pad string so that the token starts at kEdge - split. For 12345 with a split
        // of 2 that is byte 1048574: the first window ends with 12 and the second begins with 345.
        // Anything added to the text before the token has to be subtracted here.
        const size_t pad = kEdge - c.split - head.size() - padEnd.size() - c.before.size();
        const std::string text = head + std::string(pad, 'x') + padEnd + c.before + c.token + c.after;
        // Confirms that the token really lies across the edge. With a wrong pad length the cases
        // would still read, but would test nothing about windows.
        ASSERT_EQ(text.compare(kEdge - c.split, c.token.size(), c.token), 0);
        test::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
        if (c.frames > 0) {
            const MetadataInput input = readMetadata(path);
            EXPECT_EQ(input.frames.size(), c.frames);
            // Counting frames would not notice a number that was split in two, so the value is
            // checked: it has to be 12345 and not 12 or 345.
            if (c.token == "12345") EXPECT_EQ(input.payloads[1].windows[0].maxscl[2], 12345u);
            continue;
        }
        try {
            readMetadata(path);
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            // The expected text comes from parsing the same document in one piece, so line and
            // column have to be right even though the reader saw it in parts.
            EXPECT_EQ(std::string(e.what()), wholeDocumentError(path, text));
        }
    }
}

// Equal entries share one decoded payload but keep their own numbers, so
// that every frame still shows "payload N (first at SceneInfo[N])".
TEST(JsonReader, EqualEntriesShareOnePayloadAndKeepTheirNumbers) {
    // Entries differ only in their last MaxScl value, so equal arguments give identical text.
    auto entry = [](int maxScl) {
        return R"({"LuminanceParameters":{"LuminanceDistributions":{"DistributionIndex":[99],"DistributionValues":[5]},"MaxScl":[1,2,)" +
               std::to_string(maxScl) + R"(]},"TargetedSystemDisplayMaximumLuminance":0})";
    };
    std::string text = R"({"SceneInfo":[)";
    // Every third entry has 7 and the others 3, which makes 3000 entries with two different
    // contents.
    for (int i = 0; i < 3000; ++i) text += (i ? "," : "") + entry(i % 3 == 2 ? 7 : 3);
    text += "]}";
    // Reads from memory; the name m.json is just passed along and no such file is written.
    const MetadataInput input = readJsonMetadata("m.json", std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(input.frames.size(), 3000u);
    // The size counts entries and distinct() counts the different contents, 3000 against 2. Code
    // that wants to visit each content once has to use distinct().
    EXPECT_EQ(input.payloads.size(), 3000u);
    EXPECT_EQ(input.payloads.distinct().size(), 2u);
    EXPECT_EQ(input.frames[2999], 2999);
    EXPECT_EQ(input.payloads.origin(2999), "SceneInfo[2999]");
    // 2999 leaves a remainder of 2 when divided by 3 and so has 7, while 2998 leaves 1 and has 3.
    // Sharing has not mixed the two up.
    EXPECT_EQ(input.payloads[2999].windows[0].maxscl[2], 7u);
    EXPECT_EQ(input.payloads[2998].windows[0].maxscl[2], 3u);
}

// An entry, or any single value, far beyond what the format needs is
// refused before it is held.
TEST(JsonReader, OverlongValuesAreRefused) {
    const std::string entry =
        R"({"LuminanceParameters":{"LuminanceDistributions":{"DistributionIndex":[99],"DistributionValues":[5]},"MaxScl":[1,2,3]},"TargetedSystemDisplayMaximumLuminance":0})";
    // Two numbers of 600000 digits each. Neither passes the limit alone, but together they make
    // the entry about 1.2 million bytes long, so it is the length of the entry that is refused.
    const std::string longArray = "[" + std::string(600000, '1') + "," + std::string(600000, '2') + "]";
    // The first case exceeds the limit as an entry and is named by frame and index. The second is
    // a string outside SceneInfo that has no frame, so it is named by position: {"Note": takes up
    // bytes 0 to 7 and the value starts at byte 8.
    const struct {
        const char* label;
        std::string text;
        std::string expected;
    } cases[] = {
        {"entry", R"({"SceneInfo":[)" + entry + R"(,{"Extra":)" + longArray + "}]}",
         ": frame 1: SceneInfo[1]: is longer than 1 MB"},
        {"string", R"({"Note":")" + std::string(1200000, 'a') + R"(","SceneInfo":[)" + entry + "]}",
         ": the JSON value at byte 8 is longer than 1 MB"},
    };
    TempFolder folder;
    const std::string path = (folder / "long.json").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::writeFile(path, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        try {
            readMetadata(path);
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(path + c.expected), std::string::npos) << e.what();
        }
    }
    // A skipped member as long as the entries are many is no single value.
    std::string summary = R"({"SceneInfo":[)" + entry + R"(],"SceneFirstFrameIndex":[)";
    // The list comes to about 2.7 million bytes, well over the limit, but none of its numbers has
    // more than six digits. It has to be accepted, since the limit applies to single values and
    // entries.
    for (int i = 0; i < 400000; ++i) summary += (i ? "," : "") + std::to_string(i);
    summary += "]}";
    test::writeFile(path, std::vector<uint8_t>(summary.begin(), summary.end()));
    EXPECT_EQ(readMetadata(path).frames.size(), 1u);
}

// Raw payloads are read a window at a time: payloads across the windows'
// edges, long zero padding and a cut payload past the first megabyte keep
// their file offsets, and the file and the bytes in memory read alike.
TEST(RawReader, ReadsAcrossChunksWithTheFileOffsets) {
    TempFolder folder;
    const std::vector<uint8_t> a = encodeHdr10PlusPayload(test::sampleMetadata(9));
    // A second payload with other contents and an extra window, so the reader can tell the two
    // apart and has to find a different end for each.
    const std::vector<uint8_t> b = encodeHdr10PlusPayload(test::sampleMetadata(4, 2));
    std::vector<uint8_t> bytes = a;
    bytes.resize(bytes.size() + 200000, 0);  // padding longer than a window
    // The offset of the first b, right after the first payload and its padding. It is kept because
    // the reader is expected to report it as the origin of payload 1.
    const size_t bAt = bytes.size();
    // Starts at 1 because the first a is already in the buffer.
    size_t frames = 1;
    while (bytes.size() < 3 * (1u << 20)) {
        // The remainder of frames by 3 picks the next payload: b for 1 and 2, a for 3, giving a b
        // b a b b and so on. The index expected for the last frame below follows the same rule.
        const auto& next = frames % 3 ? b : a;
        bytes.insert(bytes.end(), next.begin(), next.end());
        ++frames;
    }
    const std::string path = (folder / "long.t35").string();
    test::writeFile(path, bytes);
    // Runs the same checks on the file, read in windows, and on the bytes in memory, so a
    // difference between the two ways would show.
    for (const MetadataInput& input : {readMetadata(path), readRawMetadata(path, bytes)}) {
        ASSERT_EQ(input.frames.size(), frames);
        // Equal raw payloads are stored once, so the thousands of frames refer to just two
        // payloads. This differs from JSON, where size() counts each entry.
        ASSERT_EQ(input.payloads.size(), 2u);
        EXPECT_EQ(input.payloads.origin(1), "payload at byte " + std::to_string(bAt));
        EXPECT_EQ(input.frames[frames - 1], (frames - 1) % 3 ? 1 : 0);
    }
    // A payload cut short at the end names its offset in the file.
    const size_t cutAt = bytes.size();
    // The first 20 bytes of a are a correct beginning without an end, so the fault is noticed only
    // when the data runs out.
    bytes.insert(bytes.end(), a.begin(), a.begin() + 20);
    test::writeFile(path, bytes);
    try {
        readMetadata(path);
        FAIL() << "a cut payload was read";
    } catch (const InputError& e) {
        // Frames count from 0, so the cut payload, which follows the complete ones, has the number
        // frames itself.
        const std::string where = ": frame " + std::to_string(frames) + ": ";
        EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("(payload at byte " + std::to_string(cutAt) + ")"), std::string::npos) << e.what();
    }
}

// Failing to open or read the input has to arrive as the same exception type as bad contents, so
// that a caller can handle both in one place.
TEST(HostileInput, UnreadableFileIsAnInputError) {
    TempFolder folder;
    EXPECT_THROW(readMetadata((folder / "absent.json").string()), InputError);
    EXPECT_THROW(readMetadata(folder.path().string()), InputError);  // a folder
}

// The table from the library's documented example: x runs by powers of two
// near black, the last entry is the last step, y the gain with 1048575 = 1.
TEST(ToneTable, LastEntryIsTheStepToFullInput) {
    // Entries 0 to 31 are positions and the last is a distance from the one before: 100663296 +
    // 33554432 = 134217728, which is full input or 1.0. Entry 31 is therefore at 100663296 /
    // 134217728 = 0.75.
    const uint32_t x[33] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768,
                            65536, 131072, 262144, 524288, 1048576, 2097152, 4194304, 8388608, 12582912,
                            16777216, 25165824, 33554432, 50331648, 67108864, 100663296, 33554432};
    // The last gain is a step too, a negative one held in an unsigned number: 4294734614 -
    // 4294967296 = -232682, and 1281257 - 232682 = 1048575, a gain of exactly 1. The sum has to
    // wrap at 32 bits or be taken as signed.
    const uint32_t y[33] = {0, 4079500, 4079500, 4079500, 4079498, 4079497, 4079495, 4079491, 4079483,
                            4079466, 4079432, 4079364, 4079229, 4078959, 4078418, 4077338, 4075180, 4070869,
                            4062275, 4045192, 4011450, 3945627, 3820372, 3593514, 3220658, 2933287, 2709712,
                            2390760, 2172599, 1864654, 1626509, 1281257, 4294734614u};
    const std::vector<TablePoint> table = decodeToneTable(x, y);
    ASSERT_EQ(table.size(), 33u);
    EXPECT_DOUBLE_EQ(table[32].x, 1.0);
    EXPECT_DOUBLE_EQ(table[32].gain, 1.0);
    EXPECT_DOUBLE_EQ(table[31].x, 0.75);
    EXPECT_NEAR(table[1].gain, 4079500 / 1048575.0, 1e-12);
    EXPECT_DOUBLE_EQ(tableOutput(table, 1.0), 1.0);
    // 0.875 lies halfway between the last two points, so the gain is the mean of about 1.2219 and
    // 1, roughly 1.111. Interpolation is of the gain and not of the output.
    EXPECT_NEAR(tableGain(table, 0.875), (1281257 / 1048575.0 + 1.0) / 2, 1e-12);
}

TEST(ToneCurve, KneeLineBelowAndBezierAbove) {
    // Anchors on the straight line make the Bezier part linear (degree elevation).
    ToneCurve line{0.0, 0.0, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}};
    // With the knee at the origin there is no straight part, and the Bezier part has to cover the
    // whole range, both ends included.
    for (double x : {0.0, 0.01, 0.3, 0.77, 1.0}) EXPECT_NEAR(evaluate(line, x), x, 1e-12);
    ToneCurve knee{0.25, 0.5, {0.5}};
    // Below the knee the curve is a line from the origin to (0.25, 0.5), so half the knee's input
    // gives half its output: 0.125 * 0.5 / 0.25 = 0.25.
    EXPECT_DOUBLE_EQ(evaluate(knee, 0.125), 0.25);                      // slope 2 below the knee
    // The input 0.625 is halfway from the knee to 1. B is 0.25 + 0.25 = 0.5 there, and scaled to
    // the range above the knee the output is 0.5 + 0.5 * 0.5 = 0.75.
    EXPECT_NEAR(evaluate(knee, 0.25 + 0.75 * 0.5), 0.5 + 0.5 * 0.5, 1e-12);  // t = 0.5: B = 2t(1-t)/2 + t^2
    EXPECT_DOUBLE_EQ(evaluate(knee, 1.0), 1.0);
    // The table of the curve itself deviates by nothing at its points.
    std::vector<TablePoint> exact;
    // A table holds gains, so each output is divided by its input. Counting starts at 1 because
    // that division has no value at input 0.
    for (int i = 1; i <= 64; ++i) exact.push_back({i / 64.0, evaluate(line, i / 64.0) / (i / 64.0)});
    EXPECT_LT(tableDeviation(line, exact).largest, 1e-12);
}

// The largest deviation is the maximum itself, not the nearest sample's: on
// the line y = x, a segment from input 0.1 (gain 1 + k) to 1 (gain 1) strays
// by k (0.1 + 0.9 f)(1 − f), largest at f = 4/9 (input 0.5, between two
// samples), k · 5/18. A distance of the caller's is maximised the same way,
// and the figure is exact even where the samples are estimated.
TEST(ToneCurve, DeviationFindsTheMaximumBetweenSamples) {
    // One anchor at 0.5 with the knee at the origin gives 2t(1-t) * 0.5 + t^2 = t, the line y = x,
    // so the maximum can be worked out by hand.
    const ToneCurve line{0.0, 0.0, {0.5}};
    const double k = 0.01;
    const std::vector<TablePoint> table = {{0.1, 1.0 + k}, {1.0, 1.0}};
    const Deviation d = tableDeviation(line, table);
    // With k = 0.01 the expected figure is about 0.002778. The tolerance is far tighter than
    // picking the nearest sample would be likely to meet.
    EXPECT_NEAR(d.largest, k * 5.0 / 18.0, 1e-15);
    EXPECT_NEAR(d.atInput, 0.5, 1e-6);  // a flat top: the place to about sqrt(epsilon)
    // A measure of the caller's, sampled through a rough estimate.
    auto squaredDistance = [](double c, double t) { return (t - c) * (t - c); };
    // Passes the same distance twice, first with no estimate and then with one that is 0.1 percent
    // too high. The estimate may guide the search, but the figure returned has to come from the
    // exact distance.
    const std::vector<Deviation> both =
        tableDeviations(line, table, {{squaredDistance, {}}, {squaredDistance, [&](double c, double t) {
                                                                  return squaredDistance(c, t) * 1.001;
                                                              }}});
    for (const Deviation& squared : both) {
        // The square grows with the distance, so the maximum stays at input 0.5 and its value is
        // about 7.7e-6. An estimate leaking into the result would be off by about 7.7e-9, far
        // outside the tolerance.
        EXPECT_NEAR(squared.largest, (k * 5.0 / 18.0) * (k * 5.0 / 18.0), 1e-17);
        EXPECT_NEAR(squared.atInput, 0.5, 1e-6);
    }
}

}  // namespace
}  // namespace tonemill::tool
