#include "AviFileReader.h"

#include "MulDiv.h"

using qx::avi::IsVideoChunk;
using qx::avi::StreamOfChunk;
using qx::riff::Chunk;
using qx::riff::WalkStatus;

namespace
{

std::wstring Widened(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

} // namespace

bool CAviFileReader::Open(const std::wstring &path)
{
    if (!m_File.Open(path, true))
        return false;
    m_nFileSize = m_File.Size();
    std::string reason;
    if (!qx::avi::ReadHeaders(m_File, &m_Headers, &reason) || !m_Headers.hasMovie)
        return false;
    const qx::avi::Stream *pVideo = m_Headers.FirstVideo();
    if (!pVideo || !pVideo->header.rate || !pVideo->header.scale)
        return false;

    const qx::avi::VideoFormat &f = pVideo->video;
    const bool rgb = f.compression == 0 && f.bitCount == 24;
    const bool packedGray = f.PackedGray();
    if (f.width <= 0 || f.width > 65536 || f.height == 0 || f.height > 65536 || f.height < -65536 ||
        !(rgb || f.grayPalette || packedGray))
        return false; // not a frame layout the filter takes as it is
    m_Info.width = f.width;
    m_Info.height = f.height < 0 ? -f.height : f.height;
    m_Info.gray = !rgb;
    // DIBs are bottom-up unless the height is negative; FOURCC gray is top-down.
    m_Info.bottomUp = !packedGray && f.height > 0;
    m_Info.padded = !packedGray;
    m_nStream = pVideo->number;
    m_nScale = pVideo->header.scale;
    m_nRate = pVideo->header.rate;
    // More than one frame per 100 ns unit: no time stamp could tell them apart.
    if (m_nRate / m_nScale > kMaxFramesPerSecond)
    {
        m_nStatedRate = m_nRate;
        m_nStatedScale = m_nScale;
        m_nRate = 25;
        m_nScale = 1;
    }
    m_nDeclared = pVideo->header.length;
    m_Info.rateNum = m_nRate;
    m_Info.rateDen = m_nScale;
    if (m_Info.padded)
        m_Info.padded = FramesPadded();
    m_cbFrame = m_Info.FrameBytes();
    m_pChunks = std::make_unique<qx::avi::CFrameChunks>(m_File, m_Headers);
    (void)qx::avi::ReadLegacyIndex(m_File, m_Headers, m_nStream, &m_Index);
    return true;
}

HRESULT CAviFileReader::NextFrameChunk(Chunk *pChunk)
{
    if (!m_Index.empty())
    {
        while (m_nNextEntry < m_Index.size())
        {
            const qx::avi::IndexEntry &e = m_Index[m_nNextEntry++];
            uint8_t head[8];
            // The chunk must be where the index says; its own size may be the
            // damaged part, and the index's is taken.
            if (!m_File.ReadAt(e.offset, head, sizeof head) || qx::riff::U32(head) != e.id)
            {
                ++m_nDamaged;
                ++m_nIndex; // its time passes, as a dropped frame's does
                continue;
            }
            pChunk->offset = e.offset;
            pChunk->id = e.id;
            pChunk->size = e.size;
            pChunk->available = e.size; // the index lies inside the frame list
            return S_OK;
        }
        return S_FALSE;
    }
    std::string reason;
    for (;;)
    {
        const WalkStatus status = m_pChunks->Next(pChunk, &reason);
        if (status == WalkStatus::Damaged)
        {
            m_failure = L"the file's frame list is damaged: " + Widened(reason);
            return E_FAIL;
        }
        if (status == WalkStatus::End)
        {
            m_bCutShort = m_pChunks->ListCut(); // its frames list goes on past the end of the file
            m_bDataAfterList = m_pChunks->DataAfterList();
            return S_FALSE;
        }
        if (StreamOfChunk(pChunk->id) == m_nStream && IsVideoChunk(pChunk->id))
            return S_OK; // not other streams, indexes, padding
    }
}

// A BI_RGB writer may have left its rows unpadded: the first frame's size tells.
bool CAviFileReader::FramesPadded()
{
    qx::avi::CFrameChunks chunks(m_File, m_Headers);
    Chunk c;
    std::string reason;
    while (chunks.Next(&c, &reason) == WalkStatus::Chunk)
        if (StreamOfChunk(c.id) == m_nStream && IsVideoChunk(c.id) && c.size)
            return c.size != m_Info.RowBytes() * static_cast<size_t>(m_Info.height);
    return true;
}

HRESULT CAviFileReader::ReadFrame(uint8_t *pDest, REFERENCE_TIME *pStart)
{
    Chunk c;
    while (!m_bCancelled)
    {
        const HRESULT hr = NextFrameChunk(&c);
        if (hr != S_OK)
            return hr;
        if (c.Data() + (c.size ? m_cbFrame : 0) > m_nFileSize)
        {
            m_bCutShort = true; // the last frame's bytes were never written
            return S_FALSE;
        }
        const uint64_t index = m_nIndex++;
        if (c.size == 0)
        {
            ++m_nDropped; // a frame the writer dropped: its time passes without a picture
            continue;
        }
        if (c.size < m_cbFrame)
        {
            m_failure = L"a frame of the file is shorter than its format says";
            return E_FAIL;
        }
        if (c.available < m_cbFrame)
        {
            m_failure = L"a frame of the file runs past the end of its frame list";
            return E_FAIL;
        }
        if (!m_File.ReadAt(c.Data(), pDest, m_cbFrame))
        {
            m_failure = L"the file could not be read to its end";
            return E_FAIL;
        }
        // Exactly, whatever the rate: index * 10^7 * scale needs more than 64 bits.
        const uint64_t start = qx::MulDiv(index, 10000000ull * m_nScale, m_nRate, false);
        if (start > static_cast<uint64_t>(INT64_MAX))
        {
            m_failure = L"a frame's time is beyond what a time stamp holds";
            return E_FAIL;
        }
        *pStart = static_cast<REFERENCE_TIME>(start);
        return S_OK;
    }
    return E_ABORT;
}
