/*
 * Writes raw frames as an AVI file that may span several RIFF segments. Begin writes headers with
 * provisional counts, WriteFrame appends one chunk per frame and moves to a new segment when the
 * current one would pass its limit, and Finish writes the last index and then the headers again
 * over the first ones. That works because the header block has the same length both times. No
 * frame offsets are stored: the indexes compute them from the frame number, so a segment's chunks
 * must be equal in size and follow each other without gaps.
 */
#include "AviWriter.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;
constexpr uint8_t kIndexOfIndexes = 0x00;
constexpr uint8_t kIndexOfChunks = 0x01;
constexpr uint32_t kDmlhBytes = 248;
// Fixed fields plus 16 bytes per segment: 24 + 16 * 256 = 4120, not counting the chunk's own tag
// and size.
constexpr uint32_t kSuperIndexBytes = 24 + 16 * CAviWriter::kSuperIndexEntries;

// Little-endian bytes in a growing buffer.
class CBytes
{
  public:
    void Tag(const char *fourcc) { m_b.insert(m_b.end(), fourcc, fourcc + 4); }
    void U8(uint8_t v) { m_b.push_back(v); }
    void U16(uint16_t v)
    {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Zeros(size_t n) { m_b.insert(m_b.end(), n, 0); }
    void Raw(const void *p, size_t n)
    {
        const auto *b = static_cast<const uint8_t *>(p);
        m_b.insert(m_b.end(), b, b + n);
    }
    // Where a size field was left, so that it can be filled in later.
    size_t Mark() const { return m_b.size(); }
    void Patch32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // 'LIST' size type; returns the position of the size.
    size_t OpenList(const char *type)
    {
        Tag("LIST");
        const size_t at = Mark();
        U32(0);
        Tag(type);
        return at;
    }
    // The size runs from the type tag to the buffer's present end, so a list is closed when its
    // last byte is in, inner lists before outer ones. An empty list with its size field at 4 ends
    // at 12 and gets 12 - 4 - 4 = 4, the type tag alone.
    void CloseList(size_t at) { Patch32(at, static_cast<uint32_t>(m_b.size() - at - 4)); }

    const uint8_t *Data() const { return m_b.data(); }
    size_t Size() const { return m_b.size(); }
    void Clear() { m_b.clear(); }

  private:
    std::vector<uint8_t> m_b;
};

} // namespace

CAviWriter::CAviWriter(HANDLE hFile, uint32_t segmentLimit)
    : m_hFile(hFile)
    , m_nSegmentLimit(segmentLimit)
{
}

HRESULT CAviWriter::Begin(const VideoGeometry &geometry, uint32_t rate, uint32_t scale)
{
    if (m_bBegun)
        return E_UNEXPECTED;
    // Bad arguments are refused before anything is stored, so Begin may be called again after
    // them. Once past this check a second call gets E_UNEXPECTED, even if writing the headers
    // failed.
    if ((geometry.bitCount != 24 && geometry.bitCount != 8) || geometry.width <= 0 || geometry.height == 0 ||
        rate == 0 || scale == 0 || geometry.frameSize == 0 || geometry.frameSize > kMaxFrameBytes)
        return E_INVALIDARG;
    m_Geometry = geometry;
    m_cbFrame = static_cast<uint32_t>(geometry.frameSize);
    m_nRate = rate;
    m_nScale = scale;
    if (geometry.TopDown())
        m_FlipBuffer.resize(geometry.frameSize);
    m_bBegun = true;
    m_Segments.push_back(Segment{});
    HRESULT hr = WriteHeaders();
    if (FAILED(hr))
        return hr;
    // The headers end with the movi list's tag, size and type, 12 bytes in all, and moviOffset is
    // where those begin.
    m_Segments[0].moviOffset = m_cbHeaders - 12;
    m_nOffset = m_cbHeaders;
    return S_OK;
}

// The first segment's headers, with the counts as they stand now: written
// with zero counts at the start and again, complete, by Finish.
HRESULT CAviWriter::WriteHeaders()
{
    const Segment *pFirst = m_Segments.empty() ? nullptr : &m_Segments[0];
    const uint64_t firstFrames = pFirst ? pFirst->frames : 0;
    const bool bOpenDml = m_Segments.size() > 1;
    const VideoGeometry &g = m_Geometry;
    const uint32_t rows = static_cast<uint32_t>(g.Rows());
    // A frame is at most 2^29 bytes and the rate has 32 bits, so the product fits in 64 bits; the
    // 32-bit header field takes it capped.
    const uint64_t bytesPerSecond = static_cast<uint64_t>(m_cbFrame) * m_nRate / m_nScale;

    CBytes b;
    b.Tag("RIFF");
    const size_t riffSize = b.Mark();
    b.U32(0);
    b.Tag("AVI ");
    const size_t hdrl = b.OpenList("hdrl");

    b.Tag("avih");
    b.U32(56);
    // Half the rate is added to round to nearest: 30000/1001 gives 1001015000 / 30000 = 33367.
    b.U32(static_cast<uint32_t>((1000000ull * m_nScale + m_nRate / 2) / m_nRate)); // microseconds per frame
    b.U32(static_cast<uint32_t>(std::min<uint64_t>(bytesPerSecond, 0xFFFFFFFFu)));
    b.U32(0); // padding granularity
    b.U32(kAvifHasIndex);
    b.U32(static_cast<uint32_t>(firstFrames)); // frames in this RIFF segment
    b.U32(0);                                  // initial frames
    b.U32(1);                                  // streams
    b.U32(ChunkBytes());                       // suggested buffer size
    b.U32(static_cast<uint32_t>(g.width));
    b.U32(rows);
    b.Zeros(16);

    const size_t strl = b.OpenList("strl");
    b.Tag("strh");
    b.U32(56);
    b.Tag("vids");
    b.U32(0); // handler: none, the frames are plain DIBs
    b.U32(0); // flags
    b.U16(0); // priority
    b.U16(0); // language
    b.U32(0); // initial frames
    b.U32(m_nScale);
    b.U32(m_nRate);
    b.U32(0);                                                                 // start
    b.U32(static_cast<uint32_t>(std::min<uint64_t>(m_nFrames, 0xFFFFFFFFu))); // length in frames
    b.U32(ChunkBytes());
    b.U32(0xFFFFFFFFu); // quality: default
    b.U32(0);           // sample size: varies (one frame per chunk)
    b.U16(0);
    b.U16(0);
    b.U16(static_cast<uint16_t>(g.width));
    b.U16(static_cast<uint16_t>(rows));

    // The 256 colours add 1024 bytes, so the format chunk is 1064 bytes for 8-bit frames and 40
    // for RGB24.
    const uint32_t paletteBytes = g.bitCount == 8 ? 256 * sizeof(RGBQUAD) : 0;
    b.Tag("strf");
    b.U32(40 + paletteBytes);
    b.U32(40);
    b.U32(static_cast<uint32_t>(g.width));
    b.U32(rows); // positive: bottom-up rows
    b.U16(1);
    b.U16(static_cast<uint16_t>(g.bitCount));
    b.U32(BI_RGB);
    b.U32(m_cbFrame);
    b.U32(0);
    b.U32(0);
    b.U32(g.bitCount == 8 ? 256 : 0);
    b.U32(0);
    if (paletteBytes)
        b.Raw(g.palette, paletteBytes);

    // The super index, or the room kept for it while the file has one segment.
    m_nSuperIndexAt = b.Size();
    // Both branches write 8 + kSuperIndexBytes bytes. If they differed, the headers Finish writes
    // would overrun the first frame or leave a gap before it.
    if (bOpenDml)
    {
        b.Tag("indx");
        b.U32(kSuperIndexBytes);
        b.U16(4); // longs per entry
        b.U8(0);
        b.U8(kIndexOfIndexes);
        b.U32(static_cast<uint32_t>(m_Segments.size()));
        b.Tag("00db");
        b.Zeros(12);
        // Entries past the last segment are written as zeros to keep the chunk's length fixed.
        for (uint32_t i = 0; i < kSuperIndexEntries; ++i)
        {
            const Segment *s = i < m_Segments.size() ? &m_Segments[i] : nullptr;
            b.U64(s ? s->indexOffset : 0);
            b.U32(s ? s->indexSize : 0);
            b.U32(s ? static_cast<uint32_t>(s->frames) : 0);
        }
    }
    else
    {
        b.Tag("JUNK");
        b.U32(kSuperIndexBytes);
        b.Zeros(kSuperIndexBytes);
    }
    b.CloseList(strl);

    const size_t odml = b.OpenList("odml");
    b.Tag("dmlh");
    b.U32(kDmlhBytes);
    b.U32(static_cast<uint32_t>(std::min<uint64_t>(m_nFrames, 0xFFFFFFFFu)));
    b.Zeros(kDmlhBytes - 4);
    b.CloseList(odml);
    b.CloseList(hdrl);

    b.Tag("LIST");
    const size_t moviSize = b.Mark();
    b.U32(0);
    b.Tag("movi");

    // moviEnd is zero until CloseSegment has run, so Begin leaves both sizes at 0 and Finish fills
    // them in. RIFF sizes leave out the tag and the size field itself, hence the 8.
    if (pFirst && pFirst->moviEnd)
    {
        b.Patch32(moviSize, static_cast<uint32_t>(pFirst->moviEnd - pFirst->moviOffset - 8));
        b.Patch32(riffSize, static_cast<uint32_t>(pFirst->riffEnd - pFirst->riffOffset - 8));
    }
    m_cbHeaders = static_cast<uint32_t>(b.Size());
    return WriteAt(0, b.Data(), b.Size());
}

HRESULT CAviWriter::WriteFrame(const uint8_t *pFrame)
{
    if (!m_bBegun || m_bFinished)
        return E_UNEXPECTED;
    if (!pFrame)
        return E_POINTER;
    Segment *pSegment = &m_Segments.back();
    const bool bFirst = m_Segments.size() == 1;
    // The segment's length if this frame is added and the segment then closed, indexes included.
    // For an AVIX segment with 1000-byte frames that is 56 + 1016 * n: under a limit of 10000 the
    // ninth frame gives 9200 and fits, the tenth gives 10216 and starts a new segment.
    const uint64_t projected = m_nOffset + ChunkBytes() + StandardIndexBytes(pSegment->frames + 1) +
                               (bFirst ? LegacyIndexBytes(pSegment->frames + 1) : 0) - pSegment->riffOffset;
    // An empty segment takes its frame whatever the limit, otherwise a frame larger than the limit
    // would open segments without end.
    if (projected > m_nSegmentLimit && pSegment->frames > 0)
    {
        // The super index has no entry for a further segment. The current one is still open here,
        // so Finish can complete the file with the frames written so far.
        if (m_Segments.size() >= kSuperIndexEntries)
            return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
        HRESULT hr = CloseSegment(true);
        if (FAILED(hr))
            return hr;
        hr = StartSegment();
        if (FAILED(hr))
            return hr;
        // StartSegment grows the vector, which may move its elements, so the old pointer must not
        // be used.
        pSegment = &m_Segments.back();
    }

    const uint8_t *pData = pFrame;
    if (m_Geometry.TopDown())
    {
        // An AVI holds bottom-up rows.
        const int32_t rows = m_Geometry.Rows();
        // The flip goes through the writer's own buffer, which leaves the caller's frame
        // unchanged.
        for (int32_t r = 0; r < rows; ++r)
            memcpy(&m_FlipBuffer[static_cast<size_t>(r) * m_Geometry.stride],
                   pFrame + static_cast<size_t>(rows - 1 - r) * m_Geometry.stride, m_Geometry.stride);
        pData = m_FlipBuffer.data();
    }
    uint8_t header[8] = {'0', '0', 'd', 'b'};
    // Copied in the machine's byte order, which on Windows is the little-endian order RIFF needs.
    memcpy(header + 4, &m_cbFrame, 4);
    HRESULT hr = Write(header, sizeof(header));
    if (SUCCEEDED(hr))
        hr = Write(pData, m_cbFrame);
    if (FAILED(hr))
        return hr;
    // Counted after the whole chunk is written, because the indexes list as many chunks as this
    // count says.
    ++pSegment->frames;
    ++m_nFrames;
    return S_OK;
}

HRESULT CAviWriter::StartSegment()
{
    // The new segment starts where the last one ended. Its 24 header bytes carry zero sizes until
    // CloseSegment patches them.
    Segment s;
    s.riffOffset = m_nOffset;
    s.moviOffset = m_nOffset + 12;
    s.firstFrame = m_nFrames;
    CBytes b;
    b.Tag("RIFF");
    b.U32(0);
    b.Tag("AVIX");
    b.Tag("LIST");
    b.U32(0);
    b.Tag("movi");
    m_Segments.push_back(s);
    return Write(b.Data(), b.Size());
}

HRESULT CAviWriter::CloseSegment(bool bOpenDml)
{
    Segment &s = m_Segments.back();
    HRESULT hr = S_OK;
    // A file that ends with a single segment gets no ix00, only idx1. When a second segment is
    // needed, the first is closed with both.
    if (bOpenDml)
        hr = WriteStandardIndex(s);
    if (FAILED(hr))
        return hr;
    // Taken between the two indexes: ix00 belongs inside the movi list, idx1 follows it.
    s.moviEnd = m_nOffset;
    if (m_Segments.size() == 1)
        hr = WriteLegacyIndex(s);
    if (FAILED(hr))
        return hr;
    s.riffEnd = m_nOffset;
    if (m_Segments.size() == 1)
        return S_OK; // the first segment's sizes are in the headers Finish writes
    const uint64_t end = m_nOffset;
    const uint32_t riffSize = static_cast<uint32_t>(s.riffEnd - s.riffOffset - 8);
    const uint32_t moviSize = static_cast<uint32_t>(s.moviEnd - s.moviOffset - 8);
    // The size fields sit 4 bytes after their tags. Nine 1000-byte frames in an AVIX segment give
    // a RIFF size of 9200 - 8 = 9192.
    hr = WriteAt(s.riffOffset + 4, &riffSize, 4);
    if (SUCCEEDED(hr))
        hr = WriteAt(s.moviOffset + 4, &moviSize, 4);
    if (SUCCEEDED(hr))
        hr = WriteAt(end, nullptr, 0); // back to the end
    return hr;
}

// ix00: each frame's data offset from the segment's movi list, and its size.
HRESULT CAviWriter::WriteStandardIndex(Segment &segment)
{
    // Kept for the super index, which WriteHeaders fills from these two fields.
    segment.indexOffset = m_nOffset;
    segment.indexSize = StandardIndexBytes(segment.frames);
    CBytes b;
    b.Tag("ix00");
    b.U32(segment.indexSize - 8);
    b.U16(2); // longs per entry
    b.U8(0);
    b.U8(kIndexOfChunks);
    b.U32(static_cast<uint32_t>(segment.frames));
    b.Tag("00db");
    b.U64(segment.moviOffset);
    b.U32(0);
    for (uint64_t j = 0; j < segment.frames; ++j)
    {
        // Skips the list's 12 header bytes, the earlier chunks and this chunk's 8-byte header.
        // With 1000-byte frames, frame 2 has its data at 12 + 2 * 1008 + 8 = 2036.
        b.U32(static_cast<uint32_t>(12 + j * ChunkBytes() + 8));
        b.U32(m_cbFrame); // top bit clear: every frame is a key frame
        // Long indexes go out in pieces of about 1 MB. The chunk size at the front was computed
        // from the frame count, so nothing needs patching afterwards.
        if (b.Size() >= (1u << 20))
        {
            HRESULT hr = Write(b.Data(), b.Size());
            if (FAILED(hr))
                return hr;
            b.Clear();
        }
    }
    return Write(b.Data(), b.Size());
}

// idx1: each frame's chunk offset from the 'movi' tag, first segment only.
HRESULT CAviWriter::WriteLegacyIndex(const Segment &segment)
{
    CBytes b;
    b.Tag("idx1");
    b.U32(LegacyIndexBytes(segment.frames) - 8);
    for (uint64_t j = 0; j < segment.frames; ++j)
    {
        b.Tag("00db");
        b.U32(kAviifKeyframe);
        // Counted from the 'movi' tag, 8 bytes into the list, and pointing at the chunk header,
        // not the data: frame 2 of 1000 bytes gives 4 + 2 * 1008 = 2020.
        b.U32(static_cast<uint32_t>(4 + j * ChunkBytes()));
        b.U32(m_cbFrame);
        if (b.Size() >= (1u << 20))
        {
            HRESULT hr = Write(b.Data(), b.Size());
            if (FAILED(hr))
                return hr;
            b.Clear();
        }
    }
    return Write(b.Data(), b.Size());
}

HRESULT CAviWriter::Finish()
{
    if (!m_bBegun)
        return E_UNEXPECTED;
    if (m_bFinished)
        return S_OK;
    HRESULT hr = CloseSegment(m_Segments.size() > 1);
    if (FAILED(hr))
        return hr;
    // Rewriting the headers moves m_nOffset back to the file's start, so the end is saved first.
    const uint64_t end = m_nOffset;
    hr = WriteHeaders();
    if (FAILED(hr))
        return hr;
    hr = WriteAt(end, nullptr, 0);
    if (FAILED(hr))
        return hr;
    // Cuts the file at the current position, which is why the move back to the end comes first.
    // Anything a longer, older file held beyond it is dropped.
    if (!SetEndOfFile(m_hFile))
        return HRESULT_FROM_WIN32(GetLastError());
    m_bFinished = true;
    return S_OK;
}

HRESULT CAviWriter::Write(const void *pData, size_t cb)
{
    const auto *p = static_cast<const uint8_t *>(pData);
    while (cb > 0)
    {
        // WriteFile takes a 32-bit count, so larger buffers go out in pieces of at most 1 GB.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(cb, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(m_hFile, p, chunk, &written, nullptr))
            return HRESULT_FROM_WIN32(GetLastError());
        // A success that wrote nothing would otherwise keep this loop running forever.
        if (written == 0)
            return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        p += written;
        cb -= written;
        m_nOffset += written;
    }
    return S_OK;
}

// Moves to `offset` and writes there; the next Write goes after it.
HRESULT CAviWriter::WriteAt(uint64_t offset, const void *pData, size_t cb)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_hFile, to, nullptr, FILE_BEGIN))
        return HRESULT_FROM_WIN32(GetLastError());
    m_nOffset = offset;
    // With cb = 0 this is a plain seek, and pData may be null.
    return cb ? Write(pData, cb) : S_OK;
}
