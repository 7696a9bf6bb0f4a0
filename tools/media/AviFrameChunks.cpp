#include "AviFrameChunks.h"

#include <algorithm>

namespace qx::avi
{

using riff::Chunk;
using riff::FourCC;
using riff::WalkStatus;

namespace
{

constexpr uint32_t kMovieList = FourCC('m', 'o', 'v', 'i');
constexpr uint32_t kRecordList = FourCC('r', 'e', 'c', ' ');
constexpr uint32_t kExtendedForm = FourCC('A', 'V', 'I', 'X');
constexpr uint32_t kLegacyIndex = FourCC('i', 'd', 'x', '1');
constexpr uint32_t kPadding = FourCC('J', 'U', 'N', 'K');

// What may follow a frame list in its segment: its index ('idx1', or an
// 'ix##' standard index), padding, lists such as INFO.
bool BelongsAfterList(uint32_t id)
{
    return id == kLegacyIndex || id == kPadding || id == riff::kList ||
           (id & 0xFFFF) == FourCC('i', 'x', 0, 0);
}

} // namespace

CFrameChunks::CFrameChunks(riff::IByteReader &reader, const Headers &headers)
    : m_Reader(reader)
    , m_Walker(reader, 0, 0)
    , m_nRiffEnd(headers.riffEnd)
{
    if (headers.hasMovie)
        StartList(headers.movie);
}

void CFrameChunks::StartList(const Chunk &movie)
{
    m_Walker.Restart(movie.Children(), std::min(movie.End(), m_nRiffEnd));
    m_nListEnd = movie.End();
    m_bListCut = movie.End() > m_Reader.Size();
}

void CFrameChunks::CheckAfterList()
{
    riff::CRiffWalker rest(m_Reader, m_nListEnd + (m_nListEnd & 1), m_nRiffEnd);
    Chunk c;
    std::string damage;
    for (;;)
    {
        const WalkStatus status = rest.Next(&c, &damage);
        if (status == WalkStatus::End)
            return;
        if (status == WalkStatus::Damaged || !BelongsAfterList(c.id))
        {
            m_bDataAfterList = true;
            return;
        }
    }
}

bool CFrameChunks::EnterNextSegment()
{
    const uint64_t pos = m_nRiffEnd + (m_nRiffEnd & 1);
    riff::CRiffWalker file(m_Reader, pos, m_Reader.Size());
    Chunk riff, movie;
    std::string damage; // a damaged next segment ends the file as a missing one does
    if (file.Next(&riff, &damage) != WalkStatus::Chunk || riff.id != riff::kRiff ||
        riff.type != kExtendedForm)
    {
        // Bytes after the last segment that are no padding: what a damaged
        // segment size leaves outside (frames among them, perhaps).
        uint8_t after[8] = {};
        if (pos + sizeof after <= m_Reader.Size() && m_Reader.ReadAt(pos, after, sizeof after) &&
            std::any_of(std::begin(after), std::end(after), [](uint8_t b) { return b != 0; }))
            m_bDataAfterList = true;
        return false;
    }
    file.Enter(riff);
    // Its movi list comes first.
    if (file.Next(&movie, &damage) != WalkStatus::Chunk || movie.id != riff::kList ||
        movie.type != kMovieList)
        return false;
    m_nRiffEnd = riff.Data() + riff.available;
    StartList(movie);
    ++m_nSegments;
    return true;
}

WalkStatus CFrameChunks::Next(Chunk *pChunk, std::string *pReason)
{
    for (;;)
    {
        Chunk c;
        const WalkStatus status = m_Walker.Next(&c, pReason);
        if (status == WalkStatus::Damaged)
            return status;
        if (status == WalkStatus::End)
        {
            if (!m_bListCut && !m_bDataAfterList)
                CheckAfterList();
            if (!EnterNextSegment())
                return WalkStatus::End;
            continue;
        }
        if (c.id == riff::kList && c.type == kRecordList)
        {
            m_Walker.Enter(c); // its chunks follow
            continue;
        }
        *pChunk = c;
        return WalkStatus::Chunk;
    }
}

} // namespace qx::avi
