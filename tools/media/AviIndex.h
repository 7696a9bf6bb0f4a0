// The legacy index (idx1) of an AVI file's first segment: where each chunk
// of a stream lies. A damaged frame list can hide frames from a walk of the
// list (one size that is wrong skips the frames behind it); the index still
// points at each of them.
#pragma once

#include <cstdint>
#include <vector>

#include "AviStructure.h"
#include "RiffWalker.h"

namespace qx::avi
{

struct IndexEntry
{
    uint64_t offset = 0; // of the chunk's header (its id), in the file
    uint32_t id = 0;
    uint32_t size = 0; // of its body, as the index says
};

// The first segment's idx1 entries for `stream`'s video chunks, in order.
// False when there is none, or it does not fit the file (its entries must
// lie inside the movi list, counted from the list or from the file's start,
// as writers differ). Files that go on in further segments are not indexed
// here: idx1 covers only the first one.
bool ReadLegacyIndex(riff::IByteReader &reader, const Headers &headers, uint16_t stream,
                     std::vector<IndexEntry> *pEntries);

} // namespace qx::avi
