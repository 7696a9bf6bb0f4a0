#include "AviFileReader.h"

#include <algorithm>
#include <cstring>

#include "TextOut.h"
#include "VideoFormat.h"

namespace
{

constexpr uint32_t FourCC(const char (&s)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

uint32_t U32(const uint8_t *p)
{
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t U16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A header list is read whole: no real one comes near this.
constexpr uint32_t kMaxHeaderBytes = 16u << 20;
// Frames above this size do not fit the 32-bit chunk sizes anyway.
constexpr uint64_t kMaxFrameBytes = 0x40000000u;

// The chunk id of stream n's video frames: "00db", "01dc", ...
bool IsVideoChunk(uint32_t id, uint32_t stream)
{
    const char tens = static_cast<char>('0' + stream / 10), units = static_cast<char>('0' + stream % 10);
    const uint32_t db = FourCC({tens, units, 'd', 'b', 0}), dc = FourCC({tens, units, 'd', 'c', 0});
    return id == db || id == dc;
}

std::wstring FourCCText(uint32_t v)
{
    std::wstring text;
    for (int i = 0; i < 4; ++i)
    {
        const char c = static_cast<char>(v >> (8 * i));
        text += c >= 32 && c < 127 ? static_cast<wchar_t>(c) : L'?';
    }
    return text;
}

} // namespace

CAviFileReader::~CAviFileReader()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
}

bool CAviFileReader::ReadAt(uint64_t offset, void *pData, size_t cb)
{
    if (offset + cb > m_nFileSize)
        return false;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_hFile, to, nullptr, FILE_BEGIN))
        return false;
    auto *p = static_cast<uint8_t *>(pData);
    while (cb > 0)
    {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(cb < (1u << 30) ? cb : (1u << 30));
        if (!ReadFile(m_hFile, p, want, &got, nullptr) || got == 0)
            return false;
        p += got;
        cb -= got;
    }
    return true;
}

HRESULT CAviFileReader::Open(const std::wstring &path, std::wstring *pWhy)
{
    m_hFile = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_hFile, &size))
        return HRESULT_FROM_WIN32(GetLastError());
    m_nFileSize = static_cast<uint64_t>(size.QuadPart);

    uint8_t riff[12];
    if (!ReadAt(0, riff, sizeof(riff)) || U32(riff) != FourCC("RIFF") || U32(riff + 8) != FourCC("AVI "))
    {
        *pWhy = L"not an AVI file";
        return S_FALSE;
    }
    const uint64_t riffEnd = std::min<uint64_t>(m_nFileSize, 8ull + U32(riff + 4));
    // The first segment's lists: the headers, then the frames.
    bool haveHeaders = false;
    for (uint64_t pos = 12; pos + 12 <= riffEnd;)
    {
        uint8_t h[12];
        if (!ReadAt(pos, h, sizeof(h)))
            break;
        const uint32_t id = U32(h), cb = U32(h + 4), type = U32(h + 8);
        if (id == FourCC("LIST") && type == FourCC("hdrl") && !haveHeaders)
        {
            if (cb < 4 || cb > kMaxHeaderBytes)
            {
                *pWhy = L"an AVI header list of impossible size";
                return S_FALSE;
            }
            std::vector<uint8_t> hdrl(cb - 4);
            if (!ReadAt(pos + 12, hdrl.data(), hdrl.size()))
            {
                *pWhy = L"the AVI headers are cut short";
                return S_FALSE;
            }
            const HRESULT hr = ParseHeaders(hdrl, pWhy);
            if (hr != S_OK)
                return hr;
            haveHeaders = true;
        }
        else if (id == FourCC("LIST") && type == FourCC("movi"))
        {
            if (!haveHeaders)
                break;
            // Reading starts inside this list; the segment's end stays below it.
            m_Ends = {riffEnd, std::min<uint64_t>(riffEnd, pos + 8 + cb)};
            m_nPos = pos + 12;
            return S_OK;
        }
        pos += 8ull + cb + (cb & 1);
    }
    *pWhy = haveHeaders ? L"the AVI file has no frame list" : L"the AVI file has no headers";
    return S_FALSE;
}

HRESULT CAviFileReader::ParseHeaders(const std::vector<uint8_t> &hdrl, std::wstring *pWhy)
{
    const uint8_t *p = hdrl.data();
    const size_t n = hdrl.size();
    uint32_t stream = 0;
    for (size_t at = 0; at + 8 <= n;)
    {
        const uint32_t id = U32(p + at), cb = U32(p + at + 4);
        if (cb > n - at - 8)
            break;
        if (id == FourCC("avih") && cb >= 40)
            m_nAnnounced = U32(p + at + 8 + 16); // the first segment's frames
        if (id == FourCC("LIST") && cb >= 4 && U32(p + at + 8) == FourCC("strl"))
        {
            const uint8_t *strh = nullptr, *strf = nullptr;
            uint32_t cbStrf = 0;
            for (size_t s = at + 12; s + 8 <= at + 8 + cb;)
            {
                const uint32_t sid = U32(p + s), scb = U32(p + s + 4);
                if (scb > at + 8 + cb - s - 8)
                    break;
                if (sid == FourCC("strh") && scb >= 48)
                    strh = p + s + 8;
                else if (sid == FourCC("strf"))
                {
                    strf = p + s + 8;
                    cbStrf = scb;
                }
                s += 8ull + scb + (scb & 1);
            }
            if (strh && U32(strh) == FourCC("vids"))
            {
                // The first video stream is the one run through the filter.
                if (!strf || cbStrf < 40)
                {
                    *pWhy = L"the AVI video stream has no format";
                    return S_FALSE;
                }
                const int32_t width = static_cast<int32_t>(U32(strf + 4));
                const int32_t height = static_cast<int32_t>(U32(strf + 8));
                const uint16_t bits = U16(strf + 14);
                const uint32_t compression = U32(strf + 16);
                const uint32_t colours = U32(strf + 32);
                if (compression != BI_RGB)
                {
                    *pWhy = FourCCText(compression) + L" video";
                    return S_FALSE;
                }
                if (width <= 0 || width > 65535 || height == 0 || height < -65535 || height > 65535)
                {
                    *pWhy = L"an impossible frame size";
                    return S_FALSE;
                }
                bool gray = false;
                if (bits == 8)
                {
                    // Only a full gray ramp: anything else is a colour palette.
                    if ((colours != 0 && colours != 256) || cbStrf < 40 + 1024)
                    {
                        *pWhy = L"8-bit video with a palette of its own";
                        return S_FALSE;
                    }
                    RGBQUAD palette[256];
                    std::memcpy(palette, strf + 40, sizeof(palette));
                    if (!IsGrayPalette(palette, 256))
                    {
                        *pWhy = L"8-bit video with a colour palette";
                        return S_FALSE;
                    }
                    gray = true;
                }
                else if (bits != 24)
                {
                    *pWhy = Format(L"%u-bit video", bits);
                    return S_FALSE;
                }
                m_Info.width = width;
                m_Info.height = height < 0 ? -height : height;
                m_Info.gray = gray;
                m_Info.bottomUp = height > 0;
                m_Info.paddedRows = true;
                m_nStream = stream;
                m_nScale = U32(strh + 20);
                m_nRate = U32(strh + 24);
                m_nStart = U32(strh + 28);
                if (U32(strh + 32))
                    m_nAnnounced = U32(strh + 32); // the stream's length counts every segment
                if (m_nRate && m_nScale)
                {
                    m_Info.rateNum = m_nRate;
                    m_Info.rateDen = m_nScale;
                }
                const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
                const uint64_t frame = stride * static_cast<uint64_t>(m_Info.height);
                if (frame > kMaxFrameBytes)
                {
                    *pWhy = L"frames too large";
                    return S_FALSE;
                }
                m_cbFrame = static_cast<size_t>(frame);
                if (stream > 99)
                {
                    *pWhy = L"more streams than chunk ids can number";
                    return S_FALSE;
                }
                return S_OK;
            }
            ++stream;
        }
        at += 8ull + cb + (cb & 1);
    }
    *pWhy = L"no video stream in the AVI file";
    return S_FALSE;
}

HRESULT CAviFileReader::ReadFrame(uint8_t *pDest, REFERENCE_TIME *pStart)
{
    for (;;)
    {
        if (m_bCancelled)
            return E_ABORT;
        while (!m_Ends.empty() && m_nPos + 8 > m_Ends.back())
            m_Ends.pop_back();
        uint8_t h[12];
        if (m_Ends.empty())
        {
            // Past a segment: the next one is an AVIX segment, or the file ends.
            if (m_nPos + 12 > m_nFileSize || !ReadAt(m_nPos, h, sizeof(h)))
                return S_FALSE;
            if (U32(h) != FourCC("RIFF") || U32(h + 8) != FourCC("AVIX"))
                return S_FALSE;
            m_Ends.push_back(std::min<uint64_t>(m_nFileSize, m_nPos + 8 + U32(h + 4)));
            m_nPos += 12;
            continue;
        }
        if (!ReadAt(m_nPos, h, 8))
        {
            m_failure = L"the file ends inside its frame list";
            return E_FAIL;
        }
        const uint32_t id = U32(h), cb = U32(h + 4);
        const uint64_t next = m_nPos + 8 + cb + (cb & 1);
        if (id == FourCC("LIST"))
        {
            // Into the frame list of a segment, and into record lists; past any other.
            if (cb >= 4 && ReadAt(m_nPos + 8, h + 8, 4) &&
                (U32(h + 8) == FourCC("movi") || U32(h + 8) == FourCC("rec ")))
            {
                m_Ends.push_back(std::min<uint64_t>(m_Ends.back(), m_nPos + 8 + cb));
                m_nPos += 12;
                continue;
            }
            m_nPos = next;
            continue;
        }
        if (!IsVideoChunk(id, m_nStream))
        {
            m_nPos = next; // sound, indexes, padding
            continue;
        }
        if (cb == 0)
        {
            // A frame the writer dropped: its time passes with no picture.
            ++m_nFrame;
            ++m_nDropped;
            m_nPos = next;
            continue;
        }
        if (cb != m_cbFrame)
        {
            m_failure = Format(L"a frame of %lu bytes where %llu were expected",
                               static_cast<unsigned long>(cb), static_cast<unsigned long long>(m_cbFrame));
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        if (!ReadAt(m_nPos + 8, pDest, cb))
        {
            m_failure = L"the file ends inside a frame";
            return E_FAIL;
        }
        m_nPos = next;
        // Frame k starts at (start + k) * scale / rate seconds.
        const uint64_t ticks = (static_cast<uint64_t>(m_nStart) + m_nFrame) * m_nScale;
        *pStart = m_nRate ? static_cast<REFERENCE_TIME>(ticks / m_nRate * 10000000ull +
                                                        ticks % m_nRate * 10000000ull / m_nRate)
                          : static_cast<REFERENCE_TIME>(m_nFrame * 400000ull); // unknown rate: 25/s
        ++m_nFrame;
        return S_OK;
    }
}
