// `tonemill render`: a whole film through the display stage's tone mapping,
// written as a video. Every presented frame goes through preview's model
// (ToneRendering): its record (a frame without one repeats the last) through
// the library for the panel, then the chosen rendering of its pixels. The
// video is encoded with libavcodec (libx264 for SDR, libx265 for PQ) and
// muxed with libavformat, the input's audio and subtitle streams copied.
//
// The steps: check the options (RenderSettings), read the metadata and
// analyse its distinct records (FilmRecords), then run the pipeline:
// a thread decodes (the decoder with frame threads of its own), worker
// threads convert, tone-map and turn each frame into Y'CbCr, and this thread
// encodes and muxes in presentation order, so that the encoder sets the pace.

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/commands/CommandLine.h"
#include "tools/commands/Commands.h"
#include "tools/commands/PanelRecords.h"
#include "tools/common/FileHandle.h"
#include "tools/common/InputError.h"
#include "tools/common/OutputTargets.h"
#include "tools/common/ParallelFor.h"
#include "tools/common/Progress.h"
#include "tools/host/LibraryIo.h"
#include "tools/input/CopiedStreams.h"
#include "tools/input/FfmpegSupport.h"
#include "tools/input/PictureConversion.h"
#include "tools/input/VideoDecoder.h"
#include "tools/output/ColourConversion.h"
#include "tools/output/ToneRendering.h"
#include "tools/output/VideoWriter.h"
#include "tools/output/YcbcrConverter.h"

namespace tonemill::tool {

namespace {

namespace fs = std::filesystem;

struct RenderOptions {
    std::string input;
    std::string out;
    unsigned int panelPeak = 0;  // nits
    std::string rendering = "table";
    std::string split;           // empty: no split
    std::string output = "sdr";
    std::string frames;          // "A-B" or "N"
    std::string preset = "medium";
    int crf = 18;
    unsigned int jobs = 0;  // 0: every core
    int progress = -1;      // -1: when standard error is a terminal
    PanelOptions panel;
    std::string metadata;   // the records to show instead of the film's own
    bool assumePq = false;  // the video is PQ, whatever its transfer tag or depth
};

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Why a render stops early: the line after "tonemill: " and the exit status.
struct RenderStop {
    int status;
    std::string message;
};
[[noreturn]] void stop(int status, std::string message) { throw RenderStop{status, std::move(message)}; }

const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                "medium",    "slow",      "slower",   "veryslow", "placebo"};

struct RenderSettings {
    RenderingChoice choice;
    VideoKind kind = VideoKind::Sdr;
    std::string container;            // "matroska" or "mp4"
    std::optional<FrameRange> range;  // --frames
    PanelDataspaces dataspaces;
    unsigned jobs = 1;
};

// What a frame without a dynamic record shows: the static path (BT.2390)
// wherever the choice asks for the record's curve or table; a clip stays.
RenderingChoice staticChoice(RenderingChoice choice) {
    auto onStaticPath = [](Rendering r) { return r == Rendering::Clip ? r : Rendering::Bt2390; };
    choice.left = onStaticPath(choice.left);
    if (choice.right) choice.right = onStaticPath(*choice.right);
    return choice;
}

Rendering checkRendering(const std::string& option, const std::string& name) {
    if (const auto r = parseRendering(name)) return *r;
    stop(kExitUsage, option + ": '" + name + "' is not a rendering (" + renderingNames() + ")");
}

RenderSettings checkOptions(const RenderOptions& options) {
    RenderSettings settings;
    try {
        checkPanelPeak(options.panelPeak);
        settings.dataspaces = parsePanelDataspaces(options.panel);
    } catch (const std::invalid_argument& e) {
        stop(kExitUsage, e.what());
    }
    settings.choice.left = checkRendering("--rendering", options.rendering);
    if (!options.split.empty()) settings.choice.right = checkRendering("--split", options.split);
    if (options.output != "sdr" && options.output != "pq")
        stop(kExitUsage, "--output: '" + options.output + "' is not an output (sdr, pq)");
    settings.kind = options.output == "pq" ? VideoKind::Pq : VideoKind::Sdr;
    if (std::find(std::begin(kPresets), std::end(kPresets), options.preset) == std::end(kPresets))
        stop(kExitUsage, "--encoder-preset: '" + options.preset + "' is not an x264/x265 preset (ultrafast to placebo)");
    if (options.crf < 0 || options.crf > 51) stop(kExitUsage, "--crf: " + std::to_string(options.crf) + " is not 0 to 51");
    if (!options.frames.empty()) {
        try {
            settings.range = parseFramesOption(options.frames, false).front();
        } catch (const std::invalid_argument& e) {
            stop(kExitUsage, e.what());
        }
    }
    const fs::path out(options.out);
    std::string extension = out.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension == ".mkv")
        settings.container = "matroska";
    else if (extension == ".mp4")
        settings.container = "mp4";
    else
        stop(kExitUsage, "-o: '" + options.out + "' is not a .mkv or .mp4 file name");
    const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        stop(kExitUsage, options.out + ": cannot write: the folder " + folder.string() + " does not exist");
    try {
        protectInputs({options.input, options.metadata}, {options.out});
    } catch (const std::runtime_error& e) {
        stop(kExitUsage, e.what());
    }
    settings.jobs = options.jobs > 0 ? options.jobs : usableCores();
    return settings;
}

// The film's records: each frame's, and how each distinct record is shown
// on the panel; frames without one through the static path.
struct FilmRecords {
    FilmLayer layer;
    std::vector<int32_t> recordOfFrame;  // -1 without a record
    std::vector<ToneSetup> setups;       // per distinct record
    std::vector<bool> shown;             // per distinct record: it has a source peak (hasSourcePeak)
    ToneSetup staticPath;                // a frame without a record, or whose record has no source peak
    // Whether frame f is shown by its record's curve, else through the static path.
    bool dynamic(int64_t f) const { return recordOfFrame[size_t(f)] >= 0 && shown[size_t(recordOfFrame[size_t(f)])]; }
};

FilmRecords readRecords(const RenderOptions& options, const RenderSettings& settings) {
    FilmRecords film;
    std::vector<RecordOnPanels> records;
    try {
        film.layer = readFilmLayer(options.input, options.metadata, options.panel.layerPeak, options.panel.maxPixels);
        if (film.layer.records.wasCut()) stop(kExitInputError, film.layer.records.cutReason);
        DistinctRecords distinct = collectDistinctRecords(film.layer.records);
        records = std::move(distinct.records);
        film.recordOfFrame = std::move(distinct.recordOfFrame);
    } catch (const InputError& e) {
        stop(kExitInputError, e.what());
    } catch (const PictureSizeError& e) {
        stop(kExitUsage, e.what());
    }
    film.staticPath = staticToneSetup(film.layer.peak.nits, options.panelPeak, options.panel.panelMin);
    HostSettings host;
    host.targetDataspace = settings.dataspaces.target;
    host.hdrDataspace = settings.dataspaces.hdr;
    host.layerPeak = film.layer.peak.nits;
    host.panelMin = options.panel.panelMin;
    host.jobs = std::max(1u, std::min<unsigned>(settings.jobs, unsigned(records.size())));
    if (!records.empty()) {
        LogCollector log;  // the library's log messages are not ours to print here
        if (!analyseOnPanels(records, {options.panelPeak}, host))
            stop(kExitInputError, "IDPUHdr10CommandWriter::createInstance() returned null");
    }
    for (const RecordOnPanels& r : records) {
        film.shown.push_back(hasSourcePeak(r));
        film.setups.push_back(film.shown.back() ? toneSetupFor(r.perPanel.front(), options.panelPeak) : film.staticPath);
    }
    const int64_t frameCount = int64_t(film.recordOfFrame.size());
    if (settings.range) {
        const std::string past = framesPastTheEnd(options.frames, {*settings.range}, frameCount);
        if (!past.empty()) stop(kExitInputError, options.input + ": " + past);
    }
    return film;
}

// The per-code values of the records, made when a frame first needs them;
// the few most recent are kept (a film has a record per scene or per frame).
class ToneValuesCache {
public:
    // A record's values are made on `jobs` threads: the workers that need
    // them wait meanwhile, the encoder perhaps too.
    ToneValuesCache(const std::vector<ToneSetup>& setups, const ToneSetup& staticPath, const ColourTables& tables,
                    unsigned jobs)
        : mSetups(setups), mTables(tables), mJobs(jobs),
          mStatic(std::make_shared<ToneCodeValues>(&staticPath, staticPath.panelPeak, tables, jobs)) {}

    // Record `record`'s, or for -1 the static path's. The first worker to want a
    // record's values makes them; others that want them meanwhile wait.
    std::shared_ptr<const ToneCodeValues> get(int32_t record) {
        if (record < 0) return mStatic;
        std::promise<std::shared_ptr<const ToneCodeValues>> made;
        Values values;
        bool mine = false;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            const auto it = std::find_if(mRecent.begin(), mRecent.end(), [&](const auto& e) { return e.first == record; });
            if (it != mRecent.end()) {
                mRecent.splice(mRecent.begin(), mRecent, it);
                values = it->second;
            } else {
                values = made.get_future().share();
                mine = true;
                mRecent.emplace_front(record, values);
                if (mRecent.size() > kKept) mRecent.pop_back();
            }
        }
        if (mine) {
            const ToneSetup& setup = mSetups[size_t(record)];
            try {
                made.set_value(std::make_shared<const ToneCodeValues>(&setup, setup.panelPeak, mTables, mJobs));
            } catch (...) {
                made.set_exception(std::current_exception());
            }
        }
        return values.get();
    }

private:
    using Values = std::shared_future<std::shared_ptr<const ToneCodeValues>>;
    static constexpr size_t kKept = 8;  // 2 MB each
    const std::vector<ToneSetup>& mSetups;
    const ColourTables& mTables;
    const unsigned mJobs;
    std::shared_ptr<const ToneCodeValues> mStatic;
    std::mutex mMutex;
    std::list<std::pair<int32_t, Values>> mRecent;
};

// Where the time goes, summed over the threads of each stage.
struct StageTimes {
    std::atomic<int64_t> decode{0}, convert{0}, tone{0}, ycbcr{0}, encode{0};
    std::atomic<int64_t> encoderWaited{0};  // the encoder waiting for its next frame
    void add(std::atomic<int64_t>& stage, Clock::time_point since) {
        stage += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count();
    }
};
double secondsOf(const std::atomic<int64_t>& ns) { return double(ns.load()) * 1e-9; }

// A decoded frame on its way to the workers.
struct DecodedFrame {
    int64_t sequence;    // in the output, from 0
    int64_t number;      // in the film
    int64_t sourcePts;   // in the video's time base
    YcbcrPicture picture;
};

// A frame ready for the encoder.
struct ReadyFrame {
    int64_t sourcePts;
    FrameOwner frame;
};

// What the render did, for the summary.
struct RenderResult {
    std::string source;     // the decoder's description
    std::string encoder;    // the writer's
    size_t framesWritten = 0;
    size_t staticFrames = 0;  // without a record: the static path
    size_t peaklessFrames = 0;  // of them, those whose record has no source peak
    size_t copiedStreams = 0;
    std::vector<std::string> skipped;
    bool untagged = false;  // the input's colours are tagged other than BT.2020
    std::string transferNote;  // what was assumed of the input's transfer
};

// The three stages and what passes between them. The frames between the
// decoder and the encoder are limited, so that memory stays flat whatever
// the film's length.
class RenderPipeline {
public:
    RenderPipeline(const RenderOptions& options, const RenderSettings& settings, const FilmRecords& film,
                   VideoDecoder& decoder)
        : mOptions(options), mSettings(settings), mFilm(film), mDecoder(decoder),
          mFirst(settings.range ? settings.range->first : 0),
          mEnd(settings.range ? settings.range->last + 1 : int64_t(film.recordOfFrame.size())),
          mCapacity(size_t(settings.jobs) * 2 + 4), mTransfer(options.input, options.assumePq) {}

    int64_t frameCount() const { return mEnd - mFirst; }

    // Runs all three into `file`; throws what any stage threw. `format`'s
    // picture size is the first decoded picture's: the decoder starts at once,
    // the workers when that picture is there, and the encoder opens while
    // they take the first frames.
    void run(FILE* file, VideoFormat& format, CopiedStreams& copied, StageTimes& times, RenderResult& result,
             Progress& progress) {
        ColourTables tables;
        ToneValuesCache cache(mFilm.setups, mFilm.staticPath, tables, mSettings.jobs);
        std::vector<std::thread> threads;
        threads.emplace_back([&] { guarded([&] { decodeFrames(times); }); });
        try {
            if (takeFirstPictureSize(format)) {
                for (unsigned w = 0; w < mSettings.jobs; ++w)
                    threads.emplace_back([&] { guarded([&] { workOnFrames(format, tables, cache, times); }); });
                std::vector<const AVStream*> copiedStreams;
                for (const CopiedStreams::Stream& s : copied.streams()) copiedStreams.push_back(s.source);
                VideoWriter writer(file, mSettings.container, format, copiedStreams);
                result.encoder = writer.description();
                result.skipped = writer.skipped();
                result.copiedStreams = copiedStreams.size() - result.skipped.size();
                encodeFrames(writer, copied, times, result, progress);
            }
        } catch (...) {
            fail(std::current_exception());
        }
        for (std::thread& t : threads) t.join();
        if (mError) std::rethrow_exception(mError);
        for (int64_t f = mFirst; f < mFirst + int64_t(result.framesWritten); ++f) {
            result.staticFrames += mFilm.dynamic(f) ? 0 : 1;
            result.peaklessFrames += mFilm.recordOfFrame[size_t(f)] >= 0 && !mFilm.dynamic(f) ? 1 : 0;
        }
        result.untagged = mUntagged;
        result.transferNote = mTransfer.note();
    }

private:
    void guarded(const std::function<void()>& stage) {
        try {
            stage();
        } catch (...) {
            fail(std::current_exception());
        }
    }
    void fail(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mError) mError = error;
        mStopping = true;
        mChanged.notify_all();
    }
    // Under the lock: whether the stages should stop.
    bool stopping() { return mStopping; }
    // Waits, under `lock`, until `ready`; false when the stages are stopping.
    template <class Predicate>
    bool waitFor(std::unique_lock<std::mutex>& lock, Predicate ready) {
        while (!stopping() && !ready()) mChanged.wait_for(lock, std::chrono::milliseconds(100));
        return !mStopping;
    }

    // The first decoded picture's size into `format`; false when the stages
    // are stopping (a stage failed).
    bool takeFirstPictureSize(VideoFormat& format) {
        std::unique_lock<std::mutex> lock(mMutex);
        if (!waitFor(lock, [&] { return !mDecoded.empty() || mDecodeDone; })) return false;
        if (mDecoded.empty()) throw InputError(mOptions.input + ": no picture in its video stream");
        format.width = mDecoded.front().picture.width;
        format.height = mDecoded.front().picture.height;
        return true;
    }

    // 1/rate in the video's time base (1/24 s when no rate is known), at least 1.
    int64_t frameDuration() const {
        const Rational rate = mDecoder.frameRate();
        const Rational base = mDecoder.timeBase();
        return std::max<int64_t>(1, av_rescale_q(1, rate.num > 0 ? AVRational{rate.den, rate.num} : AVRational{1, 24},
                                                 {base.num, base.den}));
    }

    void decodeFrames(StageTimes& times) {
        DecodedFrameInfo info;
        int64_t previousPts = INT64_MIN;
        const int64_t duration = frameDuration();  // of a frame without a time stamp
        if (mFirst > 0) {  // a range: from the key frame before it (or decoded and discarded from the start)
            const Clock::time_point start = Clock::now();
            mDecoder.seekToFrame(mFirst);
            times.add(times.decode, start);
        }
        for (int64_t number = mFirst; number < mEnd; ++number) {
            YcbcrPicture picture;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                if (!waitFor(lock, [&] { return mInFlight < mCapacity; })) return;
                if (!mSpare.empty()) {  // its planes already mapped and sized
                    picture = std::move(mSpare.back());
                    mSpare.pop_back();
                }
            }
            const Clock::time_point start = Clock::now();
            const bool more = mDecoder.next(&picture, info);
            times.add(times.decode, start);
            if (!more) break;
            mTransfer.check(info);
            if (info.index != number)
                throw InputError(describeInputProblem(mOptions.input, number, "",
                                                      "the decoder gave frame " + std::to_string(info.index)));
            int64_t pts = info.pts != INT64_MIN ? info.pts : previousPts == INT64_MIN ? 0 : previousPts + duration;
            if (previousPts != INT64_MIN && pts <= previousPts) pts = previousPts + 1;  // the encoder needs them rising
            previousPts = pts;
            if (number == mFirst) {
                // Frame 0's time, which a range is moved to; a film without
                // time stamps starts at 0.
                std::lock_guard<std::mutex> lock(mMutex);
                mFilmFirstPts = mDecoder.firstPts() != INT64_MIN ? mDecoder.firstPts() : pts;
            }
            std::lock_guard<std::mutex> lock(mMutex);
            mUntagged = mUntagged || !info.tags.coloursNotBt2020Reason().empty();
            mDecoded.push_back({number - mFirst, number, pts, std::move(picture)});
            ++mInFlight;
            ++mDecodedCount;
            mChanged.notify_all();
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mDecodeDone = true;
        mChanged.notify_all();
    }

    void workOnFrames(const VideoFormat& format, const ColourTables& tables, ToneValuesCache& cache,
                      StageTimes& times) {
        PictureConverter toSignal(1);  // frames in parallel, one thread each
        YcbcrConverter converter(format);
        const OutputEncoder sdr(OutputGamut::Srgb, tables);
        const PqOutputEncoder pq(mSettings.dataspaces.p3 ? kDisplayP3Primaries : kBt709Primaries, mOptions.panelPeak);
        PqPicture signal, pqOut;
        Rgb8Picture sdrOut;
        for (;;) {
            DecodedFrame job;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                if (!waitFor(lock, [&] { return !mDecoded.empty() || mDecodeDone; }) || mDecoded.empty()) return;
                job = std::move(mDecoded.front());
                mDecoded.pop_front();
            }
            const YcbcrPicture& in = job.picture;
            if (in.width != format.width || in.height != format.height)
                throw InputError(describeInputProblem(mOptions.input, job.number, "",
                                                      "the picture size changes to " + std::to_string(in.width) + "x" +
                                                          std::to_string(in.height)));
            Clock::time_point start = Clock::now();
            const bool dynamic = mFilm.dynamic(job.number);
            const std::shared_ptr<const ToneCodeValues> values =
                cache.get(dynamic ? mFilm.recordOfFrame[size_t(job.number)] : -1);
            const RenderingChoice choice = dynamic ? mSettings.choice : staticChoice(mSettings.choice);
            FrameOwner frame;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                if (!mSpareFrames.empty()) {
                    frame = std::move(mSpareFrames.back());
                    mSpareFrames.pop_back();
                }
            }
            if (!frame) frame = allocateFrame(format);
            if (!frame) throw std::bad_alloc();
            times.add(times.tone, start);
            start = Clock::now();
            toSignal.convert(in, signal);  // 16-bit PQ R'G'B', preview's conversion
            times.add(times.convert, start);
            // Band by band, each band's rows still in the cache from the step
            // before: through the rendering into 16-bit PQ or 8-bit sRGB
            // R'G'B', then to Y'CbCr.
            auto renderAndConvert = [&](auto& picture, const auto& encoder) {
                picture.width = in.width;
                picture.height = in.height;
                picture.rgb.resize(signal.rgb.size());
                constexpr int kBand = 16;
                for (int row = 0; row < in.height; row += kBand) {
                    const int end = std::min(in.height, row + kBand);
                    Clock::time_point at = Clock::now();
                    renderRows(signal, *values, choice, encoder, picture, row, end);
                    times.add(times.tone, at);
                    at = Clock::now();
                    converter.convertRows(picture, row, end, frame.get());
                    times.add(times.ycbcr, at);
                }
            };
            if (mSettings.kind == VideoKind::Pq)
                renderAndConvert(pqOut, pq);
            else
                renderAndConvert(sdrOut, sdr);
            std::lock_guard<std::mutex> lock(mMutex);
            mReady.emplace(job.sequence, ReadyFrame{job.sourcePts, std::move(frame)});
            mSpare.push_back(std::move(job.picture));
            mChanged.notify_all();
        }
    }

    // Copied packets up to `until` (in the video's time base; INT64_MAX: all),
    // those before the range left out, times moved by the range's start.
    void copyUntil(int64_t until, VideoWriter& writer, CopiedStreams& copied, AVPacket* pending, bool& havePending,
                   bool& copiedDone) {
        const AVRational video{mDecoder.timeBase().num, mDecoder.timeBase().den};
        while (!copiedDone) {
            if (!havePending && !(havePending = copied.next(pending))) {
                copiedDone = true;
                return;
            }
            const AVRational base = copied.streams()[size_t(pending->stream_index)].source->time_base;
            const int64_t at = pending->dts != AV_NOPTS_VALUE ? pending->dts : pending->pts;
            if (at != AV_NOPTS_VALUE && until != INT64_MAX && av_compare_ts(at, base, until, video) > 0) return;
            havePending = false;
            if (at != AV_NOPTS_VALUE && mRangeStart != INT64_MIN && av_compare_ts(at, base, mRangeStart, video) < 0) {
                av_packet_unref(pending);
                continue;
            }
            if (mRangeEnd != INT64_MAX && at != AV_NOPTS_VALUE && av_compare_ts(at, base, mRangeEnd, video) >= 0) {
                av_packet_unref(pending);
                continue;
            }
            const int64_t shift = av_rescale_q(mOffset, video, base);
            if (pending->pts != AV_NOPTS_VALUE) pending->pts -= shift;
            if (pending->dts != AV_NOPTS_VALUE) pending->dts -= shift;
            writer.writeCopied(pending);
        }
    }

    void encodeFrames(VideoWriter& writer, CopiedStreams& copied, StageTimes& times, RenderResult& result,
                      Progress& progress) {
        PacketOwner pending(av_packet_alloc());
        if (!pending) throw std::bad_alloc();
        bool havePending = false, copiedDone = false;
        int64_t previousPts = INT64_MIN, lastDuration = 1, firstPts = 0;
        // A frame lasts until the next one (variable rates too; a film without
        // a rate has no other duration), so each waits for the next before it
        // is encoded; the last lasts as long as the one before it. (The MP4
        // muxer ends the track at the last frame's end: without a duration
        // the last frame would not be shown.) A single frame lasts 1/rate.
        std::optional<ReadyFrame> waiting;
        auto encode = [&](ReadyFrame& ready, int64_t duration) {
            const Clock::time_point start = Clock::now();
            copyUntil(ready.sourcePts, writer, copied, pending.get(), havePending, copiedDone);
            ready.frame->pts = ready.sourcePts - mOffset;
#if LIBAVUTIL_VERSION_MAJOR >= 58
            ready.frame->duration = duration;
#else
            ready.frame->pkt_duration = duration;
#endif
            writer.writeFrame(ready.frame.get());
            times.add(times.encode, start);
            if (av_frame_is_writable(ready.frame.get())) {  // the encoder has copied it and let it go
                std::lock_guard<std::mutex> lock(mMutex);
                mSpareFrames.push_back(std::move(ready.frame));
            }
            ++result.framesWritten;
            progress.update(result.framesWritten);
        };
        for (int64_t sequence = 0; sequence < frameCount(); ++sequence) {
            ReadyFrame ready;
            {
                const Clock::time_point start = Clock::now();
                std::unique_lock<std::mutex> lock(mMutex);
                const bool running = waitFor(lock, [&] {
                    return mReady.count(sequence) > 0 || (mDecodeDone && sequence >= mDecodedCount);
                });
                times.add(times.encoderWaited, start);
                if (!running) return;
                if (mReady.count(sequence) == 0)
                    throw InputError(mOptions.input + ": " + std::to_string(mFirst + mDecodedCount) +
                                     " pictures decoded; the metadata counted " +
                                     std::to_string(mFilm.recordOfFrame.size()) + " frames");
                ready = std::move(mReady[sequence]);
                if (sequence == 0) firstPts = mFilmFirstPts;
                mReady.erase(sequence);
                --mInFlight;
                mChanged.notify_all();
            }
            if (sequence == 0 && mSettings.range) {
                // A range starts where the film starts; its audio is the range's.
                mRangeStart = ready.sourcePts;
                mOffset = ready.sourcePts - firstPts;
            }
            if (previousPts != INT64_MIN) lastDuration = ready.sourcePts - previousPts;
            previousPts = ready.sourcePts;
            if (waiting) encode(*waiting, lastDuration);
            waiting = std::move(ready);
        }
        if (waiting) encode(*waiting, result.framesWritten == 0 ? frameDuration() : lastDuration);
        const Clock::time_point start = Clock::now();
        if (mSettings.range && mEnd < int64_t(mFilm.recordOfFrame.size())) mRangeEnd = previousPts + lastDuration;
        copyUntil(INT64_MAX, writer, copied, pending.get(), havePending, copiedDone);
        writer.finish();
        times.add(times.encode, start);
    }

    const RenderOptions& mOptions;
    const RenderSettings& mSettings;
    const FilmRecords& mFilm;
    VideoDecoder& mDecoder;
    const int64_t mFirst, mEnd;  // the frames rendered, [mFirst, mEnd)
    const size_t mCapacity;      // frames between decoder and encoder
    TransferRule mTransfer;  // the decoder thread's

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<DecodedFrame> mDecoded;
    std::map<int64_t, ReadyFrame> mReady;
    // Decoded pictures done with, for the decoder to fill again: a picture's
    // planes are mappings of megabytes, costly to make and unmap per frame.
    std::vector<YcbcrPicture> mSpare;
    // Encoded frames for the workers to fill again, for the same reason.
    std::vector<FrameOwner> mSpareFrames;
    size_t mInFlight = 0;
    int64_t mDecodedCount = 0;
    bool mDecodeDone = false;
    bool mStopping = false;
    bool mUntagged = false;
    std::exception_ptr mError;

    int64_t mFilmFirstPts = 0;  // frame 0's, in the video's time base
    // Encoder thread only: a range's times, in the video's time base.
    int64_t mOffset = 0;
    int64_t mRangeStart = INT64_MIN;
    int64_t mRangeEnd = INT64_MAX;
};

// The decoder's frame threads. Each starts on a frame of its own before the
// first frame comes out, so more threads delay the first frame (by 0.17 s for
// 8 threads against 4 on a 1080p film, while the encoder waits), and 4 keep
// the decoder well ahead of the encoder, which sets the pace.
constexpr unsigned kDecoderThreads = 4;

RenderResult renderFilm(const RenderOptions& options, const RenderSettings& settings, const FilmRecords& film,
                        StageTimes& times) {
    RenderResult result;
    try {
        VideoDecoder decoder(options.input, std::min(settings.jobs, kDecoderThreads), VideoDecoder::Threading::Frames,
                             options.panel.maxPixels);
        decoder.setFramePts(film.layer.framePts);  // frames numbered as the readers number them
        CopiedStreams copied(options.input);
        result.source = decoder.description();
        RenderPipeline pipeline(options, settings, film, decoder);
        VideoFormat format;  // the picture size: the first decoded picture's
        format.kind = settings.kind;
        format.timeBase = {decoder.timeBase().num, decoder.timeBase().den};
        format.frameRate = {decoder.frameRate().num, decoder.frameRate().den};
        format.preset = options.preset;
        format.crf = options.crf;
        format.threads = options.jobs;  // 0: the encoder's own choice
        format.frameCount = pipeline.frameCount();
        format.panelPrimaries = settings.dataspaces.p3 ? kDisplayP3Primaries : kBt709Primaries;
        format.panelPeak = options.panelPeak;
        const bool showProgress = options.progress > 0 || (options.progress < 0 && isatty(2));
        Progress progress(showProgress, "frames", size_t(pipeline.frameCount()));
        progress.showRate("fps");
        writeFile(options.out, [&](FILE* file) { pipeline.run(file, format, copied, times, result, progress); });
        progress.finish();
    } catch (const RenderStop&) {
        throw;
    } catch (const PictureSizeError& e) {
        stop(kExitUsage, e.what());
    } catch (const InputError& e) {
        stop(kExitInputError, e.what());
    } catch (const PictureConversionError& e) {
        stop(kExitInputError, options.input + ": " + e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {  // the encoder, the muxer, a file not written
        stop(kExitUsage, options.out + ": " + e.what());
    }
    return result;
}

void printRenderSummary(FILE* out, const RenderOptions& options, const RenderSettings& settings,
                        const FilmRecords& film, const RenderResult& result, const StageTimes& times,
                        Clock::duration elapsed) {
    fprintf(out, "tonemill render: %s: %s\n", options.input.c_str(), result.source.c_str());
    std::string shown = renderingName(settings.choice.left);
    if (settings.choice.right) shown += " (left) | " + std::string(renderingName(*settings.choice.right)) + " (right)";
    fprintf(out, "  panel %u nits, %s; %zu frames, %zu distinct records%s\n", options.panelPeak, shown.c_str(),
            result.framesWritten, film.setups.size(),
            film.layer.ownRecords ? "" : (" (of " + options.metadata + ")").c_str());
    fprintf(out, "  layer's static peak %s; the film's static metadata: %s\n", describeLayerPeak(film.layer.peak).c_str(),
            describeStaticMetadata(film.layer.filmStatic).c_str());
    if (result.staticFrames > 0) {
        const size_t without = result.staticFrames - result.peaklessFrames;
        std::string which = without > 0 ? std::to_string(without) + " without a dynamic record" : "";
        if (result.peaklessFrames > 0)
            which += (which.empty() ? "" : ", ") + std::to_string(result.peaklessFrames) +
                     " whose record has a source peak of 0 (a black frame's metadata: no curve to normalise)";
        fprintf(out,
                "  %zu frame%s shown through the panel's static path (BT.2390 from the layer's static peak; a clip "
                "stays a clip): %s\n",
                result.staticFrames, result.staticFrames == 1 ? "" : "s", which.c_str());
    }
    if (!result.transferNote.empty()) fprintf(out, "  note: %s\n", result.transferNote.c_str());
    if (result.untagged)
        fprintf(out, "  note: the video is tagged with other colours than BT.2020 with the PQ transfer; it is shown "
                     "as if it were BT.2020 PQ\n");
    for (const std::string& s : result.skipped)
        fprintf(out, "  note: %s left out: the container cannot hold it\n", s.c_str());
    fprintf(out, "  wrote %s (%s), %zu stream%s copied\n", options.out.c_str(), result.encoder.c_str(),
            result.copiedStreams, result.copiedStreams == 1 ? "" : "s");
    const double total = seconds(elapsed);
    fprintf(out,
            "  time: %.3f s, %.1f fps; encoder and muxer %.3f s (waited %.3f s for frames); in their threads: "
            "decode %.3f, convert %.3f, tone %.3f, Y'CbCr %.3f; %u job%s\n",
            total, total > 0.0 ? double(result.framesWritten) / total : 0.0, secondsOf(times.encode),
            secondsOf(times.encoderWaited), secondsOf(times.decode), secondsOf(times.convert), secondsOf(times.tone),
            secondsOf(times.ycbcr), settings.jobs, settings.jobs == 1 ? "" : "s");
    fflush(out);
}

// libx264 allocates blocks of several megabytes as it encodes (about one a
// frame or two for 1080p) and frees them again. glibc maps each block above
// its threshold afresh, and a block as large as the largest freed one is
// still above it, so each is faulted in and zeroed page by page, partly on
// the encoder's thread, which sets the pace. Blocks below 32 MB (glibc's
// largest threshold) are kept in the heap instead and taken again as they
// are: 2 to 4 % of a 1080p render's time.
void keepEncoderBlocksInTheHeap() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);  // nor given back between frames
#endif
}

int runRender(const RenderOptions& options) {
    const Clock::time_point started = Clock::now();
    keepEncoderBlocksInTheHeap();
    try {
        const RenderSettings settings = checkOptions(options);
        const FilmRecords film = readRecords(options, settings);
        StageTimes times;
        const RenderResult result = renderFilm(options, settings, film, times);
        printRenderSummary(StandardOutput::toolOut(), options, settings, film, result, times, Clock::now() - started);
    } catch (const RenderStop& s) {
        fprintf(stderr, "tonemill: %s\n", s.message.c_str());
        return s.status;
    }
    return kExitOk;
}

}  // namespace

Command registerRender(CLI::App& app) {
    auto options = std::make_shared<RenderOptions>();
    auto progress = std::make_shared<ProgressFlags>();
    RenderOptions& o = *options;
    CLI::App* render = app.add_subcommand(
        "render", "The whole film through each frame's table (or another rendering) on a panel, as a video");
    render->add_option("FILM", o.input, "A video FFmpeg decodes (HEVC or AV1, any container) with HDR10+")
        ->required()
        ->check(readableFile());
    render->add_option("--panel", o.panelPeak, "Panel peak in nits")->check(panelPeak())->required();
    render->add_option("--out,-o", o.out, "The video to write: OUT.mkv or OUT.mp4")->required();
    render->add_option("--rendering", o.rendering,
                       "What the frames show: table (the block's 33 points), ideal (the adapted curve), bt2390 "
                       "(the BT.2390 EETF from the layer's static peak to the panel's peak and --panel-min) or clip "
                       "(no tone mapping)")
        ->capture_default_str();
    render->add_option("--split", o.split, "A/B: the left half in --rendering, the right half in this rendering");
    render->add_option("--output", o.output,
                       "sdr: the panel's light relative to its peak, BT.709 primaries, sRGB transfer, 8-bit 4:2:0 "
                       "H.264 (libx264); pq: its light in cd/m2, BT.2020 PQ, 10-bit 4:2:0 HEVC (libx265) with the "
                       "panel as mastering display; 4:4:4 for a picture of odd width or height")
        ->capture_default_str();
    render->add_option("--metadata", o.metadata,
                       "Show the frames with this file's HDR10+ records (analyze's measured.json), frame for frame, "
                       "instead of the film's own")
        ->check(readableFile());
    render->add_option("--frames", o.frames, "Only frame N or frames A-B (numbered from 0, presentation order)");
    render->add_option("--encoder-preset", o.preset, "The x264/x265 preset")->capture_default_str();
    render->add_option("--crf", o.crf, "The encoder's constant rate factor (0-51)")->capture_default_str();
    addPanelOptions(render, o.panel, "Target dataspace of the panel (P3 targets: the PQ video's mastering display)");
    addAssumePqFlag(render, o.assumePq);
    render->add_option("--jobs,-j", o.jobs, "Threads (default: every core; the encoder's own choice of threads)")
        ->check(wholeNumber(1, 256));
    addProgressFlags(render, *progress, "Never show it");
    return {render, [options, progress] {
                options->progress = progress->choice();
                return runRender(*options);
            }};
}

}  // namespace tonemill::tool
