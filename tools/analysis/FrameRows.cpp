#include "tools/analysis/FrameRows.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace tonemill::tool {

namespace {

// Version 2 added the header's cut line, version 3 the shape_difference column.
constexpr int kVersion = 3;
constexpr const char* kMagicBefore = "tonemill-analyze-rows ";  // and the version
const std::string kMagic = kMagicBefore + std::to_string(kVersion);
constexpr const char* kColumns =
    "columns frame cut_difference shape_difference pixels maxscl_r maxscl_g maxscl_b average_maxrgb dist_1 dist_5 "
    "dist_10 dist_25 dist_50 dist_75 dist_90 dist_95 dist_99 carried payload";
// The header's lines, in order (the magic line before them).
constexpr std::array<const char*, 7> kHeaderKeys{"film-frames", "film-bytes", "range", "cut",
                                                 "hdr10plus",   "video",      "columns"};
// The largest light value a measurement gives, 10,000 cd/m2 in 0.1 cd/m2.
constexpr uint32_t kLargestLight = 100000;

const char* kindName(CarriedKind kind) {
    switch (kind) {
        case CarriedKind::Own: return "own";
        case CarriedKind::Repeated: return "repeat";
        case CarriedKind::None: break;
    }
    return "none";
}

// The fields are views into `text` and are valid only as long as it is. Two spaces in a row give
// an empty field between them, which parseNumber then refuses; one trailing space adds no field.
std::vector<std::string_view> splitSpaces(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// Accepts only text that is a number from end to end: "12x", "+5", " 5" and a value too large for
// T all fail. A minus sign passes when T is signed, so callers with signed fields check the range
// themselves.
template <class T>
bool parseNumber(std::string_view text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// An even number of digits means whole bytes. Uppercase is refused because payloads are compared
// as text, and "AB" and "ab" would count as different metadata.
bool isLowerHex(std::string_view text) {
    return !text.empty() && text.size() % 2 == 0 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "frame 4 is" or "frames 4-7 are".
std::string framesAre(int64_t first, int64_t last) {
    return first == last ? "frame " + std::to_string(first) + " is"
                         : "frames " + std::to_string(first) + "-" + std::to_string(last) + " are";
}

}  // namespace

uint32_t CarriedStatistics::largestMaxScl() const { return std::max({maxScl[0], maxScl[1], maxScl[2]}); }

int64_t CarriedStatistics::distributionValue(uint8_t percentage) const {
    // Bounded by the array's size as well as by the count, since a uint8_t count can exceed the 15
    // entries. The first entry that matches wins.
    for (size_t i = 0; i < distributionCount && i < distributionPercentages.size(); ++i)
        if (distributionPercentages[i] == percentage) return distributionValues[i];
    return -1;
}

// The histogram is not kept in the row, so cutDifference has to be computed by histogramDifference
// while both frames' measurements are still at hand. The carried fields are left as they are.
void setMeasurement(FrameRow& row, const FrameMeasurement& measurement) {
    row.maxScl = measurement.maxScl;
    row.averageMaxRgb = measurement.averageMaxRgb;
    row.distribution = measurement.distribution;
    row.pixels = measurement.pixels;
}

namespace {

uint64_t binDifference(const std::array<uint32_t, FrameMeasurement::kHistogramBins>& previous,
                       const std::array<uint32_t, FrameMeasurement::kHistogramBins>& current) {
    uint64_t sum = 0;
    for (size_t b = 0; b < previous.size(); ++b) sum += previous[b] > current[b] ? previous[b] - current[b] : current[b] - previous[b];
    return sum;
}

}  // namespace

void setDifferences(FrameRow& row, const FrameMeasurement& previous, const FrameMeasurement& current) {
    if (previous.pixels != current.pixels) {
        row.cutDifference = row.shapeDifference = 2 * current.pixels;
        return;
    }
    row.cutDifference = binDifference(previous.maxRgbHistogram, current.maxRgbHistogram);
    row.shapeDifference = binDifference(previous.shapeHistogram, current.shapeHistogram);
}

std::string formatRowsHeader(const RowsHeader& h) {
    auto oneLine = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    };
    const std::string cut = h.cut() ? std::to_string(h.cutAt) + " " + oneLine(h.cutReason) : "-";
    return kMagic + "\nfilm-frames " + std::to_string(h.filmFrames) + "\nfilm-bytes " +
           std::to_string(h.filmBytes) + "\nrange " + std::to_string(h.first) + " " + std::to_string(h.last) +
           "\ncut " + cut + "\nhdr10plus " + (h.carriesHdr10Plus ? "1" : "0") + "\nvideo " + oneLine(h.video) +
           "\n" + kColumns + "\n";
}

std::string implausibleMeasurement(const FrameRow& r, uint64_t picturePixels) {
    // A measurement counts pixels in 32 bits.
    if (picturePixels != 0 ? r.pixels != picturePixels : r.pixels == 0 || r.pixels > UINT32_MAX)
        return std::to_string(r.pixels) + " pixels, where the film's pictures have " +
               (picturePixels ? std::to_string(picturePixels) : std::string("some"));
    if (r.cutDifference > 2 * r.pixels)
        return "cut_difference " + std::to_string(r.cutDifference) + " is above twice the pixels";
    if (r.shapeDifference > 2 * r.pixels)
        return "shape_difference " + std::to_string(r.shapeDifference) + " is above twice the pixels";
    const uint32_t peak = std::max({r.maxScl[0], r.maxScl[1], r.maxScl[2]});
    if (peak > kLargestLight)
        return "MaxScl " + std::to_string(peak) + " is above 10,000 cd/m2 (" + std::to_string(kLargestLight) + ")";
    if (r.averageMaxRgb > peak)
        return "average_maxrgb " + std::to_string(r.averageMaxRgb) + " is above the largest MaxScl";
    // Slots 1, 25, 50, 75, 90, 95 and 99 are percentiles of one distribution.
    constexpr std::array<size_t, 7> kMaxRgbSlots{0, 3, 4, 5, 6, 7, 8};
    for (size_t k = 0; k < r.distribution.size(); ++k) {
        const std::string name = "dist_" + std::to_string(FrameMeasurement::kDistributionIndex[k]);
        if (k == 2) {
            if (r.distribution[k] > 100) return name + " " + std::to_string(r.distribution[k]) + " is not a percent";
        } else if (r.distribution[k] > peak) {
            return name + " " + std::to_string(r.distribution[k]) + " is above the largest MaxScl";
        }
    }
    for (size_t i = 1; i < kMaxRgbSlots.size(); ++i)
        if (r.distribution[kMaxRgbSlots[i]] < r.distribution[kMaxRgbSlots[i - 1]])
            return "dist_" + std::to_string(FrameMeasurement::kDistributionIndex[kMaxRgbSlots[i]]) +
                   " is below dist_" + std::to_string(FrameMeasurement::kDistributionIndex[kMaxRgbSlots[i - 1]]);
    return "";
}

uint64_t picturePixelsOf(const std::string& video) {
    for (std::string_view word : splitSpaces(video)) {
        const size_t x = word.find('x');
        uint32_t width = 0, height = 0;
        if (x != std::string_view::npos && parseNumber(word.substr(0, x), width) &&
            parseNumber(word.substr(x + 1), height))
            return uint64_t(width) * height;
    }
    return 0;
}

std::string formatRow(const FrameRow& r, const FrameRow* previous) {
    std::string line = std::to_string(r.frame) + " " + std::to_string(r.cutDifference) + " " +
                       std::to_string(r.shapeDifference) + " " + std::to_string(r.pixels);
    for (uint32_t v : r.maxScl) line += " " + std::to_string(v);
    line += " " + std::to_string(r.averageMaxRgb);
    for (uint32_t v : r.distribution) line += " " + std::to_string(v);
    line += std::string(" ") + kindName(r.carried) + " ";
    if (r.carriedPayload.empty())
        line += "-";
    else if (previous != nullptr && previous->carriedPayload == r.carriedPayload)
        line += "=";
    else
        line += r.carriedPayload;
    return line + "\n";
}

std::string formatRowsEnd(size_t rows) { return "end " + std::to_string(rows) + "\n"; }

void RowsReader::fail(const std::string& what) const {
    throw std::runtime_error(mName + ": line " + std::to_string(mLine) + ": " + what);
}

void RowsReader::line(const std::string& text) {
    ++mLine;
    if (mEnded) fail("text after the closing line");
    const std::string_view t(text);
    if (mLine == 1) {
        int version = 0;
        if (t.substr(0, std::strlen(kMagicBefore)) == kMagicBefore &&
            parseNumber(t.substr(std::strlen(kMagicBefore)), version) && version >= 1 && version < kVersion)
            fail("written by an earlier version of tonemill analyze (\"" + text +
                 "\"), without what this one finds scenes by: measure its frames again");
        if (t != kMagic) fail("not a rows file of tonemill analyze (expected \"" + kMagic + "\")");
        return;
    }
    if (mHeaderLines < int(kHeaderKeys.size())) {
        const std::string_view key = kHeaderKeys[size_t(mHeaderLines++)];
        if (key == "columns") {
            if (t != kColumns) fail("the columns are not those this version writes");
            return;
        }
        if (t.substr(0, key.size()) != key || t.size() <= key.size() || t[key.size()] != ' ')
            fail("expected \"" + std::string(key) + " ...\" in the header");
        const std::string_view v = t.substr(key.size() + 1);
        if (key == "film-frames") {
            if (!parseNumber(v, mHeader.filmFrames) || mHeader.filmFrames < 0) fail("film-frames is not a count");
        } else if (key == "film-bytes") {
            if (!parseNumber(v, mHeader.filmBytes)) fail("film-bytes is not a count");
        } else if (key == "range") {
            const auto range = splitSpaces(v);
            if (range.size() != 2 || !parseNumber(range[0], mHeader.first) || !parseNumber(range[1], mHeader.last) ||
                mHeader.first < 0 || mHeader.last < mHeader.first || mHeader.last >= mHeader.filmFrames)
                fail("range is not FIRST LAST within the film's frames");
        } else if (key == "cut") {
            if (v != "-") {
                const size_t space = v.find(' ');
                if (space == std::string_view::npos || !parseNumber(v.substr(0, space), mHeader.cutAt) ||
                    mHeader.cutAt <= mHeader.last || mHeader.cutAt > mHeader.filmFrames)
                    fail("cut is not \"-\" or \"FRAME WHY\" with FRAME after the range, within the film");
                mHeader.cutReason = std::string(v.substr(space + 1));
            }
        } else if (key == "hdr10plus") {
            if (v != "0" && v != "1") fail("hdr10plus is not 0 or 1");
            mHeader.carriesHdr10Plus = v == "1";
        } else {
            mHeader.video = std::string(v);
            mPicturePixels = picturePixelsOf(mHeader.video);
        }
        return;
    }
    if (t.substr(0, 4) == "end ") {
        size_t count = 0;
        if (!parseNumber(t.substr(4), count) || count != mRows.size())
            fail("the closing line does not give the number of rows read (" + std::to_string(mRows.size()) + ")");
        mEnded = true;
        return;
    }
    const auto f = splitSpaces(t);
    constexpr size_t kFields = 4 + 3 + 1 + 9 + 2;
    if (f.size() != kFields) fail(std::to_string(f.size()) + " fields, expected " + std::to_string(kFields));
    FrameRow row;
    bool ok = parseNumber(f[0], row.frame) && parseNumber(f[1], row.cutDifference) &&
              parseNumber(f[2], row.shapeDifference) && parseNumber(f[3], row.pixels);
    for (size_t c = 0; c < 3; ++c) ok = ok && parseNumber(f[4 + c], row.maxScl[c]);
    ok = ok && parseNumber(f[7], row.averageMaxRgb);
    for (size_t s = 0; s < 9; ++s) ok = ok && parseNumber(f[8 + s], row.distribution[s]);
    if (!ok) fail("a field is not an unsigned integer");
    const int64_t expected = mHeader.first + int64_t(mRows.size());
    if (row.frame != expected) fail("frame " + std::to_string(row.frame) + " where frame " + std::to_string(expected) + " belongs");
    if (row.frame > mHeader.last) fail("frame " + std::to_string(row.frame) + " is past the header's range");
    const std::string implausible = implausibleMeasurement(row, mPicturePixels);
    if (!implausible.empty()) fail("frame " + std::to_string(row.frame) + ": no measurement gives this: " + implausible);
    const std::string_view kind = f[17], payload = f[18];
    if (kind == "none" && payload == "-") {
        row.carried = CarriedKind::None;
    } else if (kind == "own" || kind == "repeat") {
        row.carried = kind == "own" ? CarriedKind::Own : CarriedKind::Repeated;
        if (payload == "=") {
            if (mRows.empty() || mRows.back().carriedPayload.empty()) fail("\"=\" with no payload before it");
            row.carriedPayload = mRows.back().carriedPayload;
        } else if (isLowerHex(payload)) {
            row.carriedPayload = std::string(payload);
        } else {
            fail("the payload is not hex digits or \"=\"");
        }
    } else {
        fail("carried is not \"none -\", \"own PAYLOAD\" or \"repeat PAYLOAD\"");
    }
    mRows.push_back(std::move(row));
}

void RowsReader::finish() {
    if (mLine == 0 || mHeaderLines < int(kHeaderKeys.size())) fail("the header is incomplete");
    if (!mEnded) fail("no closing line: the file is cut short");
    const int64_t want = mHeader.last - mHeader.first + 1;
    if (int64_t(mRows.size()) != want)
        fail(std::to_string(mRows.size()) + " rows for the " + std::to_string(want) + " frames of its range");
}

MergedRows mergeRows(std::vector<RowsSegment> segments) {
    if (segments.empty()) throw std::runtime_error("no rows files to merge");
    std::stable_sort(segments.begin(), segments.end(),
                     [](const RowsSegment& a, const RowsSegment& b) { return a.header.first < b.header.first; });
    MergedRows merged;
    const RowsHeader& film = segments.front().header;
    for (const RowsSegment& s : segments) {
        const RowsHeader& h = s.header;
        if (h.filmFrames != film.filmFrames || h.filmBytes != film.filmBytes ||
            h.carriesHdr10Plus != film.carriesHdr10Plus || h.video != film.video)
            throw std::runtime_error(s.name + " and " + segments.front().name +
                                     " are rows of different films (frames, size or video differ)");
    }
    // A cut film stays cut unless rows measured by another run hold the frame where it was cut.
    const auto holds = [&](int64_t frame) {
        return std::any_of(segments.begin(), segments.end(),
                           [&](const RowsSegment& o) { return o.header.first <= frame && frame <= o.header.last; });
    };
    for (const RowsSegment& s : segments)
        if (s.header.cut() && !holds(s.header.cutAt))
            throw RowsOfCutFilm(s.name + ": the film could not be measured from frame " + std::to_string(s.header.cutAt) +
                                " of its " + std::to_string(film.filmFrames) + " (" + s.header.cutReason +
                                "): it is cut, and its rows make no analysis");
    int64_t next = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const RowsSegment& s = segments[i];
        if (s.header.first > next)
            throw std::runtime_error(framesAre(next, s.header.first - 1) + " in no rows file of the film's " +
                                     std::to_string(film.filmFrames) + " (a gap before " +
                                     s.name + ")");
        if (s.header.first < next)
            throw std::runtime_error(framesAre(s.header.first, std::min(next, s.header.last + 1) - 1) +
                                     " in both " + segments[i - 1].name + " and " + s.name + " (an overlap)");
        next = s.header.last + 1;
    }
    if (next < film.filmFrames)
        throw std::runtime_error(framesAre(next, film.filmFrames - 1) + " in no rows file of the film's " +
                                 std::to_string(film.filmFrames) + " (a gap at the end)");
    merged.film = film;
    merged.film.first = 0;
    merged.film.last = film.filmFrames - 1;
    merged.rows.reserve(size_t(film.filmFrames));
    for (RowsSegment& s : segments)
        for (FrameRow& r : s.rows) merged.rows.push_back(std::move(r));
    return merged;
}

}  // namespace tonemill::tool
