/*
 * Reads frames of an uncompressed AVI straight from disk. Open parses the headers for the format,
 * rate and stream number, finds the first movi list and leaves m_nPos at its first chunk. Each
 * ReadFrame then pulls chunk headers through NextChunk, which steps from list to list and segment
 * to segment, until one holds a picture of the chosen stream. Position and list bounds live in
 * members, so reading only goes forward, and Open has to succeed before the first ReadFrame.
 */
#include "AviFileReader.h"

#include <cstring>
#include <vector>

namespace
{

// Packs the first character into the lowest byte, as U32 does with file bytes, so the two compare
// directly: "RIFF" is 0x46464952 either way.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t kRiff = FourCC('R', 'I', 'F', 'F'), kList = FourCC('L', 'I', 'S', 'T');

uint32_t U32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool IsGrayFourCC(uint32_t c)
{
    return c == FourCC('Y', '8', '0', '0') || c == FourCC('Y', '8', ' ', ' ') ||
           c == FourCC('G', 'R', 'E', 'Y');
}

// "00db", "00dc": the two digits of the stream number first.
uint16_t StreamOf(uint32_t id)
{
    // Ids without two leading digits, such as "idx1" or "JUNK", give 0xFFFF, while two digits give
    // at most 99: "01wb" is stream 1.
    const char d0 = static_cast<char>(id & 0xFF), d1 = static_cast<char>((id >> 8) & 0xFF);
    if (d0 < '0' || d0 > '9' || d1 < '0' || d1 > '9')
        return 0xFFFF;
    return static_cast<uint16_t>((d0 - '0') * 10 + (d1 - '0'));
}

bool IsVideoChunk(uint32_t id)
{
    const uint32_t kind = id >> 16;
    return kind == ('d' | 'b' << 8) || kind == ('d' | 'c' << 8);
}

} // namespace

CAviFileReader::~CAviFileReader()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
}

// Takes the offset from the OVERLAPPED structure, so it does not depend on the file pointer. The
// handle is a synchronous one and each ReadFile blocks. True means all cb bytes arrived; reaching
// the end of the file earlier is a failure.
bool CAviFileReader::ReadAt(uint64_t offset, void *pData, size_t cb)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    auto *p = static_cast<uint8_t *>(pData);
    while (cb > 0)
    {
        // ReadFile counts in a DWORD, so larger requests go in pieces of at most 1 GB.
        const DWORD want = static_cast<DWORD>(cb < (1u << 30) ? cb : (1u << 30));
        DWORD got = 0;
        if (!ReadFile(m_hFile, p, want, &got, &at) || got == 0)
            return false;
        p += got;
        cb -= got;
        offset += got;
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    }
    return true;
}

bool CAviFileReader::Open(const std::wstring &path)
{
    m_hFile = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size = {};
    GetFileSizeEx(m_hFile, &size);
    m_nFileSize = static_cast<uint64_t>(size.QuadPart);

    uint8_t riff[12];
    if (!ReadAt(0, riff, 12) || U32(riff) != kRiff || U32(riff + 8) != FourCC('A', 'V', 'I', ' '))
        return false;
    // The RIFF size leaves out its own 8-byte header. The limit is the real file size, because a
    // recording cut short can declare more than was written.
    m_nRiffEnd = std::min<uint64_t>(8ull + U32(riff + 4), m_nFileSize);

    // The headers list, then the movi list, at the top of the first segment.
    bool bFound = false;
    uint64_t pos = 12;
    while (pos + 12 <= m_nRiffEnd)
    {
        uint8_t head[12];
        if (!ReadAt(pos, head, 12))
            return false;
        const uint32_t id = U32(head), cb = U32(head + 4), type = U32(head + 8);
        if (id == kList && type == FourCC('h', 'd', 'r', 'l') && cb < (16u << 20))
        {
            std::vector<uint8_t> list(cb - 4);
            if (!ReadAt(pos + 12, list.data(), list.size()))
                return false;
            // Each stream's list: its header (strh), then its format (strf).
            uint16_t stream = 0;
            // Stops at the first usable video stream; going on would let a later stream's strh
            // replace the rate and scale.
            for (size_t at = 0; at + 8 <= list.size() && !bFound;)
            {
                const uint32_t sid = U32(&list[at]), scb = U32(&list[at + 4]);
                // The loop condition guarantees 8 bytes from here, so this subtraction cannot
                // wrap, whereas adding a huge size to the position might.
                if (scb > list.size() - at - 8)
                    break;
                if (sid == kList && scb >= 4 && U32(&list[at + 8]) == FourCC('s', 't', 'r', 'l'))
                {
                    const uint8_t *s = &list[at + 12];
                    const size_t sEnd = scb - 4;
                    bool video = false;
                    for (size_t c = 0; c + 8 <= sEnd;)
                    {
                        const uint32_t cid = U32(s + c), ccb = U32(s + c + 4);
                        if (ccb > sEnd - c - 8)
                            break;
                        const uint8_t *body = s + c + 8;
                        // 36 bytes reach to the end of the last field read, the frame count at
                        // offset 32.
                        if (cid == FourCC('s', 't', 'r', 'h') && ccb >= 36)
                        {
                            video = U32(body) == FourCC('v', 'i', 'd', 's');
                            m_nScale = U32(body + 20);
                            m_nRate = U32(body + 24);
                            m_nDeclared = U32(body + 32);
                        }
                        else if (cid == FourCC('s', 't', 'r', 'f') && video && ccb >= 40)
                        {
                            const int32_t width = static_cast<int32_t>(U32(body + 4));
                            const int32_t height = static_cast<int32_t>(U32(body + 8));
                            const uint16_t bits = static_cast<uint16_t>(body[14] | body[15] << 8);
                            const uint32_t compression = U32(body + 16);
                            const uint32_t headerSize = U32(body);
                            uint32_t colours = U32(body + 32);
                            bool grayPalette = false;
                            if (bits == 8 && compression == 0)
                            {
                                // A colour count of 0 stands for the full 256 entries of an 8-bit
                                // palette.
                                colours = colours ? colours : 256;
                                // The whole palette must lie inside the chunk: a 40-byte header
                                // with 256 colours needs 40 + 4 * 256 = 1064 bytes. Entry i must
                                // then be the gray level i, so that pixel values can be used
                                // without a lookup.
                                grayPalette =
                                    headerSize >= 40 && colours <= 256 && ccb >= headerSize + 4ull * colours;
                                for (uint32_t i = 0; grayPalette && i < colours; ++i)
                                {
                                    const uint8_t *q = body + headerSize + 4 * i;
                                    grayPalette = q[0] == i && q[1] == i && q[2] == i;
                                }
                            }
                            const bool rgb = compression == 0 && bits == 24;
                            const bool packedGray = bits == 8 && IsGrayFourCC(compression);
                            // Besides the layout, this bounds the dimensions, so negating the
                            // height below cannot overflow.
                            if (width <= 0 || width > 65536 || height == 0 || height > 65536 ||
                                height < -65536 || !(rgb || grayPalette || packedGray))
                                return false; // not a frame layout the filter takes as it is
                            m_Info.width = width;
                            m_Info.height = height < 0 ? -height : height;
                            m_Info.gray = !rgb;
                            // DIBs are bottom-up unless the height is negative; FOURCC gray is top-down.
                            m_Info.bottomUp = !packedGray && height > 0;
                            m_Info.padded = !packedGray;
                            m_nStream = stream;
                            bFound = true;
                        }
                        // Chunks are padded to an even length that the size does not include: a
                        // size of 5 moves on by 8 + 5 + 1 = 14.
                        c += 8 + ccb + (ccb & 1);
                    }
                    ++stream;
                }
                at += 8 + scb + (scb & 1);
            }
        }
        else if (id == kList && type == FourCC('m', 'o', 'v', 'i'))
        {
            m_nPos = pos + 12;
            // The list size counts from the type field at pos + 8, so the end is measured from
            // there and not from the first chunk at pos + 12.
            m_nListEnd = std::min<uint64_t>(pos + 8 + cb, m_nRiffEnd);
            m_bListCut = pos + 8 + cb > m_nFileSize;
            break;
        }
        pos += 8ull + cb + (cb & 1);
    }
    // ReadFrame divides by the rate, and a scale of 0 would give every frame the time 0.
    if (!bFound || !m_nPos || !m_nRate || !m_nScale)
        return false;
    m_Info.rateNum = m_nRate;
    m_Info.rateDen = m_nScale;
    m_cbFrame = m_Info.FrameBytes();
    // A BI_RGB writer may have left its rows unpadded: the first frame's size tells.
    const uint64_t start = m_nPos, listEnd = m_nListEnd, riffEnd = m_nRiffEnd;
    const bool listCut = m_bListCut;
    uint32_t id = 0, cb = 0;
    uint64_t data = 0;
    while (NextChunk(&id, &cb, &data))
        if (StreamOf(id) == m_nStream && IsVideoChunk(id) && cb)
        {
            // A 24-bit row 5 pixels wide takes 15 bytes, or 16 when padded to 4, so a chunk of
            // exactly height times the unpadded row shows that there is no padding.
            if (m_Info.padded && cb == m_Info.RowBytes() * static_cast<size_t>(m_Info.height))
                m_Info.padded = false;
            break;
        }
    m_cbFrame = m_Info.FrameBytes();
    m_nPos = start;
    m_nListEnd = listEnd;
    m_nRiffEnd = riffEnd;
    m_bListCut = listCut;
    return true;
}

bool CAviFileReader::NextChunk(uint32_t *pId, uint32_t *pSize, uint64_t *pData)
{
    for (;;)
    {
        if (m_nPos + 8 > m_nListEnd)
        {
            // The next RIFF segment ('AVIX') and its movi list.
            uint64_t pos = m_nRiffEnd + (m_nRiffEnd & 1);
            // One read covers the RIFF header, its type, and the header and type of the list, so
            // the movi list has to be the first thing in the segment.
            uint8_t head[24];
            if (pos + 24 > m_nFileSize || !ReadAt(pos, head, 24) || U32(head) != kRiff ||
                U32(head + 8) != FourCC('A', 'V', 'I', 'X') || U32(head + 12) != kList ||
                U32(head + 20) != FourCC('m', 'o', 'v', 'i'))
                return false;
            // The list header sits at pos + 12, so its size counts from pos + 20 and its first
            // chunk is at pos + 24.
            m_nRiffEnd = std::min<uint64_t>(pos + 8 + U32(head + 4), m_nFileSize);
            m_nPos = pos + 24;
            m_nListEnd = std::min<uint64_t>(pos + 20 + U32(head + 16), m_nRiffEnd);
            m_bListCut = pos + 20 + U32(head + 16) > m_nFileSize;
            continue;
        }
        uint8_t head[12];
        // An empty chunk may end the list with only 8 bytes left; a list type is looked for only
        // where 12 remain.
        const bool bList = m_nPos + 12 <= m_nListEnd;
        if (!ReadAt(m_nPos, head, bList ? 12 : 8))
            return false;
        const uint32_t id = U32(head), cb = U32(head + 4);
        if (id == kList && bList && U32(head + 8) == FourCC('r', 'e', 'c', ' '))
        {
            // The end of the 'rec ' list needs no tracking, as the chunk after it follows
            // directly.
            m_nPos += 12; // into the list: its chunks follow
            continue;
        }
        *pId = id;
        *pSize = cb;
        *pData = m_nPos + 8;
        m_nPos += 8ull + cb + (cb & 1);
        return true;
    }
}

// pDest must hold one whole frame as Info() describes it. S_OK delivers a frame, S_FALSE means the
// end or a cut-off file, E_FAIL leaves the reason in m_failure, and E_ABORT follows Cancel, which
// is noticed between chunks.
HRESULT CAviFileReader::ReadFrame(uint8_t *pDest, REFERENCE_TIME *pStart)
{
    uint32_t id = 0, cb = 0;
    uint64_t data = 0;
    while (!m_bCancelled)
    {
        if (!NextChunk(&id, &cb, &data))
        {
            m_bCutShort = m_bListCut; // its frames list goes on past the end of the file
            return S_FALSE;
        }
        if (StreamOf(id) != m_nStream || !IsVideoChunk(id))
            continue; // other streams, indexes, padding
        // An empty chunk needs no data, so only chunks with a picture are tested against the file
        // size.
        if (data + (cb ? m_cbFrame : 0) > m_nFileSize)
        {
            m_bCutShort = true; // the last frame's bytes were never written
            return S_FALSE;
        }
        // Counted before the test for a dropped frame, which keeps later frames on time. At rate
        // 25 and scale 1, if frame 2 is empty, frames 0, 1 and 3 start at 0, 400000 and 1200000
        // units of 100 ns.
        const uint64_t index = m_nIndex++;
        if (cb == 0)
        {
            ++m_nDropped; // a frame the writer dropped: its time passes without a picture
            continue;
        }
        if (cb < m_cbFrame)
        {
            m_failure = L"a frame of the file is shorter than its format says";
            return E_FAIL;
        }
        if (!ReadAt(data, pDest, m_cbFrame))
        {
            m_failure = L"the file could not be read to its end";
            return E_FAIL;
        }
        *pStart = static_cast<REFERENCE_TIME>(index * 10000000ull * m_nScale / m_nRate);
        return S_OK;
    }
    return E_ABORT;
}
