/*
 * Describes the picture format of the first video stream of an AVI file without judging whether it
 * can be used. ReadAviVideoFormat loads the start of the file in one read, then nested calls of
 * Walk go down through the RIFF lists to a stream's strh and strf chunks. The fields found there
 * fill an AviVideoFormat, whose Gray and PackedGray answer from those fields alone.
 */
#include "AviHeader.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace
{

constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

uint32_t U32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool IsGrayFourCC(uint32_t c)
{
    return c == FourCC('Y', '8', '0', '0') || c == FourCC('Y', '8', ' ', ' ') ||
           c == FourCC('G', 'R', 'E', 'Y');
}

// The chunks of a list body; visit returns true to stop.
template <class Visit> bool Walk(const uint8_t *p, size_t cb, Visit visit)
{
    // True means that visit stopped the walk; false means that the chunks ran out or one claimed
    // more than the remaining bytes.
    size_t at = 0;
    while (at + 8 <= cb)
    {
        const uint32_t id = U32(p + at), size = U32(p + at + 4);
        const size_t body = at + 8;
        if (size > cb - body)
            return false;
        if (visit(id, p + body, size))
            return true;
        // An odd-sized chunk is followed by one pad byte that its size leaves out.
        at = body + size + (size & 1);
    }
    return false;
}

} // namespace

// Gray comes in two forms: a gray FOURCC, or plain 8-bit pixels whose palette maps each value to
// itself.
bool AviVideoFormat::Gray() const
{
    return (bitCount == 8 && IsGrayFourCC(compression)) || (compression == 0 && bitCount == 8 && grayPalette);
}

bool AviVideoFormat::PackedGray() const
{
    return bitCount == 8 && IsGrayFourCC(compression);
}

// True for a compressed stream as well, as long as its format chunk has 40 bytes; *pFormat is
// written only then.
bool ReadAviVideoFormat(const std::wstring &path, AviVideoFormat *pFormat)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // The headers come first and are small.
    std::vector<uint8_t> head(1 << 16);
    // A short file is fine, since got bounds the walk. A header list that runs past these 64 KB
    // fails the size test in Walk and is not found.
    DWORD got = 0;
    const BOOL ok = ReadFile(h, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
    CloseHandle(h);
    if (!ok || got < 12 || U32(&head[0]) != FourCC('R', 'I', 'F', 'F') ||
        U32(&head[8]) != FourCC('A', 'V', 'I', ' '))
        return false;
    bool found = false;
    Walk(&head[12], got - 12, [&](uint32_t id, const uint8_t *body, size_t size) {
        if (id != FourCC('L', 'I', 'S', 'T') || size < 4 || U32(body) != FourCC('h', 'd', 'r', 'l'))
            return false;
        // Passing the inner result outward ends all three walks at once, so the first match wins.
        return Walk(body + 4, size - 4, [&](uint32_t sid, const uint8_t *s, size_t ssize) {
            if (sid != FourCC('L', 'I', 'S', 'T') || ssize < 4 || U32(s) != FourCC('s', 't', 'r', 'l'))
                return false;
            // Starts anew for each stream list, so a strf counts only after a 'vids' strh in the
            // same list.
            bool video = false;
            return Walk(s + 4, ssize - 4, [&](uint32_t cid, const uint8_t *c, size_t csize) {
                if (cid == FourCC('s', 't', 'r', 'h') && csize >= 4)
                    video = U32(c) == FourCC('v', 'i', 'd', 's');
                else if (cid == FourCC('s', 't', 'r', 'f') && video && csize >= 40)
                {
                    AviVideoFormat f;
                    f.width = static_cast<int32_t>(U32(c + 4));
                    f.height = static_cast<int32_t>(U32(c + 8));
                    f.bitCount = static_cast<uint16_t>(c[14] | c[15] << 8);
                    f.compression = U32(c + 16);
                    const uint32_t headerSize = U32(c);
                    uint32_t colours = U32(c + 32);
                    if (f.bitCount == 8 && f.compression == 0)
                    {
                        if (!colours)
                            colours = 256;
                        f.grayPalette = headerSize >= 40 && csize >= headerSize + 4ull * colours;
                        // A count above 256 fails at entry 256 at the latest, as no byte can equal
                        // it.
                        for (uint32_t i = 0; f.grayPalette && i < colours; ++i)
                        {
                            const uint8_t *q = c + headerSize + 4 * i;
                            f.grayPalette = q[0] == i && q[1] == i && q[2] == i;
                        }
                    }
                    *pFormat = f;
                    found = true;
                    return true;
                }
                return false;
            });
        });
    });
    return found;
}
