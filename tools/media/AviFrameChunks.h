// The chunks of an AVI file's frame lists, one after another: the first
// segment's movi list, the 'rec ' lists inside it, and the movi lists of the
// further RIFF segments ('AVIX') that files over 1 GB continue in.
#pragma once

#include <cstdint>
#include <string>

#include "AviStructure.h"
#include "RiffWalker.h"

namespace qx::avi
{

class CFrameChunks
{
  public:
    // From the first chunk of the headers' movi list (which must be there).
    CFrameChunks(riff::IByteReader &reader, const Headers &headers);

    // The next chunk of any stream, index chunks and padding included.
    // End after the last segment; a segment that does not follow as one
    // should ends the file there.
    riff::WalkStatus Next(riff::Chunk *pChunk, std::string *pReason);

    // The movi list being read runs past the end of the file (a recording
    // cut short).
    bool ListCut() const { return m_bListCut; }
    // A movi list read to its end was followed, inside its segment, by
    // something that is neither an index, padding nor a list, or the last
    // segment by bytes that are no padding: a list's or a segment's size may
    // be damaged, and frames there are not read.
    bool DataAfterList() const { return m_bDataAfterList; }
    // Segments entered so far, the first one included.
    uint32_t Segments() const { return m_nSegments; }

  private:
    // The next RIFF segment's movi list; false when there is none.
    bool EnterNextSegment();
    void StartList(const riff::Chunk &movie);
    void CheckAfterList();

    riff::IByteReader &m_Reader;
    riff::CRiffWalker m_Walker;
    uint64_t m_nRiffEnd = 0; // end of the segment being read, clipped to the file
    uint64_t m_nListEnd = 0; // where the movi list being read ends, as written
    bool m_bListCut = false;
    bool m_bDataAfterList = false;
    uint32_t m_nSegments = 1;
};

} // namespace qx::avi
