// `tonemill analyze`: measures every presented frame of an HDR10 film, finds
// its scenes, writes HDR10+ metadata generated from the pictures and audits
// the metadata the film carries.
//
// A map and a reduce: each frame is measured on its own into a row
// (tools/analysis/FrameRows), in one process or in segments (--frames A-B
// --rows FILE) on many machines; the scenes, the generated metadata and the
// audit (tools/analysis/FilmAnalysis) work from the rows alone, so a merge of
// segments (--merge) and a run in one process give the same files. The
// single run is itself "measure every row, then merge".

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/analysis/FilmAnalysis.h"
#include "tools/analysis/FrameRows.h"
#include "tools/analysis/FrameMeasurement.h"
#include "tools/commands/CommandLine.h"
#include "tools/commands/Commands.h"
#include "tools/common/FileHandle.h"
#include "tools/common/InputError.h"
#include "tools/common/InputSpool.h"
#include "tools/common/OutputTargets.h"
#include "tools/common/ParallelFor.h"
#include "tools/common/Picture.h"
#include "tools/common/Progress.h"
#include "tools/host/BasisCurve.h"
#include "tools/host/LibraryIo.h"
#include "tools/input/JsonMetadataWriter.h"
#include "tools/input/MetadataInput.h"
#include "tools/input/PictureConversion.h"
#include "tools/input/St2094Payload.h"
#include "tools/input/VideoDecoder.h"
#include "tools/output/AnalysisOutput.h"
#include "tools/output/OutputFolder.h"

namespace tonemill::tool {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct AnalyzeOptions {
    std::string film;
    std::string out = "tonemill-analysis";
    bool frameCount = false;
    std::string frames;  // N or A-B
    std::string rows;    // --rows FILE
    std::vector<std::string> merge;
    double sceneThreshold = kDefaultSceneThreshold;
    bool perFrame = false;
    unsigned targetDisplay = 0;
    std::string failOn;
    unsigned jobs = 0;  // 0: every core
    int progress = -1;
    bool assumePq = false;  // the stream is PQ, whatever its transfer tag or depth
};

// A usage error (status 2), told in one line.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    return text;
}

std::vector<uint8_t> unhex(const std::string& text) {
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(value(text[2 * i]) << 4 | value(text[2 * i + 1]));
    return bytes;
}

// The film's metadata, read without decoding a picture: the frames the
// analysis numbers and what each carries.
struct FilmFrames {
    MetadataInput input;
    uint64_t bytes = 0;
    bool carriesHdr10Plus() const { return !input.payloads.empty(); }
    int64_t count() const { return int64_t(input.frames.size()); }
};

// Throws InputError for a file without pictures or one the readers refuse.
FilmFrames readFilmFrames(const std::string& path) {
    const InputFormat format = detectFormat(path, readFileHead(path, 4096));
    if (format == InputFormat::Json || format == InputFormat::Raw)
        throw InputError(path + ": analyze needs a video; this is " +
                         (format == InputFormat::Json ? "HDR10+ JSON metadata" : "raw HDR10+ T.35 payloads") +
                         ", which holds no pictures");
    FilmFrames film;
    film.input = readMetadata(path, format, nullptr, PayloadNeed::NoneAccepted);
    std::error_code ec;
    film.bytes = fs::file_size(path, ec);
    return film;
}

// The carried part of frame f's row.
void setCarried(FrameRow& row, const MetadataInput& input, size_t f, std::vector<std::string>& hexOfPayload) {
    const int32_t p = input.frames[f];
    if (p < 0) return;
    row.carried = input.hasOwnPayload(f) ? CarriedKind::Own : CarriedKind::Repeated;
    std::string& text = hexOfPayload[size_t(p)];
    if (text.empty()) text = hex(encodeHdr10PlusPayload(input.payloads[size_t(p)]));
    row.carriedPayload = text;
}

// Fills every row's carried statistics from its payload, each distinct payload decoded once.
void decodeCarried(std::vector<FrameRow>& rows) {
    std::unordered_map<std::string, CarriedStatistics> known;
    for (FrameRow& row : rows) {
        if (row.carried == CarriedKind::None) continue;
        auto it = known.find(row.carriedPayload);
        if (it == known.end()) {
            const std::vector<uint8_t> bytes = unhex(row.carriedPayload);
            Hdr10PlusMetadata m;
            try {
                m = decodeHdr10PlusPayload(bytes.data(), bytes.size(), nullptr);
            } catch (const FieldError& e) {
                throw InputError("frame " + std::to_string(row.frame) + ": the carried payload: " + e.field() + ": " +
                                 e.what());
            }
            const WindowMetadata& w = m.windows[0];
            CarriedStatistics s;
            for (int c = 0; c < 3; ++c) s.maxScl[size_t(c)] = w.maxscl[c];
            s.averageMaxRgb = w.average_maxrgb;
            s.distributionCount = std::min<uint8_t>(w.num_distribution_maxrgb_percentiles, 15);
            for (size_t i = 0; i < s.distributionCount; ++i) {
                s.distributionPercentages[i] = w.distribution_maxrgb_percentages[i];
                s.distributionValues[i] = w.distribution_maxrgb_percentiles[i];
            }
            it = known.emplace(row.carriedPayload, s).first;
        }
        row.carriedStatistics = it->second;
    }
}

// What measuring a range of frames gave: a row per frame measured, from
// range.first; `failure` says why it stopped early (the rows before it are
// complete).
struct Measured {
    std::vector<FrameRow> rows;
    std::string video;
    std::string failure;
    std::string transferNote;  // what was assumed of the stream's transfer
};

// Decodes frames range.first - 1 (for the cut statistic) to range.last on a
// thread of its own (with FFmpeg's frame threads behind it) and measures them
// on `jobs` workers, each taking a decoded frame by reference and converting
// and measuring it alone. Each frame is measured by itself, so the result
// does not depend on the number of workers. `decoderThreads` 0 lets FFmpeg
// choose (every core); a `--jobs` given bounds the decoder too, so that a
// segment measured with --jobs 1 (a batch runs many side by side) starts no
// pool of frame threads it does not use.
Measured measureRange(const std::string& path, const FilmFrames& film, FrameRange range, unsigned jobs,
                      unsigned decoderThreads, bool assumePq, bool showProgress) {
    Measured result;
    const int64_t start = range.first > 0 ? range.first - 1 : 0;
    const size_t count = size_t(range.last - start + 1);
    std::vector<FrameMeasurement> measurements(count);
    std::vector<uint8_t> done(count, 0);

    VideoDecoder decoder(path, decoderThreads, VideoDecoder::Threading::Frames);
    decoder.setFramePts(film.input.framePts);  // frames numbered as the readers number them
    result.video = decoder.description();
    TransferRule transfer(path, assumePq);
    // Decoded frames wait here, by reference, for a worker. A few are enough
    // to keep the workers busy (a worker measures a frame in a fraction of
    // the time the decoder takes for the next); each one waiting holds a
    // picture of the decoder's (24 MB at 4K).
    constexpr size_t kWaitingFrames = 2;
    struct Decoded {
        int64_t index;
        std::unique_ptr<DecodedFrame> frame;
    };
    std::deque<Decoded> queue;
    std::mutex mutex;  // guards queue, stop, decodingEnded and failure
    // Told when a frame waits or the decoding has ended (workers), and when
    // a frame has been taken (the decoding thread): one each, not everyone.
    std::condition_variable frameWaiting, frameTaken;
    bool stop = false, decodingEnded = false;
    std::string failure;
    try {
        decoder.seekToFrame(start);
    } catch (const InputError& e) {
        failure = e.what();
        stop = true;
    }
    std::atomic<size_t> measuredCount{0};
    Progress progress(showProgress, "measuring", count);
    progress.showRate("fps");
    const unsigned workers = std::max(1u, jobs);
    // A worker's failure stops everything; the decoder's (a damaged or short
    // stream) stops the decoding only: the frames decoded before it are
    // still measured.
    const auto fail = [&](const std::string& why, bool stopWorkers) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!stop && failure.empty()) failure = why;
        stop = stop || stopWorkers;
        frameWaiting.notify_all();
        frameTaken.notify_all();
    };
    // One thread decodes, the others measure. The decoding thread never
    // waits for a lock a measuring worker holds long, so FFmpeg's frame
    // threads are fed as soon as they can take a packet.
    const auto decode = [&] {
        for (;;) {
            auto frame = std::make_unique<DecodedFrame>();
            DecodedFrameInfo info;
            const int64_t index = decoder.nextIndex();
            {
                std::unique_lock<std::mutex> lock(mutex);
                frameTaken.wait(lock, [&] { return stop || queue.size() < kWaitingFrames; });
                if (stop || index > range.last) break;
            }
            try {
                if (!decoder.next(*frame, info)) {
                    fail(path + ": the video ends after " + std::to_string(index) + " frames; its stream announces " +
                             std::to_string(film.count()),
                         false);
                    break;
                }
            } catch (const InputError& e) {
                fail(e.what(), false);
                break;
            } catch (...) {  // the picture size: the workers stop too, and it is told above
                fail("", true);
                throw;
            }
            try {
                transfer.check(info);
            } catch (const InputError& e) {
                fail(e.what(), false);
                break;
            }
            const std::string notPq = info.tags.coloursNotBt2020Reason();
            if (!notPq.empty()) {
                fail(describeInputProblem(path, index, "", "analyze measures BT.2020 PQ pictures; " + notPq), false);
                break;
            }
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back({index, std::move(frame)});
            frameWaiting.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex);
        decodingEnded = true;
        frameWaiting.notify_all();
    };
    const auto measure = [&] {
        YcbcrPicture picture;
        PictureConverter converter(1);
        FrameMeasurer measurer;
        // FFmpeg's frame threads slow down as soon as anything else takes a
        // core they could use, and they bound the run; measuring takes the
        // cores they leave.
        lowerThisThreadsPriority();
        for (;;) {
            Decoded next;
            {
                std::unique_lock<std::mutex> lock(mutex);
                frameWaiting.wait(lock, [&] { return stop || !queue.empty() || decodingEnded; });
                if (stop || queue.empty()) return;
                next = std::move(queue.front());
                queue.pop_front();
                frameTaken.notify_one();
            }
            try {
                // Samples of more than 8 bits are read where the decoder put them.
                YcbcrPlanes planes;
                if (!next.frame->planes(picture, planes)) {
                    next.frame->copyTo(picture);
                    planes = planesOf(picture);
                }
                // Each row is counted as soon as it is converted, while it
                // is in the cache, and is not kept.
                measurer.start(picture.width, picture.height);
                converter.convertRows(picture, planes, [&](int, const uint16_t* r, const uint16_t* g,
                                                           const uint16_t* b) { measurer.addRow(r, g, b); });
                next.frame.reset();  // back to the decoder's pool
                measurements[size_t(next.index - start)] = measurer.finish();
            } catch (const InputError& e) {  // a pixel format that is not Y'CbCr
                fail(e.what(), true);
                return;
            } catch (const std::bad_alloc&) {  // not the film's fault: the run stops with status 2
                fail("", true);
                throw;
            } catch (const std::exception& e) {  // a picture zimg or the measurement refuses
                fail(describeInputProblem(path, next.index, "", e.what()), true);
                return;
            }
            done[size_t(next.index - start)] = 1;
            ++measuredCount;
        }
    };
    parallelFor(
        workers + 1, workers + 1,
        [&](size_t first, size_t) {
            if (first == 0)
                decode();
            else
                measure();
        },
        [&] { progress.update(measuredCount.load()); });
    progress.finish();

    // The rows of the frames measured, up to the first missing one.
    std::vector<std::string> hexOfPayload(film.input.payloads.size());
    for (size_t i = size_t(range.first - start); i < count && done[i]; ++i) {
        FrameRow row;
        row.frame = start + int64_t(i);
        setMeasurement(row, measurements[i]);
        if (row.frame > 0) setDifferences(row, measurements[i - 1], measurements[i]);
        setCarried(row, film.input, size_t(row.frame), hexOfPayload);
        result.rows.push_back(std::move(row));
    }
    result.failure = failure;
    result.transferNote = transfer.note();
    return result;
}

void writeRowsFile(const fs::path& path, const RowsHeader& header, const std::vector<FrameRow>& rows) {
    writeFile(path, [&](FILE* file) {
        std::string text = formatRowsHeader(header);
        for (size_t i = 0; i < rows.size(); ++i) {
            text += formatRow(rows[i], i ? &rows[i - 1] : nullptr);
            if (text.size() > (1 << 16)) {
                fwrite(text.data(), 1, text.size(), file);
                text.clear();
            }
        }
        text += formatRowsEnd(rows.size());
        fwrite(text.data(), 1, text.size(), file);
    });
}

RowsSegment readRowsFile(const std::string& path) {
    const FileHandle file = FileHandle::open(readablePath(path), "rb");
    if (!file) throw UsageError(path + ": cannot open: " + strerror(errno));
    RowsReader reader(path);
    std::string line;
    char buffer[1 << 16];
    while (fgets(buffer, sizeof buffer, file.get())) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            reader.line(line);
            line.clear();
        }
    }
    if (ferror(file.get())) throw UsageError(path + ": cannot read: " + strerror(errno));
    if (!line.empty()) reader.line(line);
    reader.finish();
    return {path, reader.header(), std::move(reader.rows())};
}

FindingSet parseFailOn(const std::string& text) {
    FindingSet set = 0;
    size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        const size_t end = std::min(text.find(',', at), text.size());
        const std::string code = text.substr(at, end - at);
        const auto finding = findingOfCode(code);
        if (!finding) {
            std::string codes;
            for (int k = 0; k < kFindingCount; ++k) codes += (k ? ", " : "") + std::string(findingCode(Finding(k)));
            throw UsageError("--fail-on: '" + code + "' is not a finding (" + codes + ")");
        }
        set |= findingBit(*finding);
        at = end + 1;
    }
    return set;
}

// The generated metadata: one payload per entry of the analysis, with the
// library's curve for the target display when one is given.
PayloadList generatedPayloads(const FilmAnalysis& analysis, unsigned targetDisplay,
                              std::vector<std::string>& curveTexts) {
    PayloadList payloads;
    for (const GeneratedStatistics& g : analysis.entries) {
        Hdr10PlusMetadata m;
        WindowMetadata& w = m.windows[0];
        for (int c = 0; c < 3; ++c) w.maxscl[c] = g.maxScl[size_t(c)];
        w.average_maxrgb = g.averageMaxRgb;
        w.num_distribution_maxrgb_percentiles = uint8_t(g.distribution.size());
        for (size_t k = 0; k < g.distribution.size(); ++k) {
            w.distribution_maxrgb_percentages[k] = FrameMeasurement::kDistributionIndex[k];
            w.distribution_maxrgb_percentiles[k] = g.distribution[k];
        }
        if (targetDisplay > 0) {
            const BasisCurve curve = basisCurveFor(toRecord(m), targetDisplay);
            m.targeted_system_display_maximum_luminance = targetDisplay;
            w.tone_mapping_flag = 1;
            w.knee_point_x = curve.kneePointX;
            w.knee_point_y = curve.kneePointY;
            w.num_bezier_curve_anchors = uint8_t(curve.anchors.size());
            std::string text = "knee (" + std::to_string(curve.kneePointX) + ", " + std::to_string(curve.kneePointY) +
                               "), anchors";
            for (size_t i = 0; i < curve.anchors.size(); ++i) {
                w.bezier_curve_anchors[i] = curve.anchors[i];
                text += " " + std::to_string(curve.anchors[i]);
            }
            curveTexts.push_back(text);
        }
        payloads.push_back(std::move(m), "entry " + std::to_string(payloads.size()));
    }
    return payloads;
}

// The reduce step, shared by the single run and --merge: scenes, generated
// metadata, audit, the output folder and the summary. Returns the exit status.
int analyseAndWrite(const AnalyzeOptions& options, std::vector<FrameRow>& rows, const RowsHeader& film,
                    FindingSet failOn) {
    decodeCarried(rows);
    AnalysisSettings settings;
    settings.sceneThreshold = options.sceneThreshold;
    settings.perFrame = options.perFrame;
    const FilmAnalysis analysis = analyseFilm(rows, settings, film.carriesHdr10Plus);

    AnalysisSetup setup;
    setup.film = options.film;
    setup.video = film.video;
    setup.carriesHdr10Plus = film.carriesHdr10Plus;
    setup.sceneThreshold = options.sceneThreshold;
    setup.perFrame = options.perFrame;
    setup.targetDisplay = options.targetDisplay;
    const PayloadList payloads = generatedPayloads(analysis, options.targetDisplay, setup.entryCurves);

    JsonMetadataDocument document;
    document.payloads = &payloads;
    document.frames.assign(analysis.entryOfFrame.begin(), analysis.entryOfFrame.end());
    document.sceneStarts = analysis.sceneStarts;
    document.firstFrameIndex = rows.empty() ? 0 : size_t(rows.front().frame);
    document.tool = "tonemill analyze";
    try {
        writeAnalysisOutputs(options.out, setup, rows, analysis, [&](FILE* file) {
            writeJsonMetadata(document, [&](const std::string& piece) { fwrite(piece.data(), 1, piece.size(), file); });
        });
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }
    FILE* const out = StandardOutput::toolOut();
    printAnalysisSummary(out, setup, rows, analysis);
    fprintf(out, "wrote %s: measured.json, analysis.csv, report.html\n", options.out.c_str());
    if (failOn && analysis.audited()) {
        size_t failing = 0;
        for (FindingSet s : analysis.findings) failing += (s & failOn) != 0;
        if (failing) {
            std::string codes;
            for (char c : findingCodes(failOn)) codes += c == ';' ? std::string(", ") : std::string(1, c);
            fprintf(stderr, "tonemill: --fail-on: %zu frames have a finding listed (%s)\n", failing, codes.c_str());
            return kExitInputError;
        }
    }
    return kExitOk;
}

int runMerge(const AnalyzeOptions& options, FindingSet failOn) {
    std::vector<RowsSegment> segments;
    MergedRows merged;
    try {
        for (const std::string& path : options.merge) segments.push_back(readRowsFile(path));
        merged = mergeRows(std::move(segments));
        std::error_code ec;
        const uint64_t bytes = fs::file_size(options.film, ec);
        if (!ec && bytes != merged.film.filmBytes)
            throw UsageError(options.film + " is " + std::to_string(bytes) + " bytes; the rows are of a film of " +
                             std::to_string(merged.film.filmBytes));
    } catch (const RowsOfCutFilm& e) {  // the film is cut, as its measuring run said: status 1, no folder
        fprintf(stderr, "tonemill: --merge: %s\n", e.what());
        return kExitInputError;
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "tonemill: --merge: %s\n", e.what());
        return kExitUsage;
    }
    try {
        return analyseAndWrite(options, merged.rows, merged.film, failOn);
    } catch (const InputError& e) {
        fprintf(stderr, "tonemill: --merge: %s\n", e.what());
        return kExitUsage;
    }
}

int runAnalyze(const AnalyzeOptions& options) {
    const Clock::time_point started = Clock::now();
    const int modes = int(options.frameCount) + int(!options.rows.empty()) + int(!options.merge.empty());
    FindingSet failOn = 0;
    std::optional<FrameRange> range;
    try {
        if (modes > 1) throw UsageError("--frame-count, --rows and --merge are ways to run apart: give one");
        failOn = parseFailOn(options.failOn);
        if (!options.frames.empty()) {
            try {
                range = parseFramesOption(options.frames, false).front();
            } catch (const std::invalid_argument& e) {
                throw UsageError(e.what());
            }
            if (options.frameCount || !options.merge.empty())
                throw UsageError("--frames goes with a measuring run, not with --frame-count or --merge");
        }
        if (!(options.sceneThreshold >= 0.0 && options.sceneThreshold <= 1.0))
            throw UsageError("--scene-threshold: must be between 0 and 1");
        std::vector<std::string> inputs = options.merge;
        inputs.push_back(options.film);
        protectInputs(inputs, {options.rows});
        if (!options.frameCount && options.rows.empty()) OutputFolder::checkReplaceable(options.out);
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }
    if (!options.merge.empty()) return runMerge(options, failOn);

    FilmFrames film;
    try {
        film = readFilmFrames(options.film);
    } catch (const InputError& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    if (film.input.wasCut() && options.frameCount) {
        fprintf(stderr, "tonemill: %s; %lld frames before it\n", film.input.cutReason.c_str(),
                static_cast<long long>(film.count()));
        return kExitInputError;
    }
    if (options.frameCount) {
        fprintf(StandardOutput::toolOut(), "%lld\n", static_cast<long long>(film.count()));
        return kExitOk;
    }
    FrameRange wanted{0, film.count() - 1};
    if (range) {
        const std::string past = framesPastTheEnd(options.frames, {*range}, film.count());
        if (!past.empty()) {
            fprintf(stderr, "tonemill: %s\n", past.c_str());
            return kExitInputError;
        }
        wanted = *range;
    }
    const unsigned jobs = options.jobs ? options.jobs : usableCores();
    const bool showProgress = options.progress > 0 || (options.progress < 0 && isatty(STDERR_FILENO));
    Measured measured;
    try {
        measured = measureRange(options.film, film, wanted, jobs, options.jobs, options.assumePq, showProgress);
    } catch (const PictureSizeError& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    } catch (const InputError& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    RowsHeader header;
    header.filmFrames = film.count();
    header.filmBytes = film.bytes;
    header.first = wanted.first;
    header.last = wanted.last;
    header.carriesHdr10Plus = film.carriesHdr10Plus();
    header.video = measured.video;
    // The reader's word on a cut file names the place; the decoder's may follow from it.
    std::string failure = film.input.wasCut() ? film.input.cutReason : "";
    if (!measured.failure.empty()) failure += (failure.empty() ? "" : "; ") + measured.failure;
    // Standard error when the rows file is all the run writes (there a failure
    // keeps it to its one line), as the summary's first line otherwise.
    if (!measured.transferNote.empty() && measured.failure.empty() && (options.rows.empty() || failure.empty()))
        fprintf(options.rows.empty() ? StandardOutput::toolOut() : stderr, "note: %s\n", measured.transferNote.c_str());
    if (!failure.empty()) {
        // What was measured is kept, as a rows file of its own range (the
        // --rows file, else one beside DIR) that says where the film is cut:
        // it does not look like a finished analysis, and --merge tells it.
        if (!measured.rows.empty()) {
            header.last = measured.rows.back().frame;
            header.cutAt = header.last + 1;
            header.cutReason = failure;
            const std::string kept = !options.rows.empty()
                                         ? options.rows
                                         : withoutTrailingSlash(options.out).string() + ".frames-" +
                                               std::to_string(header.first) + "-" + std::to_string(header.last) +
                                               ".rows";
            try {
                writeRowsFile(kept, header, measured.rows);
                failure += "; the " + std::to_string(measured.rows.size()) + " frames measured before it are in " + kept;
            } catch (const std::runtime_error& e) {
                failure += std::string("; the frames measured before it could not be kept: ") + e.what();
            }
        }
        fprintf(stderr, "tonemill: %s\n", failure.c_str());
        return kExitInputError;
    }
    if (!options.rows.empty()) {
        try {
            writeRowsFile(options.rows, header, measured.rows);
        } catch (const std::runtime_error& e) {
            fprintf(stderr, "tonemill: %s\n", e.what());
            return kExitUsage;
        }
        // With the rows on standard output, the summary goes to standard error.
        fprintf(isStandardOutput(options.rows) ? stderr : StandardOutput::toolOut(),
                "wrote %s: frames %lld-%lld, %.1f fps\n", options.rows.c_str(),
                static_cast<long long>(wanted.first), static_cast<long long>(wanted.last),
                double(measured.rows.size()) / std::max(seconds, 1e-9));
        return kExitOk;
    }
    const int status = analyseAndWrite(options, measured.rows, header, failOn);
    fprintf(StandardOutput::toolOut(), "time: %.2f s, %.1f frames per second\n", seconds,
            double(measured.rows.size()) / std::max(seconds, 1e-9));
    return status;
}

}  // namespace

Command registerAnalyze(CLI::App& app) {
    auto options = std::make_shared<AnalyzeOptions>();
    auto progress = std::make_shared<ProgressFlags>();
    AnalyzeOptions& o = *options;
    CLI::App* analyze = app.add_subcommand(
        "analyze", "Measure every frame of an HDR10 film: scenes, generated HDR10+ and an audit of what it carries");
    analyze->add_option("FILM", o.film, "Video file (HEVC or AV1 in MKV, MP4, TS, IVF, OBU or raw HEVC)")
        ->required()
        ->check(readableFile());
    analyze->add_option("--out,-o", o.out, "Output folder")->capture_default_str();
    analyze->add_flag("--frame-count", o.frameCount,
                      "Print the number of presented frames the analysis numbers, without decoding");
    analyze->add_option("--frames", o.frames, "Measure only frame N or frames A-B (inclusive, from 0)");
    analyze->add_option("--rows", o.rows, "Write the measured frames' rows to FILE instead of the outputs");
    analyze->add_option("--merge", o.merge, "Analyse rows files (from --rows) that cover the film; no decoding")
        ->expected(1, -1);
    analyze->add_option("--scene-threshold", o.sceneThreshold,
                        "A cut where the share of the picture whose maxRGB changes step is above this (0-1) and "
                        "stands out of its shot")
        ->capture_default_str();
    analyze->add_flag("--per-frame", o.perFrame, "Every frame keeps its own measurement (no aggregation per scene)");
    analyze->add_option("--target-display", o.targetDisplay,
                        "Also write a curve (profile B) for a display of NITS, by the library's BasisOOTF")
        ->check(panelPeak());
    analyze->add_option("--fail-on", o.failOn, "Exit with status 1 when a frame has one of these findings (CODE,...)");
    analyze->add_option("--jobs,-j", o.jobs, "Measuring workers, and the decoder's threads (default: every core)")
        ->check(wholeNumber(1, 256));
    addAssumePqFlag(analyze, o.assumePq);
    addProgressFlags(analyze, *progress, "Never show it (default: when standard error is a terminal)");
    return {analyze, [options, progress] {
                options->progress = progress->choice();
                return runAnalyze(*options);
            }};
}

}  // namespace tonemill::tool
