// The AV1 and container readers: OBU and NAL framing byte by byte, then the
// committed video files of tests/data/containers against the metadata they
// were made from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "tests/tools/json_text.h"
#include "tests/tools/tool_fixture.h"
#include "tools/input/Av1Reader.h"
#include "tools/input/Hdr10PlusInjector.h"
#include "tools/input/HevcReader.h"
#include "tools/common/InputError.h"
#include "tools/input/JsonMetadataWriter.h"
#include "tools/input/MetadataInput.h"
#include "tools/input/St2094Payload.h"

namespace tonemill::tool {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

fs::path containers() {
    const fs::path folder = fs::path(TONEMILL_TEST_DATA_DIR) / "containers";
    return fs::exists(folder / "README.md") ? folder : fs::path();
}

// OBUs with obu_size, as a low-overhead stream has them.
Bytes obu(unsigned type, const Bytes& payload) {
    Bytes out{static_cast<uint8_t>((type << 3) | 0x02)};
    size_t size = payload.size();
    do {
        out.push_back(static_cast<uint8_t>((size & 0x7f) | (size > 0x7f ? 0x80 : 0)));
        size >>= 7;
    } while (size);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
const Bytes kTemporalDelimiter = obu(kObuTemporalDelimiter, {});
const Bytes kSequenceHeader = obu(kObuSequenceHeader, {0x00, 0x00, 0x00, 0x00});  // profile 0, not reduced
const Bytes kShownFrame = obu(kObuFrame, {0x10, 0x00});     // show_existing_frame 0, show_frame 1
const Bytes kHiddenFrame = obu(kObuFrame, {0x00, 0x00});    // show_frame 0
const Bytes kShowExisting = obu(kObuFrameHeader, {0x80});   // show_existing_frame 1

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Hdr10PlusMetadata withMaxScl(uint32_t value) {
    Hdr10PlusMetadata m = test::sampleMetadata(9);
    m.windows[0].maxscl[0] = value;
    return m;
}

// Shown frames take the metadata before them; hidden frames neither take
// nor count; a shown frame without its own repeats the last.
TEST(Av1Reader, MetadataGoesToTheNextShownFrame) {
    const Bytes a = hdr10PlusMetadataObu(encodeHdr10PlusPayload(withMaxScl(100)));
    const Bytes b = hdr10PlusMetadataObu(encodeHdr10PlusPayload(withMaxScl(200)));
    const Bytes stream = concat({kTemporalDelimiter, kSequenceHeader, a, kHiddenFrame, kShownFrame,  //
                                 kTemporalDelimiter, kShowExisting,                                  //
                                 kTemporalDelimiter, b, kShownFrame,                                 //
                                 kTemporalDelimiter, kShownFrame});
    const MetadataInput input = readAv1Metadata("s.obu", stream);
    ASSERT_EQ(input.frames, (std::vector<int32_t>{0, 0, 1, 1}));
    EXPECT_EQ(input.payloads[0].windows[0].maxscl[0], 100u);
    EXPECT_EQ(input.payloads[1].windows[0].maxscl[0], 200u);
    bool hiddenNoted = false;
    for (const std::string& note : input.notes) hiddenNoted |= note.find("1 hidden frames") != std::string::npos;
    EXPECT_TRUE(hiddenNoted);

    // The streaming file reader sees the same.
    test::TempFolder folder;
    test::writeFile(folder / "s.obu", stream);
    const MetadataInput fromFile = readMetadata((folder / "s.obu").string());
    EXPECT_EQ(fromFile.format, InputFormat::Av1);
    EXPECT_EQ(fromFile.frames, input.frames);
    EXPECT_EQ(fromFile.payloads, input.payloads);
}

// The payload may end in a zero byte: the end is where its syntax ends, and
// trailing_bits (0x80, then zero bytes) must follow it.
TEST(Av1Reader, TrailingBitsAfterAPayloadEndingInZero) {
    Bytes payload;
    for (unsigned anchors = 0; anchors <= 15 && (payload.empty() || payload.back() != 0); ++anchors) {
        Hdr10PlusMetadata m = test::sampleMetadata(anchors);
        m.windows[0].color_saturation_mapping_flag = 0;
        payload = encodeHdr10PlusPayload(m);
    }
    ASSERT_EQ(payload.back(), 0) << "no sample payload ends in a zero byte";
    const struct {
        const char* name;
        Bytes tail;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"0x80", {0x80}, nullptr},
        {"0x80 and zero bytes", {0x80, 0, 0}, nullptr},
        {"no trailing bits", {}, nullptr},
        {"a stray byte", {0x81}, "trailing_bits"},
        {"junk after 0x80", {0x80, 0x05}, "trailing_bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body{0x04};
        body.insert(body.end(), payload.begin(), payload.end());
        body.insert(body.end(), c.tail.begin(), c.tail.end());
        const Bytes stream = concat({kTemporalDelimiter, kSequenceHeader, obu(kObuMetadata, body), kShownFrame});
        if (c.error == nullptr) {
            const MetadataInput input = readAv1Metadata("t.obu", stream);
            ASSERT_EQ(input.payloads.size(), 1u);
            EXPECT_EQ(encodeHdr10PlusPayload(input.payloads[0]), payload);
        } else {
            try {
                readAv1Metadata("t.obu", stream);
                ADD_FAILURE() << "accepted";
            } catch (const InputError& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
        }
    }
}

// A low-overhead stream is read a chunk at a time: where the chunks end
// changes nothing, neither the frames nor where a cut stream ends nor the
// error of a malformed one.
TEST(Av1Reader, StreamChunksDoNotMatter) {
    const Bytes a = hdr10PlusMetadataObu(encodeHdr10PlusPayload(withMaxScl(100)));
    const Bytes b = hdr10PlusMetadataObu(encodeHdr10PlusPayload(withMaxScl(200)));
    const Bytes stream = concat({kTemporalDelimiter, kSequenceHeader, a, kShownFrame,  //
                                 kTemporalDelimiter, b, kHiddenFrame, kShownFrame});
    const size_t lastObu = stream.size() - kShownFrame.size();
    struct Read {
        std::vector<int32_t> frames;
        std::string cut;    // cutReason
        std::string error;  // an InputError's text
    };
    auto read = [](const Bytes& bytes, size_t chunk) {
        MetadataInput input;
        input.path = "s.obu";
        Av1MetadataParser parser(input);
        Read result;
        try {
            for (size_t pos = 0; pos < bytes.size(); pos += chunk)
                parser.feedStream(bytes.data() + pos, std::min(chunk, bytes.size() - pos), false);
            parser.feedStream(nullptr, 0, true);
        } catch (const InputError& e) {
            result.error = e.what();
        }
        result.frames = input.frames;
        result.cut = input.cutReason;
        return result;
    };
    Bytes noSizeField = stream;
    noSizeField[lastObu] &= ~0x02;  // obu_has_size_field 0
    const struct {
        const char* name;
        Bytes bytes;
        std::vector<int32_t> frames;
        std::string cut;
        std::string error;
    } cases[] = {
        {"whole", stream, {0, 1}, "", ""},
        {"cut in the last OBU's payload", Bytes(stream.begin(), stream.end() - 1), {0},
         "s.obu: cut at byte " + std::to_string(lastObu) + ": the OBU there announces 2 bytes, the file holds 1", ""},
        {"cut in the last OBU's header", Bytes(stream.begin(), stream.begin() + lastObu + 1), {0},
         "s.obu: cut at byte " + std::to_string(lastObu) + ": the file ends inside an OBU header", ""},
        {"an OBU without obu_size", noSizeField, {0}, "",
         "s.obu: frame 1: obu_has_size_field: is 0 in OBU at byte " + std::to_string(lastObu) +
             "; a low-overhead AV1 stream gives every OBU its size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t chunk : {c.bytes.size(), size_t(1), size_t(2), size_t(3), size_t(7), size_t(9), size_t(10),
                             size_t(11), size_t(64)}) {
            SCOPED_TRACE(chunk);
            const Read got = read(c.bytes, chunk);
            EXPECT_EQ(got.frames, c.frames);
            EXPECT_EQ(got.cut, c.cut);
            EXPECT_EQ(got.error, c.error);
        }
    }
}

// Broken OBUs: an InputError naming the file, the frame and the field.
TEST(Av1Reader, MalformedObusNameFileFrameAndField) {
    const Bytes meta = hdr10PlusMetadataObu(encodeHdr10PlusPayload(test::sampleMetadata(9)));
    Bytes longLeb{0x2A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    Bytes other35{0x04, 0xFF, 0x01, 0x02, 0x03, 0x80};  // country 0xFF and its extension byte: not HDR10+
    const struct {
        const char* name;
        Bytes stream;
        std::vector<std::string> expected;
    } cases[] = {
        {"forbidden bit", concat({kTemporalDelimiter, {0x80, 0x00}}), {"a.obu", "frame 0", "obu_forbidden_bit"}},
        {"obu_size past the end", concat({kTemporalDelimiter, {0x32, 0x05, 0x01}}), {"obu_size", "announced"}},
        {"leb128 of 9 bytes", concat({kTemporalDelimiter, longLeb}), {"obu_size", "longer than 8 bytes"}},
        {"frame before sequence header", concat({kTemporalDelimiter, kShownFrame}), {"sequence_header_obu"}},
        {"payload cut", concat({kSequenceHeader, obu(kObuMetadata, Bytes(meta.begin() + 2, meta.begin() + 20)),
                                kShownFrame}),
         {"frame 0", "the data ends inside this field"}},
        {"second frame's payload", concat({kSequenceHeader, meta, kShownFrame, obu(kObuMetadata, {0x04, 0xB5, 0x00, 0x3C, 0x00, 0x01, 0x04, 0x07}), kShownFrame}),
         {"frame 1", "application_version"}},
        {"only other T.35", concat({kSequenceHeader, obu(kObuMetadata, other35), kShownFrame}),
         {"no HDR10+ metadata in 1 frames"}},
        {"no shown frame", concat({kSequenceHeader, meta, kHiddenFrame}), {"no shown frame"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            readAv1Metadata("a.obu", c.stream);
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            for (const std::string& part : c.expected)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
    }
}

TEST(LengthPrefixedNal, SplitsAndRefusesLengthsPastThePacket) {
    for (unsigned lengthSize : {1u, 2u, 4u}) {
        SCOPED_TRACE(lengthSize);
        Bytes packet;
        for (size_t size : {size_t(3), size_t(0), size_t(5)}) {
            for (unsigned i = lengthSize; i-- > 0;) packet.push_back(static_cast<uint8_t>(size >> (8 * i)));
            for (size_t i = 0; i < size; ++i) packet.push_back(static_cast<uint8_t>(size));
        }
        std::vector<size_t> sizes;
        forEachLengthPrefixedNal(packet.data(), packet.size(), lengthSize,
                                 [&](const uint8_t* data, size_t size, uint64_t) {
                                     sizes.push_back(size);
                                     for (size_t i = 0; i < size; ++i) EXPECT_EQ(data[i], size);
                                 });
        EXPECT_EQ(sizes, (std::vector<size_t>{3, 0, 5}));
        for (size_t cut : {packet.size() - 1, size_t(lengthSize + 1)}) {
            EXPECT_THROW(forEachLengthPrefixedNal(packet.data(), cut, lengthSize, [](const uint8_t*, size_t, uint64_t) {}),
                         FieldError);
        }
    }
}

// Start codes split across chunk boundaries anywhere give the same units.
TEST(AnnexBSplitter, ChunkBoundariesDoNotMatter) {
    const Bytes payload = encodeHdr10PlusPayload(test::sampleMetadata(9));
    const Bytes stream = concat({{0, 0}, test::annexBStream({payload, {}, payload}), {0, 0, 0}});
    using Unit = std::pair<uint64_t, Bytes>;
    auto split = [&](size_t chunk) {
        std::vector<Unit> units;
        AnnexBSplitter splitter;
        auto onNal = [&](const uint8_t* data, size_t size, uint64_t offset) { units.push_back({offset, Bytes(data, data + size)}); };
        for (size_t pos = 0; pos < stream.size(); pos += chunk)
            splitter.feed(stream.data() + pos, std::min(chunk, stream.size() - pos), false, onNal);
        splitter.feed(nullptr, 0, true, onNal);
        return units;
    };
    const std::vector<Unit> whole = split(stream.size());
    ASSERT_GE(whole.size(), 5u);
    for (size_t chunk = 1; chunk <= 9; ++chunk) EXPECT_EQ(split(chunk), whole) << "chunk " << chunk;
}

// Emulation prevention against bytes written out by hand: a 03 goes in
// wherever two zero bytes would be followed by 00, 01, 02 or 03, and after a
// final zero byte. The injector and the tests' fixture escape each in their
// own way; both must give these bytes.
TEST(EmulationPrevention, GivesTheHandWrittenBytes) {
    const struct {
        Bytes rbsp;
        Bytes escaped;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x03, 0x00, 0x80}},
        {{0x00, 0x00, 0x01, 0x80}, {0x00, 0x00, 0x03, 0x01, 0x80}},
        {{0x00, 0x00, 0x02, 0x80}, {0x00, 0x00, 0x03, 0x02, 0x80}},
        {{0x00, 0x00, 0x03, 0x80}, {0x00, 0x00, 0x03, 0x03, 0x80}},
        {{0x00, 0x00, 0x04, 0x80}, {0x00, 0x00, 0x04, 0x80}},
        {{0x00, 0x01, 0x00, 0x02, 0x80}, {0x00, 0x01, 0x00, 0x02, 0x80}},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x80}},
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x03, 0x01}},
        {{0x12, 0x00, 0x00}, {0x12, 0x00, 0x00, 0x03}},
        {{0x12, 0x00}, {0x12, 0x00, 0x03}},
        {{}, {}},
    };
    const Bytes header = {0x00, 0x00, 0x00, 0x01, 0x4E, 0x01};  // start code, prefix SEI
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rbsp));
        const Bytes expected = concat({header, c.escaped});
        Bytes injected;
        appendHevcNalUnit(injected, 0x4E, 0x01, c.rbsp);
        EXPECT_EQ(injected, expected);
        EXPECT_EQ(test::nalUnit(39, c.rbsp), expected);
    }
}

Json::Value sceneInfo(const std::string& text) { return test::parseJsonText(text)["SceneInfo"]; }

// Every committed video file gives, frame by frame in presentation order,
// the metadata it was made from.
TEST(ContainerFixtures, GiveTheMetadataTheyWereMadeFrom) {
    const fs::path folder = containers();
    ASSERT_FALSE(folder.empty()) << "test data missing: tests/data/containers";
    const std::string reference = (folder.parent_path() / "hdr10plus" / "metadata-dhdr10-opt.json").string();
    const struct {
        const char* file;
        const char* codec;
        std::string json;
        const char* note;  // a note the reader must give, or ""
    } cases[] = {
        {"hevc-synthetic.mkv", "hevc", "synthetic-12.json", ""},
        {"hevc-synthetic.mp4", "hevc", "synthetic-12.json", ""},
        {"hevc-synthetic.ts", "hevc", "synthetic-12.json", ""},
        {"hevc-vfr.mkv", "hevc", "synthetic-24.json", ""},
        {"dhdr10-opt.mkv", "hevc", reference, "hvcC"},
        {"dhdr10-opt.mp4", "hevc", reference, ""},
        {"dhdr10-opt.ts", "hevc", reference, ""},
        {"av1-aom.ivf", "av1", "synthetic-10.json", ""},
        {"av1-svt.ivf", "av1", "synthetic-10.json", "4 hidden frames"},
        {"av1-rav1e.ivf", "av1", "synthetic-10.json", "4 hidden frames"},
        {"av1-aom.mkv", "av1", "synthetic-10.json", "av1C"},
        {"av1-aom.mp4", "av1", "synthetic-10.json", "av1C"},
        {"av1-svt.mkv", "av1", "synthetic-10.json", "av1C"},
        {"av1-rav1e.mkv", "av1", "synthetic-10.json", "av1C"},
        {"av1-rav1e.obu", "av1", "synthetic-10.json", "4 hidden frames"},
        {"av1-untrimmed.mp4", "av1", "synthetic-12.json", "av1C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const MetadataInput input = readMetadata((folder / c.file).string());
        EXPECT_EQ(input.codec, c.codec);
        EXPECT_FALSE(input.wasCut()) << input.cutReason;
        const fs::path json = fs::path(c.json).is_absolute() ? fs::path(c.json) : folder / c.json;
        JsonMetadataDocument document;
        document.payloads = &input.payloads;
        document.frames = input.frames;
        EXPECT_EQ(sceneInfo(writeJsonMetadata(document)), sceneInfo(test::readText(json)));
        if (input.format == InputFormat::Container) {
            ASSERT_EQ(input.framePts.size(), input.frames.size());
            for (size_t f = 1; f < input.framePts.size(); ++f) EXPECT_LT(input.framePts[f - 1], input.framePts[f]);
            EXPECT_GT(input.timeBaseDen, 0);
        }
        std::string notes;
        for (const std::string& n : input.notes) notes += n + "\n";
        EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    }
}

// An MP4 whose edit list starts the film at frame 3 of the 12 it stores (the
// frames before are kept for decoding, their packets marked as discarded)
// holds the frames a player shows: 9, each with the metadata in effect for it
// in the whole film, presentation time 0 first; in HEVC and in AV1.
TEST(ContainerFixtures, AnEditListsDiscardedFramesAreNotFrames) {
    for (const auto& [trimmedFile, wholeFile] : {std::pair{"hevc-trimmed.mp4", "hevc-synthetic.mp4"},
                                                 std::pair{"av1-trimmed.mp4", "av1-untrimmed.mp4"}}) {
        SCOPED_TRACE(trimmedFile);
        const MetadataInput trimmed = readMetadata((containers() / trimmedFile).string());
        const MetadataInput whole = readMetadata((containers() / wholeFile).string());
        ASSERT_EQ(trimmed.frames.size(), 9u);
        ASSERT_EQ(whole.frames.size(), 12u);
        for (size_t f = 0; f < trimmed.frames.size(); ++f) {
            SCOPED_TRACE(f);
            ASSERT_GE(trimmed.frames[f], 0);
            EXPECT_EQ(encodeHdr10PlusPayload(trimmed.payloads[size_t(trimmed.frames[f])]),
                      encodeHdr10PlusPayload(whole.payloads[size_t(whole.frames[f + 3])]));
        }
        ASSERT_EQ(trimmed.framePts.size(), 9u);
        EXPECT_EQ(trimmed.framePts.front(), 0);
        std::string notes;
        for (const std::string& n : trimmed.notes) notes += n + "\n";
        EXPECT_NE(notes.find("3 frames outside the edit list are not counted"), std::string::npos) << notes;
    }
}

TEST(ContainerFixtures, UnusableFilesAreRefusedByName) {
    const fs::path folder = containers();
    ASSERT_FALSE(folder.empty()) << "test data missing: tests/data/containers";
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"audio-only.mkv", "no video stream"},
        {"h264.mkv", "the video stream is h264"},
        {"no-hdr10plus.mkv", "no HDR10+ metadata in 12 frames"},
        {"encrypted.mp4", "encrypted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            readMetadata((folder / c.file).string());
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
        }
    }
}

// The first `size` bytes of `whole`, written to `path`.
fs::path headOf(const fs::path& whole, size_t size, const fs::path& path) {
    const Bytes bytes = test::readBytes(whole);
    test::writeFile(path, Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min(size, bytes.size()))));
    return path;
}

// `whole` with `count` bytes from `offset` on set to zero.
fs::path zeroedCopy(const fs::path& whole, size_t offset, size_t count, const fs::path& path) {
    Bytes bytes = test::readBytes(whole);
    std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(offset), count, uint8_t(0));
    test::writeFile(path, bytes);
    return path;
}

// A cut file keeps the frames before the cut (those of the whole file with
// the same pts, or the same place for a stream without pts) and says where
// it was cut. Frame f of a cut file is frame f of the whole one: a frame
// whose packet was lost is not replaced by the next one (cut-hevc.mkv loses
// frame 3 of its B-frames, cut.ts frames 5 to 7 and the incomplete last
// packet's). Transport streams and IVF end a cut file as if it were whole.
// Which frames carry a payload of their own stays with the frames when they
// are put in presentation order: the sample with an SEI only where the
// metadata changes gives the same frames in every form. (In presentation
// order a scene's first frame may repeat: its SEI came with a picture
// decoded before it and shown after it.)
TEST(ContainerFixtures, FramesKnowWhetherTheyCarryTheirOwnPayload) {
    const fs::path folder = containers();
    ASSERT_FALSE(folder.empty()) << "test data missing: tests/data/containers";
    const MetadataInput raw = readMetadata((folder / "../hdr10plus/dhdr10-opt.hevc").string());
    ASSERT_EQ(raw.ownPayload.size(), raw.frames.size());
    const size_t own = size_t(std::count(raw.ownPayload.begin(), raw.ownPayload.end(), true));
    EXPECT_GT(own, 0u);
    EXPECT_LT(own, raw.frames.size());
    for (const char* name : {"dhdr10-opt.mkv", "dhdr10-opt.mp4", "dhdr10-opt.ts"}) {
        SCOPED_TRACE(name);
        const MetadataInput input = readMetadata((folder / name).string());
        EXPECT_EQ(input.ownPayload, raw.ownPayload);
    }
    const MetadataInput everyPicture = readMetadata((folder / "hevc-synthetic.mkv").string());
    EXPECT_EQ(everyPicture.ownPayload, std::vector<bool>(everyPicture.frames.size(), true));
}

TEST(ContainerFixtures, CutFilesKeepWhatCameBeforeAndSayWhere) {
    const fs::path folder = containers();
    ASSERT_FALSE(folder.empty()) << "test data missing: tests/data/containers";
    const test::TempFolder tmp;
    const struct {
        fs::path cut;
        const char* whole;
        const char* says;
    } cases[] = {
        // Where FFmpeg only logs what it found, the message names how far
        // the file read cleanly: the end of the last whole packet, not the
        // end of the file.
        {folder / "cut-hevc.mkv", "hevc-synthetic.mkv", "cut or damaged after byte 9411: File ended prematurely"},
        // A cluster's element header zeroed at byte 10517, ahead of the end
        // (12836): the demuxer resynchronises and reads on.
        {zeroedCopy(folder / "hevc-synthetic.mkv", 10517, 8, tmp / "damaged.mkv"), "hevc-synthetic.mkv",
         "cut or damaged after byte 10513: 0x00 at pos 10517"},
        {folder / "cut-hevc.mp4", "hevc-synthetic.mp4", "cut at byte"},
        {folder / "cut-av1.ivf", "av1-aom.ivf", "cut at byte"},
        {folder / "cut-av1.obu", "av1-rav1e.obu", "cut at byte"},
        {headOf(folder / "hevc-synthetic.ts", 6382, tmp / "cut.ts"), "hevc-synthetic.ts",
         "cut at byte 6382: the file ends inside a transport packet"},
        {headOf(folder / "av1-svt.ivf", 3310, tmp / "cut-header.ivf"), "av1-svt.ivf",
         "cut at byte 3300: the file ends inside an IVF frame header (10 of its 12 bytes)"},
    };
    for (const auto& c : cases) {
        const std::string cut = c.cut.filename().string();
        SCOPED_TRACE(cut);
        const MetadataInput part = readMetadata(c.cut.string());
        const MetadataInput full = readMetadata((folder / c.whole).string());
        ASSERT_TRUE(part.wasCut());
        EXPECT_NE(part.cutReason.find(cut), std::string::npos) << part.cutReason;
        EXPECT_NE(part.cutReason.find(c.says), std::string::npos) << part.cutReason;
        ASSERT_GT(part.frames.size(), 0u);
        ASSERT_LT(part.frames.size(), full.frames.size());
        ASSERT_EQ(part.framePts.empty(), full.framePts.empty());
        for (size_t f = 0; f < part.framePts.size(); ++f) EXPECT_EQ(part.framePts[f], full.framePts[f]) << "frame " << f;
        ASSERT_EQ(part.ownPayload.size(), part.frames.size());
        for (size_t f = 0; f < part.frames.size(); ++f) {
            size_t same = f;
            if (!part.framePts.empty())
                same = size_t(std::find(full.framePts.begin(), full.framePts.end(), part.framePts[f]) - full.framePts.begin());
            ASSERT_LT(same, full.frames.size());
            EXPECT_EQ(part.payloads[size_t(part.frames[f])], full.payloads[size_t(full.frames[same])]) << "frame " << f;
            EXPECT_EQ(part.ownPayload[f], full.ownPayload[same]) << "frame " << f;
        }
    }
}

}  // namespace
}  // namespace tonemill::tool
