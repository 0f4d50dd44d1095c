#pragma once

// Two payloads compared field by field, for `compare`: a key that is equal
// exactly when the compared fields are, and the fields that differ, named as
// the JSON layout names them where it has a name (MaxScl, AverageRGB, ...)
// and by the ST 2094-40 syntax otherwise (as inspect prints them).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/analysis/RecordAlignment.h"
#include "tools/input/Hdr10PlusMetadata.h"
#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

// What two inputs can be compared on: every field of the payload, or, when
// one side is JSON, only what the JSON layout carries (window 0's statistics
// and curve, the targeted luminance and the number of windows).
enum class ComparedFields { All, JsonLayout };

// The compared fields' values in syntax order, with the lengths of arrays:
// two payloads have equal keys exactly when their compared fields are equal.
std::string comparisonKey(const Hdr10PlusMetadata& metadata, ComparedFields fields);

// A field that differs, its values as inspect prints them ("1200 340 80"
// for an array); none on the side whose payload does not hold the field (a
// curve's knee point where tone_mapping_flag is 0).
struct FieldDifference {
    std::string name;
    std::optional<std::string> a;
    std::optional<std::string> b;
};

// The compared fields whose values differ, in syntax order, those only `b`
// holds last.
std::vector<FieldDifference> differingFields(const Hdr10PlusMetadata& a, const Hdr10PlusMetadata& b,
                                             ComparedFields fields);

// Both inputs' frames as record numbers for alignRecords: equal numbers for
// equal compared fields, in either input.
struct NumberedRecords {
    ComparedFields fields = ComparedFields::All;
    FrameRecords a;
    FrameRecords b;
    std::vector<const Hdr10PlusMetadata*> records;  // a payload for each number
};

// Numbers the records of `a` and `b`, compared on every field unless one of
// them is JSON. The inputs must outlive the result.
NumberedRecords numberRecords(const MetadataInput& a, const MetadataInput& b);

// The fields that differ between two numbered records, worked out once per pair.
class RecordDifferences {
public:
    explicit RecordDifferences(const NumberedRecords& numbered) : mNumbered(numbered) {}
    // None when either is kNoRecord.
    const std::vector<FieldDifference>& of(int32_t a, int32_t b);

private:
    const NumberedRecords& mNumbered;
    std::unordered_map<uint64_t, std::vector<FieldDifference>> mKnown;
};

}  // namespace tonemill::tool
