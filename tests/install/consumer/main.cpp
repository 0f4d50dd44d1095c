// Drives one HDR10+ frame through the installed libtonemill and calls the
// installed metadata hook; exits 0 when both answer as they should.

#include <cstdio>
#include <cstring>

#include <tonemill/IDPUHdr10CommandWriter.h>
#include <tonemill/OrvaneHdrDynamicInfo.h>
#include <tonemill/hdr10pMetaInterface.h>
#include <tonemill/meta2lut.h>

int main() {
    _OrvaneHdrDynamicInfo record;
    // Fields not set below stay zero, so the record has no percentile entries and no tone curve of
    // its own.
    memset(&record, 0, sizeof record);
    // These are tenths of nits, so the largest component is 4000 nits.
    record.maxscl[0] = 40000;
    record.maxscl[1] = 30000;
    record.maxscl[2] = 20000;

    IDPUHdr10CommandWriter* writer = IDPUHdr10CommandWriter::createInstance();
    writer->setTargetDisplayLuminance(0, 500);
    writer->setLayerStaticMetadata(0, 0x9c60000, 0, 1000);
    writer->setLayerOpaqueData(0, &record, sizeof record);
    const hdrCoef* block = writer->getParams();
    unsigned int x[33] = {}, y[33] = {};
    // The direct call gets the same panel and layer peaks as the writer, so its 33 points must
    // equal those in the block.
    meta2lut_dtm(500, 1000, &record, x, y, 33);
    // The null check comes first because the later terms read the block, and the writer is deleted
    // only after the comparison.
    const bool blockOk = block != nullptr && block->tm_ctrl == 1 && block->tm_x[0] == 0 &&
                         block->tm_x[31] + block->tm_x[32] == (1u << 27) &&
                         memcmp(block->tm_x, x, sizeof x) == 0 && memcmp(block->tm_y, y, sizeof y) == 0;
    delete writer;

    hdr10pMetaInterface* hook = hdr10pMetaInterface::createInstance();
    const bool hookOk = hook != nullptr && hook->meta2meta(nullptr, 0, 0, nullptr, 0) == 0;
    delete hook;

    fprintf(stderr, "consumer: block %s, hook %s\n", blockOk ? "ok" : "wrong", hookOk ? "ok" : "wrong");
    return blockOk && hookOk ? 0 : 1;
}
