/*
 * Walks nested chunks with a stack of levels, each holding the next position and the end of one
 * list. Next reads a chunk header from the top level and moves that level past the chunk; Enter
 * pushes the list just returned, so its children come before the chunks that follow it. ReadBody
 * then loads the body of a returned chunk. Reads go through the IByteReader, which must outlive
 * the walker.
 */
#include "RiffWalker.h"

#include <algorithm>
#include <cstring>

namespace qx::riff
{

std::string FourCCText(uint32_t fourcc)
{
    std::string s(4, '?');
    for (int i = 0; i < 4; ++i)
    {
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
        if (c >= 0x20 && c < 0x7F)
            s[i] = c;
    }
    return s;
}

bool CMemoryReader::ReadAt(uint64_t offset, void *pData, size_t cb)
{
    // Compares against the bytes left, since offset + cb could wrap: of 10 bytes, offset 8 leaves
    // 2, so 3 are refused.
    if (offset > m_cb || cb > m_cb - offset)
        return false;
    if (cb)
        memcpy(pData, m_p + offset, cb);
    return true;
}

CRiffWalker::CRiffWalker(IByteReader &reader, uint64_t begin, uint64_t end)
    : m_Reader(reader)
{
    Restart(begin, end);
}

void CRiffWalker::Restart(uint64_t begin, uint64_t end)
{
    end = std::min(end, m_Reader.Size());
    // An end before begin gives an empty level. One level is always present, which Next relies on
    // when it takes the last.
    m_Levels.assign(1, Level{begin, std::max(begin, end)});
}

WalkStatus CRiffWalker::Next(Chunk *pChunk, std::string *pReason)
{
    // Lists that have ended hand back to the list holding them.
    while (m_Levels.size() > 1 && m_Levels.back().pos + 8 > m_Levels.back().end)
        m_Levels.pop_back();
    Level &level = m_Levels.back();
    if (level.pos + 8 > level.end)
        return WalkStatus::End;

    uint8_t head[12];
    if (!m_Reader.ReadAt(level.pos, head, 8))
    {
        *pReason = "the file could not be read";
        return WalkStatus::Damaged;
    }
    Chunk c;
    c.offset = level.pos;
    c.id = U32(head);
    c.size = U32(head + 4);
    // The header fits in the level by the test above, so this cannot go below zero.
    const uint64_t room = level.end - c.Data();
    c.overruns = c.size > room;
    c.available = std::min<uint64_t>(c.size, room);
    if (c.IsList())
    {
        if (c.size < 4)
        {
            *pReason = "a " + FourCCText(c.id) + " chunk of " + std::to_string(c.size) + " bytes at offset " +
                       std::to_string(c.offset) + " cannot hold its list type";
            return WalkStatus::Damaged;
        }
        if (c.available < 4)
        {
            *pReason = "the " + FourCCText(c.id) + " list at offset " + std::to_string(c.offset) +
                       " is cut short before its type";
            return WalkStatus::Damaged;
        }
        if (!m_Reader.ReadAt(c.Data(), head + 8, 4))
        {
            *pReason = "the file could not be read";
            return WalkStatus::Damaged;
        }
        c.type = U32(head + 8);
    }
    // Past the end at worst: the level ends with this chunk.
    level.pos = c.Next();
    *pChunk = c;
    return WalkStatus::Chunk;
}

void CRiffWalker::Enter(const Chunk &list)
{
    // Must come before another Next: the end is clipped to the level that holds the list.
    const uint64_t end = std::min(list.End(), m_Levels.back().end);
    m_Levels.push_back({list.Children(), std::max(list.Children(), end)});
}

bool ReadBody(IByteReader &reader, const Chunk &chunk, size_t limit, std::vector<uint8_t> *pBody,
              std::string *pReason)
{
    const std::string what = "the " +
                             (chunk.IsList() ? FourCCText(chunk.type) + " list" : FourCCText(chunk.id)) +
                             " at offset " + std::to_string(chunk.offset);
    if (chunk.overruns)
    {
        *pReason = what + " runs past the end of the file or of the list holding it (" +
                   std::to_string(chunk.size) + " bytes, " + std::to_string(chunk.available) + " there)";
        return false;
    }
    if (chunk.size > limit)
    {
        *pReason = what + " is too large (" + std::to_string(chunk.size) + " bytes)";
        return false;
    }
    // A list's body starts with its type, as Data() lies right after the size. The limit was
    // tested first, so a damaged size cannot ask for more memory than that.
    pBody->resize(chunk.size);
    if (!reader.ReadAt(chunk.Data(), pBody->data(), pBody->size()))
    {
        *pReason = "the file could not be read";
        return false;
    }
    return true;
}

} // namespace qx::riff
