/*
 * Walks the fields of HDR10+ payloads with visitors and compares what they collect. Both visitors
 * are fed through visitCompared, which first cuts a payload down to the JSON part where asked, so
 * keys and listed differences rest on the same fields. numberRecords uses the keys to give equal
 * payloads of two inputs one number; RecordDifferences takes two such numbers back to their
 * payloads and keeps the differences it works out.
 */
#include "tools/input/MetadataComparison.h"

#include <cstring>

namespace tonemill::tool {

namespace {

// The part of `metadata` that the JSON layout carries: window 0 and the
// fields visitFields shows without fullSyntax.
Hdr10PlusMetadata jsonLayoutPart(const Hdr10PlusMetadata& metadata) {
    Hdr10PlusMetadata part;
    part.fullSyntax = false;
    // Keeps the payload's own count although one window is copied, so payloads of 1 and 3 windows
    // still differ here.
    part.num_windows = metadata.num_windows;
    part.targeted_system_display_maximum_luminance = metadata.targeted_system_display_maximum_luminance;
    part.windows[0] = metadata.windows.at(0);
    return part;
}

// The reduced copy is a temporary that ends with the call, so `visit` must not keep a reference to
// it. A payload already in that form is passed as it is.
template <class Visit>
void visitCompared(const Hdr10PlusMetadata& metadata, ComparedFields fields, Visit&& visit) {
    if (fields == ComparedFields::JsonLayout && (metadata.fullSyntax || metadata.windows.size() > 1))
        visit(jsonLayoutPart(metadata));
    else
        visit(metadata);
}

// Appends every value as four bytes, and each array's length before its values.
class KeyWriter : public FieldVisitor {
public:
    explicit KeyWriter(std::string& key) : mKey(key) {}
    void value(const FieldLabel&, uint32_t value) override { put(value); }
    void array(const FieldLabel&, const uint32_t* values, size_t count) override {
        // Without the length, the arrays {1}, {2, 3} and {1, 2}, {3} would give the same bytes;
        // with it they give 1 1 2 2 3 and 2 1 2 1 3.
        put(static_cast<uint32_t>(count));
        for (size_t i = 0; i < count; ++i) put(values[i]);
    }

private:
    void put(uint32_t value) {
        char bytes[4];
        memcpy(bytes, &value, 4);
        mKey.append(bytes, 4);
    }
    std::string& mKey;
};

struct FieldValue {
    std::string name;
    std::vector<uint32_t> values;
};

class FieldCollector : public FieldVisitor {
public:
    explicit FieldCollector(std::vector<FieldValue>& fields) : mFields(fields) {}
    void value(const FieldLabel& label, uint32_t value) override { mFields.push_back({name(label), {value}}); }
    void array(const FieldLabel& label, const uint32_t* values, size_t count) override {
        mFields.push_back({name(label), std::vector<uint32_t>(values, values + count)});
    }

private:
    static std::string name(const FieldLabel& label) { return label.jsonName ? label.jsonName : label.text(); }
    std::vector<FieldValue>& mFields;
};

std::vector<FieldValue> collectFields(const Hdr10PlusMetadata& metadata, ComparedFields fields) {
    std::vector<FieldValue> values;
    values.reserve(64);
    visitCompared(metadata, fields, [&](const Hdr10PlusMetadata& m) {
        FieldCollector collector(values);
        visitFields(m, collector);
    });
    return values;
}

std::string valueText(const FieldValue& field) {
    std::string text;
    for (size_t i = 0; i < field.values.size(); ++i) {
        if (i) text += ' ';
        text += std::to_string(field.values[i]);
    }
    return text;
}

}  // namespace

std::string comparisonKey(const Hdr10PlusMetadata& metadata, ComparedFields fields) {
    std::string key;
    visitCompared(metadata, fields, [&](const Hdr10PlusMetadata& m) {
        KeyWriter writer(key);
        visitFields(m, writer);
    });
    return key;
}

std::vector<FieldDifference> differingFields(const Hdr10PlusMetadata& a, const Hdr10PlusMetadata& b,
                                             ComparedFields fields) {
    const std::vector<FieldValue> inA = collectFields(a, fields);
    const std::vector<FieldValue> inB = collectFields(b, fields);
    std::vector<bool> seenInB(inB.size(), false);
    std::vector<FieldDifference> differences;
    // Matches by name, not position, because a field that one payload lacks shifts those after it.
    // inB.size() stands for not found.
    auto find = [&](const std::string& name) {
        for (size_t i = 0; i < inB.size(); ++i)
            if (inB[i].name == name) return i;
        return inB.size();
    };
    for (const FieldValue& field : inA) {
        const size_t other = find(field.name);
        if (other == inB.size()) {
            differences.push_back({field.name, valueText(field), std::nullopt});
            continue;
        }
        seenInB[other] = true;
        if (inB[other].values != field.values) differences.push_back({field.name, valueText(field), valueText(inB[other])});
    }
    for (size_t i = 0; i < inB.size(); ++i)
        if (!seenInB[i]) differences.push_back({inB[i].name, std::nullopt, valueText(inB[i])});
    return differences;
}

NumberedRecords numberRecords(const MetadataInput& a, const MetadataInput& b) {
    NumberedRecords numbered;
    // A JSON file carries part of the syntax only: then both sides are compared on that part.
    auto fullSyntax = [](const MetadataInput& input) {
        for (const Hdr10PlusMetadata& payload : input.payloads)
            if (!payload.fullSyntax) return false;
        return true;
    };
    // Must be settled before the first key is made: a single payload without full syntax, in
    // either input, puts both inputs on the JSON part.
    numbered.fields = fullSyntax(a) && fullSyntax(b) ? ComparedFields::All : ComparedFields::JsonLayout;
    // Shared by both runs of framesOf, `a` first. If `a` holds X and Y and `b` holds Y and Z, X
    // becomes 0, Y is 1 in both and Z is 2.
    std::unordered_map<std::string, int32_t> byKey;
    auto framesOf = [&](const MetadataInput& input) {
        std::vector<int32_t> ofPayload(input.payloads.size());
        for (size_t p = 0; p < input.payloads.size(); ++p) {
            const auto [at, added] =
                byKey.emplace(comparisonKey(input.payloads[p], numbered.fields), int32_t(numbered.records.size()));
            // A new key was numbered with the size of `records`, so the payload lands at the index
            // its number names.
            if (added) numbered.records.push_back(&input.payloads[p]);
            ofPayload[p] = at->second;
        }
        FrameRecords frames;
        frames.records.resize(input.frames.size());
        frames.ownPayload.resize(input.frames.size());
        for (size_t f = 0; f < input.frames.size(); ++f) {
            frames.records[f] = input.frames[f] < 0 ? kNoRecord : ofPayload[size_t(input.frames[f])];
            frames.ownPayload[f] = input.hasOwnPayload(f);
        }
        return frames;
    };
    numbered.a = framesOf(a);
    numbered.b = framesOf(b);
    return numbered;
}

const std::vector<FieldDifference>& RecordDifferences::of(int32_t a, int32_t b) {
    static const std::vector<FieldDifference> kNone;
    if (a == kNoRecord || b == kNoRecord) return kNone;
    // Packs the pair in order, `a` in the high half: (1, 2) gives 0x0000000100000002, and (2, 1)
    // is a separate entry.
    const uint64_t pair = uint64_t(uint32_t(a)) << 32 | uint32_t(b);
    auto known = mKnown.find(pair);
    if (known == mKnown.end())
        known = mKnown
                    .emplace(pair, differingFields(*mNumbered.records[size_t(a)], *mNumbered.records[size_t(b)],
                                                   mNumbered.fields))
                    .first;
    // std::unordered_map leaves its elements in place as it grows, so references returned by
    // earlier calls stay valid while this object lives.
    return known->second;
}

}  // namespace tonemill::tool
