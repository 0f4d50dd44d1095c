// `tonemill synth`: writes synthetic HDR10+ metadata (JSON, an HEVC Annex-B
// stream of SEI and placeholder slice NAL units, or raw payloads) for
// examples, tests and timing. The streams carry metadata only; they are not
// decodable video.

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "tools/input/BitWriter.h"
#include "tools/commands/CommandLine.h"
#include "tools/commands/Commands.h"
#include "tools/commands/Pcg32.h"
#include "tools/input/Hdr10PlusInjector.h"
#include "tools/common/InputError.h"
#include "tools/input/JsonMetadataWriter.h"
#include "tools/common/FileHandle.h"
#include "tools/common/OutputTargets.h"
#include "tools/host/LibraryIo.h"
#include "tools/input/St2094Payload.h"

namespace tonemill::tool {

struct SynthOptions {
    std::string out;
    InputFormat format = InputFormat::Auto;
    size_t frames = 240;
    size_t records = 10;
    std::string curves = "mixed";  // none, all, mixed
    unsigned int seed = 1;
    bool seiOnChangeOnly = false;
};

namespace {

// The stream of the generator; the seed option picks the start within it.
constexpr uint64_t kSynthStream = 1;

// A plausible frame: statistics for a peak between 100 and 4000 nits and,
// when asked, a curve for a 400 to 1000 nit display.
Hdr10PlusMetadata makeRecord(Pcg32& random, bool withCurve) {
    auto uniform = [&](unsigned low, unsigned high) { return random.uniform(low, high); };
    Hdr10PlusMetadata m;
    m.application_version = 1;
    m.num_windows = 1;
    m.targeted_system_display_maximum_luminance = withCurve ? uniform(4, 10) * 100 : 0;
    WindowMetadata& w = m.windows[0];
    const unsigned peak = uniform(1000, 40000);  // 0.1 nit
    w.maxscl[0] = peak;
    w.maxscl[1] = peak * uniform(60, 100) / 100;
    w.maxscl[2] = peak * uniform(40, 100) / 100;
    static const uint8_t kPercentages[] = {1, 5, 10, 25, 50, 75, 90, 95, 99};
    w.num_distribution_maxrgb_percentiles = 9;
    unsigned value = uniform(0, 20);
    for (int i = 0; i < 9; ++i) {
        w.distribution_maxrgb_percentages[i] = kPercentages[i];
        value += uniform(1, peak / 12 + 1);
        w.distribution_maxrgb_percentiles[i] = std::min(value, peak);
    }
    w.average_maxrgb = w.distribution_maxrgb_percentiles[4];
    w.fraction_bright_pixels = static_cast<uint16_t>(uniform(0, 1023));
    if (withCurve) {
        w.tone_mapping_flag = 1;
        w.knee_point_x = static_cast<uint16_t>(uniform(0, 600));
        w.knee_point_y = static_cast<uint16_t>(std::min(4095u, w.knee_point_x + uniform(0, 600)));
        w.num_bezier_curve_anchors = 9;
        // A concave curve, as highlights are compressed: 1 - (1 - k/10)^gamma.
        const double gamma = 1.2 + uniform(0, 180) / 100.0;
        for (int i = 0; i < 9; ++i) {
            const double anchor = 1.0 - std::pow(1.0 - (i + 1) / 10.0, gamma);
            w.bezier_curve_anchors[i] = static_cast<uint16_t>(std::min(1023.0, anchor * 1023.0 + uniform(0, 8)));
        }
    }
    return m;
}

// Parameter sets carrying just the fields a reader needs to derive the
// picture order count: 8-bit POC LSBs, one PPS without extra slice header bits.
std::vector<uint8_t> sequenceParameterSet() {
    BitWriter out;
    out.write(0, 4);  // sps_video_parameter_set_id
    out.write(0, 3);  // sps_max_sub_layers_minus1
    out.write(1, 1);  // sps_temporal_id_nesting_flag
    out.write(0, 2);  // general_profile_space
    out.write(0, 1);  // general_tier_flag
    out.write(2, 5);  // general_profile_idc: Main 10
    out.write(0x20000000, 32);  // general_profile_compatibility_flag[2]
    out.write(0x9, 4);          // progressive, not interlaced, not non-packed, frame only
    out.write(0, 32);           // constraint flags (43) and general_inbld_flag (1)
    out.write(0, 12);
    out.write(120, 8);  // general_level_idc: 4
    out.writeUnsignedExpGolomb(0);   // sps_seq_parameter_set_id
    out.writeUnsignedExpGolomb(1);   // chroma_format_idc: 4:2:0
    out.writeUnsignedExpGolomb(64);  // pic_width_in_luma_samples
    out.writeUnsignedExpGolomb(64);  // pic_height_in_luma_samples
    out.write(0, 1);                 // conformance_window_flag
    out.writeUnsignedExpGolomb(2);   // bit_depth_luma_minus8
    out.writeUnsignedExpGolomb(2);   // bit_depth_chroma_minus8
    out.writeUnsignedExpGolomb(4);   // log2_max_pic_order_cnt_lsb_minus4
    out.writeTrailingBits();
    return out.take();
}

std::vector<uint8_t> pictureParameterSet() {
    BitWriter out;
    out.writeUnsignedExpGolomb(0);  // pps_pic_parameter_set_id
    out.writeUnsignedExpGolomb(0);  // pps_seq_parameter_set_id
    out.write(0, 1);                // dependent_slice_segments_enabled_flag
    out.write(0, 1);                // output_flag_present_flag
    out.write(0, 3);                // num_extra_slice_header_bits
    out.writeTrailingBits();
    return out.take();
}

// The start of a slice segment header: an IDR picture or a trailing picture
// with the low 8 bits of its picture order count.
std::vector<uint8_t> sliceHeader(bool idr, uint32_t picOrderCount) {
    BitWriter out;
    out.write(1, 1);  // first_slice_segment_in_pic_flag
    if (idr) out.write(0, 1);  // no_output_of_prior_pics_flag
    out.writeUnsignedExpGolomb(0);  // slice_pic_parameter_set_id
    out.writeUnsignedExpGolomb(idr ? 2 : 1);  // slice_type: I or P
    if (!idr) out.write(picOrderCount & 0xFF, 8);  // slice_pic_order_cnt_lsb
    out.writeTrailingBits();
    return out.take();
}

}  // namespace

int runSynth(const SynthOptions& options) {
    // A file is named for what it holds: synth writes JSON, Annex-B HEVC and
    // raw payloads, never a container or an AV1 stream.
    const InputFormat named = detectFormat(options.out, {});
    const InputFormat format = options.format == InputFormat::Auto ? named : options.format;
    const auto writes = [](InputFormat f) { return f == InputFormat::Json || f == InputFormat::Hevc || f == InputFormat::Raw; };
    if (format == InputFormat::Auto) {
        fprintf(stderr, "tonemill: %s: name a .json, .hevc or .t35 file, or give --format\n", options.out.c_str());
        return kExitUsage;
    }
    if (!writes(format) || (named != InputFormat::Auto && !writes(named))) {
        const InputFormat refused = writes(format) ? named : format;
        fprintf(stderr, "tonemill: %s: synth writes JSON (.json), HEVC (.hevc) or raw T.35 payloads (.t35), not %s\n",
                options.out.c_str(), refused == InputFormat::Container ? "a container file" : "an AV1 stream");
        return kExitUsage;
    }
    if (options.frames == 0 || options.records == 0) {
        fprintf(stderr, "tonemill: --frames and --records must be at least 1\n");
        return kExitUsage;
    }
    if (options.curves != "none" && options.curves != "all" && options.curves != "mixed") {
        fprintf(stderr, "tonemill: --curves: '%s' is not none, all or mixed\n", options.curves.c_str());
        return kExitUsage;
    }
    const size_t records = std::min(options.records, options.frames);
    Pcg32 random(options.seed, kSynthStream);
    PayloadList distinct;
    for (size_t r = 0; r < records; ++r) {
        const bool curve = options.curves == "all" || (options.curves == "mixed" && r % 2 == 1);
        distinct.push_back(makeRecord(random, curve), "record " + std::to_string(r));
    }
    // Scenes of equal length, each showing the next record.
    const size_t sceneLength = options.frames / records;
    auto sceneOf = [&](size_t frame) { return std::min(frame / sceneLength, records - 1); };

    std::vector<uint8_t> bytes;
    if (format == InputFormat::Json) {
        JsonMetadataDocument document;
        document.payloads = &distinct;
        for (size_t f = 0; f < options.frames; ++f) document.frames.push_back(static_cast<int32_t>(sceneOf(f)));
        document.profile = options.curves == "none" ? "A" : "B";
        document.tool = "tonemill synth";
        const std::string text = writeJsonMetadata(document);
        bytes.assign(text.begin(), text.end());
    } else {
        std::vector<std::vector<uint8_t>> payloads;
        for (const Hdr10PlusMetadata& m : distinct) payloads.push_back(encodeHdr10PlusPayload(m));
        for (size_t f = 0; f < options.frames; ++f) {
            const size_t scene = sceneOf(f);
            if (format == InputFormat::Raw) {
                bytes.insert(bytes.end(), payloads[scene].begin(), payloads[scene].end());
                continue;
            }
            // An IDR picture every 1000 frames; the others are trailing
            // pictures in output order.
            const bool idr = f % 1000 == 0;
            appendHevcNalUnit(bytes, 0x46, 0x01, {0x10});  // access unit delimiter
            if (idr) {
                appendHevcNalUnit(bytes, 0x42, 0x01, sequenceParameterSet());
                appendHevcNalUnit(bytes, 0x44, 0x01, pictureParameterSet());
            }
            const bool changed = f == 0 || sceneOf(f - 1) != scene;
            if (!options.seiOnChangeOnly || changed) appendHevcNalUnit(bytes, 0x4E, 0x01, hdr10PlusSeiRbsp(payloads[scene]));
            appendHevcNalUnit(bytes, idr ? 0x26 : 0x02, 0x01, sliceHeader(idr, static_cast<uint32_t>(f % 1000)));
        }
    }
    try {
        writeFile(options.out, [&](FILE* file) { fwrite(bytes.data(), 1, bytes.size(), file); });
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }
    fprintf(isStandardOutput(options.out) ? stderr : StandardOutput::toolOut(), "wrote %s: %zu frames, %zu distinct records (%s)\n", options.out.c_str(),
            options.frames, records, formatName(format));
    return kExitOk;
}

Command registerSynth(CLI::App& app) {
    auto options = std::make_shared<SynthOptions>();
    SynthOptions& o = *options;
    CLI::App* synth = app.add_subcommand("synth", "Write synthetic HDR10+ metadata for examples and timing");
    synth->add_option("OUT", o.out, "File to write (.json, .hevc or .t35)")->required();
    addFormatOption(synth, "--format", o.format, "Output format (default: from the extension)");
    synth->add_option("--frames", o.frames, "Number of frames")->capture_default_str();
    synth->add_option("--records", o.records, "Number of distinct records (one scene each)")->capture_default_str();
    synth->add_option("--curves", o.curves, "Records with their own curve: none, all or mixed")->capture_default_str();
    synth->add_option("--seed", o.seed, "Random seed")->capture_default_str();
    synth->add_flag("--sei-on-change", o.seiOnChangeOnly, "HEVC: an SEI only where the metadata changes");
    return {synth, [options] { return runSynth(*options); }};
}

}  // namespace tonemill::tool
