/*
 * Turns the payloads and frame starts a codec finds into a payload index for each shown frame. The
 * reading loop feeds file chunks to the StreamCodec; for each unit, openUnit has to come first,
 * since errors and payload origins quote its position. A payload then waits in the collector until
 * addShownFrame takes it, and finish adds the notes and rejects a stream without frames.
 */
#include "tools/input/StreamReader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/input/InputFile.h"
#include "tools/input/St2094Payload.h"

namespace tonemill::tool {

int32_t internPayload(MetadataInput& input, PayloadIndex& index, const uint8_t* payload, size_t size,
                      const std::string& origin) {
    // Streams repeat the same payload frame after frame: decode each distinct one once.
    const std::string_view bytes(reinterpret_cast<const char*>(payload), size);
    // A miss decodes before anything is stored, so a malformed payload leaves both `input` and
    // `index` unchanged. `origin` is kept from the first occurrence only.
    auto known = index.find(bytes);
    if (known != index.end()) return known->second;
    Hdr10PlusMetadata metadata = decodeHdr10PlusPayload(payload, size, nullptr);
    input.payloads.push_back(std::move(metadata), origin);
    return index.emplace(std::string(bytes), static_cast<int32_t>(input.payloads.size() - 1)).first->second;
}

void FrameMetadataCollector::openUnit(uint64_t fileOffset) {
    ++mUnitsOpened;
    mUnitOffset = fileOffset;
}

std::string FrameMetadataCollector::where() const {
    // Units count from 0, so the open one is the number opened minus one.
    const size_t index = mUnitsOpened > 0 ? mUnitsOpened - 1 : 0;
    return std::string(mTerms.unit) + " " + std::to_string(index) + " at byte " + std::to_string(mUnitOffset);
}

InputError FrameMetadataCollector::fail(const std::string& field, const std::string& detail) const {
    // The number of frames so far is also the index of the next frame, the one the payload was
    // meant for.
    return InputError(describeInputProblem(mInput.path, static_cast<int64_t>(mInput.frames.size()), field,
                                           detail + " (" + where() + ")"));
}

void FrameMetadataCollector::addPayload(const uint8_t* payload, size_t size) {
    int32_t index;
    try {
        index = internPayload(mInput, mPayloadIndex, payload, size, where());
    } catch (const FieldError& e) {
        throw fail(e.field(), e.what());
    }
    if (mPending >= 0) ++mReplaced;
    mPending = index;
}

void FrameMetadataCollector::addShownFrame() {
    // Both vectors grow by one per frame. Payload 0, two frames, payload 1 and a frame give
    // indices 0, 0, 1 and own flags true, false, true; frames before any payload get -1.
    mInput.ownPayload.push_back(mPending >= 0);
    if (mPending >= 0) {
        mCurrent = mPending;
        mPending = -1;
    }
    mInput.frames.push_back(mCurrent);
}

void FrameMetadataCollector::cutAt(uint64_t fileOffset, const std::string& what) {
    mInput.cutReason = mInput.path + ": cut at byte " + std::to_string(fileOffset) + ": " + what;
}

void FrameMetadataCollector::finish(const std::vector<std::string>& codecNotes) {
    std::vector<std::string>& notes = mInput.notes;
    if (mPending >= 0) notes.push_back(std::string("HDR10+ metadata after the last ") + mTerms.frame + " was ignored");
    notes.insert(notes.end(), codecNotes.begin(), codecNotes.end());
    if (mOtherPayloads) notes.push_back(std::to_string(mOtherPayloads) + " " + mTerms.otherCarriers + " were skipped");
    if (mReplaced)
        notes.push_back(std::to_string(mReplaced) + " " + mTerms.frames + " carried more than one " + mTerms.carrier +
                        "; the last one was used");
    // A stream cut before its first frame: the cut is the reason, not the missing frames.
    if (mInput.frames.empty() && mInput.wasCut()) throw InputError(mInput.cutReason + "; no frame could be read before");
    if (mInput.frames.empty()) throw InputError(mInput.path + ": the stream holds " + mTerms.noFrame);
}

void readStreamFile(const std::string& path, ReadProgress* progress, StreamCodec& codec) {
    uint64_t total = 0;
    const FileHandle handle = openInputFile(path, &total);
    FILE* const file = handle.get();
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t done = 0;
    for (;;) {
        const size_t n = fread(chunk.data(), 1, chunk.size(), file);
        // fread returns 0 at the end and on failure alike; ferror tells them apart before the
        // codec is told the stream is complete.
        if (n == 0) break;
        codec.feedStream(chunk.data(), n, false);
        done += n;
        if (progress) progress->bytesRead(done, total);
    }
    if (ferror(file)) throw InputError(path + ": cannot read at byte " + std::to_string(done) + ": " + strerror(errno));
    codec.feedStream(nullptr, 0, true);
    codec.finish(false);
}

}  // namespace tonemill::tool
