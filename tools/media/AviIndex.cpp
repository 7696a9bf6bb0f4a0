/*
 * Finds the idx1 chunk behind the first segment's movi list and turns its entries for one stream's
 * video chunks into absolute file positions. The headers must come from ReadHeaders, since the
 * search starts right after their movi list and stops at their riffEnd. Entries are gathered in a
 * local vector and handed over only once all of them fit the list, so a caller that gets false
 * finds an empty result.
 */
#include "AviIndex.h"

#include <algorithm>
#include <string>

namespace qx::avi
{

using riff::Chunk;
using riff::FourCC;
using riff::WalkStatus;

namespace
{

constexpr uint32_t kIndexChunk = FourCC('i', 'd', 'x', '1');
constexpr uint32_t kExtendedForm = FourCC('A', 'V', 'I', 'X');
constexpr size_t kEntryBytes = 16;

// Another RIFF segment follows the first one.
bool HasFurtherSegments(riff::IByteReader &reader, const Headers &headers)
{
    // RIFF chunks start on even offsets: a segment ending at 1001 is followed by one at 1002.
    const uint64_t pos = headers.riffEnd + (headers.riffEnd & 1);
    uint8_t head[12];
    return pos + 12 <= reader.Size() && reader.ReadAt(pos, head, sizeof head) &&
           riff::U32(head) == riff::kRiff && riff::U32(head + 8) == kExtendedForm;
}

} // namespace

bool ReadLegacyIndex(riff::IByteReader &reader, const Headers &headers, uint16_t stream,
                     std::vector<IndexEntry> *pEntries)
{
    pEntries->clear();
    if (!headers.hasMovie || HasFurtherSegments(reader, headers))
        return false;
    // The index follows the movi list in the first segment.
    riff::CRiffWalker walker(reader, headers.movie.Next(), headers.riffEnd);
    Chunk c;
    std::string reason;
    bool found = false;
    while (walker.Next(&c, &reason) == WalkStatus::Chunk)
        if (c.id == kIndexChunk && !c.overruns)
        {
            found = true;
            break;
        }
    // An index shorter than one 16-byte entry counts as none.
    if (!found || c.size / kEntryBytes == 0)
        return false;
    std::vector<uint8_t> body;
    if (!riff::ReadBody(reader, c, c.size, &body, &reason))
        return false;

    const uint64_t listBegin = headers.movie.Children(),
                   listEnd = std::min(headers.movie.End(), reader.Size());
    std::vector<IndexEntry> entries;
    // A partial entry at the end is dropped: 40 bytes give two entries.
    for (size_t at = 0; at + kEntryBytes <= body.size(); at += kEntryBytes)
    {
        const uint32_t id = riff::U32(&body[at]);
        if (StreamOfChunk(id) == stream && IsVideoChunk(id))
            entries.push_back(IndexEntry{riff::U32(&body[at + 8]), id, riff::U32(&body[at + 12])});
    }
    if (entries.empty())
        return false;
    // Offsets count from the list's type ("movi"), or from the file's start:
    // the first entry's own chunk id tells which.
    for (uint64_t base : {listBegin - 4, uint64_t(0)})
    {
        // With the first chunk at 2048, listBegin - 4 is 2044: a stored offset of 4 fits that
        // base, a stored 2048 fits base 0.
        const uint64_t first = base + entries[0].offset;
        uint8_t head[4];
        if (first < listBegin || first + 8 > listEnd || !reader.ReadAt(first, head, sizeof head) ||
            riff::U32(head) != entries[0].id)
            continue;
        bool fits = true;
        for (IndexEntry &e : entries)
        {
            // Changing the offsets in place is fine, as no other base is tried after this loop.
            // The 8 is the chunk's id and size, and the 64-bit sum cannot wrap.
            e.offset += base;
            fits = fits && e.offset >= listBegin && e.offset + 8 + uint64_t(e.size) <= listEnd;
        }
        if (!fits)
            return false;
        *pEntries = std::move(entries);
        return true;
    }
    return false;
}

} // namespace qx::avi
