#include "tools/input/MetadataComparison.h"

#include <cstring>

namespace tonemill::tool {

namespace {

// The part of `metadata` that the JSON layout carries: window 0 and the
// fields visitFields shows without fullSyntax.
Hdr10PlusMetadata jsonLayoutPart(const Hdr10PlusMetadata& metadata) {
    Hdr10PlusMetadata part;
    part.fullSyntax = false;
    part.num_windows = metadata.num_windows;
    part.targeted_system_display_maximum_luminance = metadata.targeted_system_display_maximum_luminance;
    part.windows[0] = metadata.windows.at(0);
    return part;
}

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

}  // namespace tonemill::tool
