/*
 * Decides whether a media type should be accepted, works out its frame size, and produces types to
 * test with. The checks share one path: BitmapHeader yields a header only for a block that can
 * hold it, and FrameBytes turns its geometry into a size. MakeVideoType builds a consistent type,
 * and RandomAcceptableType draws geometry until a frame fits, then hands it over to be built.
 * RandomMediaType draws its fields largely independently, so its result may or may not be
 * acceptable and InputAccepts has to be asked. No state is kept between calls except in the CRng
 * passed in.
 */
#include "MediaTypeRules.h"

#include <cstdio>
#include <cstring>

#include <uuids.h>

namespace qxrel
{

namespace
{

constexpr ULONG kVideoInfo = sizeof(VIDEOINFOHEADER); // 88
constexpr uint64_t kLargestFrame = 0x7FFFFFFF;        // what LONG buffer fields can carry

GUID RandomGuid(CRng &rng)
{
    GUID g;
    rng.Fill(&g, sizeof(g));
    return g;
}

} // namespace

uint64_t FrameBytes(int32_t width, int32_t height, int32_t bitCount)
{
    if (width <= 0 || bitCount <= 0)
        return 0;
    // Rounds the row up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 is
    // 3 words, so 12 bytes.
    const uint64_t stride = (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitCount) + 31) / 32 * 4;
    // A negative height marks a top-down bitmap and counts as its absolute value. Widening before
    // the negation gives LONG_MIN its 2^31 rows, where negating in 32 bits would overflow. A
    // height of 0 gives a size of 0.
    const uint64_t rows = height < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(height)) : height;
    return stride * rows;
}

const BITMAPINFOHEADER *BitmapHeader(const AM_MEDIA_TYPE &mt)
{
    // The format type is checked before the cast because other formats lay out their blocks
    // differently; a FORMAT_VideoInfo2 type gets null here although it carries a bitmap header
    // too. The fields, biSize included, are not checked, so callers must do that.
    if (mt.formattype != FORMAT_VideoInfo || !mt.pbFormat || mt.cbFormat < kVideoInfo)
        return nullptr;
    return &reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat)->bmiHeader;
}

// Gives 0 when there is no readable header. The acceptance rules are not applied, so a nonzero
// size does not mean that InputAccepts takes the type.
uint64_t FrameSizeOfType(const AM_MEDIA_TYPE &mt)
{
    const BITMAPINFOHEADER *bmi = BitmapHeader(mt);
    return bmi ? FrameBytes(bmi->biWidth, bmi->biHeight, bmi->biBitCount) : 0;
}

namespace
{

// Every entry of the colour table that starts biSize bytes into the bitmap
// header has equal blue, green and red, and the whole table is inside the block.
bool HasGrayTable(const AM_MEDIA_TYPE &mt, const BITMAPINFOHEADER &bmi)
{
    if (bmi.biBitCount > 8)
        return false;
    // A biClrUsed of 0 stands for the full table, 256 entries at 8 bits. The test above keeps the
    // shift count at 8 or less.
    const uint64_t entries = bmi.biClrUsed ? bmi.biClrUsed : (1ull << bmi.biBitCount);
    // With the plain 40-byte header the table starts at 48 + 40 = 88. The sum is made in 64 bits,
    // so a huge biSize cannot wrap round to an offset inside the block. A full table then needs 88
    // + 1024 = 1112 bytes.
    const uint64_t offset = offsetof(VIDEOINFOHEADER, bmiHeader) + static_cast<uint64_t>(bmi.biSize);
    if (entries == 0 || offset + entries * 4 > mt.cbFormat)
        return false;
    for (uint64_t i = 0; i < entries; ++i)
    {
        const BYTE *e = mt.pbFormat + offset + i * 4;
        // The fourth byte of an entry is not compared, so any value there still counts as gray.
        if (e[0] != e[1] || e[1] != e[2])
            return false;
    }
    return true;
}

} // namespace

bool InputAccepts(const AM_MEDIA_TYPE &mt)
{
    if (mt.majortype != MEDIATYPE_Video)
        return false;
    const BITMAPINFOHEADER *bmi = BitmapHeader(mt);
    if (!bmi)
        return false;
    // Negative heights pass but negative widths do not, and LONG_MIN is refused because it has no
    // positive counterpart in a LONG. A biSize above 40 is allowed; for RGB8 it moves the place
    // where the colour table is looked for.
    if (bmi->biSize < sizeof(BITMAPINFOHEADER) || bmi->biWidth <= 0 || bmi->biHeight == 0 ||
        bmi->biHeight == LONG_MIN || bmi->biCompression != BI_RGB)
        return false;
    const uint64_t frame = FrameBytes(bmi->biWidth, bmi->biHeight, bmi->biBitCount);
    // Width and height are known to be nonzero here, so a zero frame comes from a zero bit count.
    // Frame sizes are multiples of 4, which makes 0x7FFFFFFC the largest one that passes.
    if (frame == 0 || frame > kLargestFrame)
        return false;
    if (mt.subtype == MEDIASUBTYPE_RGB24)
        return bmi->biBitCount == 24;
    // The limit on biClrUsed comes first and keeps the table scan to 256 entries; 257 is refused
    // even if the block holds them all and they are gray.
    if (mt.subtype == MEDIASUBTYPE_RGB8)
        return bmi->biBitCount == 8 && bmi->biClrUsed <= 256 && HasGrayTable(mt, *bmi);
    return false;
}

// Nothing is validated here: the caller must pass geometry that InputAccepts takes if the result
// is to be acceptable, and an nClrUsed of at most 256.
CGuardedMediaType MakeVideoType(int32_t width, int32_t height, bool bGray, uint32_t nClrUsed)
{
    CGuardedMediaType mt;
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = bGray ? MEDIASUBTYPE_RGB8 : MEDIASUBTYPE_RGB24;
    mt->formattype = FORMAT_VideoInfo;
    mt->bFixedSizeSamples = TRUE;
    // An nClrUsed of 0 still writes 256 entries while biClrUsed stays 0, the pair that
    // HasGrayTable reads as a full table.
    const uint32_t entries = bGray ? (nClrUsed ? nClrUsed : 256) : 0;
    BYTE *p = mt.AllocFormat(kVideoInfo + entries * 4);
    auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(p);
    // In units of 100 ns this is 40 ms a frame, or 25 frames a second.
    vih->AvgTimePerFrame = 400000;
    BITMAPINFOHEADER &bmi = vih->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = bGray ? 8 : 24;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = static_cast<DWORD>(FrameBytes(width, height, bmi.biBitCount));
    bmi.biClrUsed = bGray ? nClrUsed : 0;
    for (uint32_t i = 0; i < entries; ++i)
    {
        BYTE *e = p + kVideoInfo + i * 4;
        // Spreads the entries evenly from black to white: 256 entries step by 1, 16 entries by 17.
        // A single entry is black, since the formula would divide by zero.
        e[0] = e[1] = e[2] = static_cast<BYTE>(entries > 1 ? i * 255 / (entries - 1) : 0);
    }
    mt->lSampleSize = bmi.biSizeImage;
    return mt;
}

namespace
{

// Geometry whose frame size lies just below or above 2^31 or 2^32 bytes,
// where signed and unsigned 32-bit sizes part ways.
void BoundaryGeometry(CRng &rng, LONG *pWidth, LONG *pHeight)
{
    static const uint64_t kTargets[] = {0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull, 0x100000000ull};
    // A negative offset converted to uint64_t wraps, and the addition wraps back: 0x80000000 with
    // -5 gives 0x7FFFFFFB.
    const uint64_t target = kTargets[rng.Below(4)] + static_cast<uint64_t>(rng.Range(-4096, 4096));
    const int32_t height = static_cast<int32_t>(rng.Range(1, 70000));
    // The width assumes 3 bytes a pixel, and row padding then shifts the size a little. For a
    // target of 2^31 and height 1000 the stride is 2147483 and the width 715827, whose padded row
    // is 2147484 bytes, so the frame is 2147484000 bytes, 352 above the target. With 8 bits a
    // pixel the frame is only about a third of it.
    const uint64_t stride = target / static_cast<uint64_t>(height);
    *pWidth = static_cast<LONG>(stride / 3 ? stride / 3 : 1);
    *pHeight = rng.Chance(30) ? -height : height;
}

int32_t RandomWidth(CRng &rng, bool bHuge)
{
    if (bHuge && rng.Chance(50))
        return rng.EdgyInt32();
    if (rng.Chance(8))
        return static_cast<int32_t>(rng.Range(-3, 0));
    return static_cast<int32_t>(rng.Range(1, 67));
}

int32_t RandomHeight(CRng &rng, bool bHuge)
{
    if (bHuge && rng.Chance(50))
        return rng.EdgyInt32();
    // Both values must be refused: 0 has no rows, and LONG_MIN cannot be negated in 32 bits.
    if (rng.Chance(5))
        return rng.Chance(50) ? 0 : LONG_MIN;
    const int32_t h = static_cast<int32_t>(rng.Range(1, 29));
    return rng.Chance(30) ? -h : h;
}

// Kind 0 is a ramp that restarts at entry 256, kind 1 random grays, kind 2 the same with a random
// fourth byte, which must not matter. Kind 3 changes one of the first three bytes of one entry;
// the XOR value is 1 to 255, so that byte really differs from its neighbours.
void FillTable(CRng &rng, BYTE *table, uint64_t entries, unsigned kind)
{
    for (uint64_t i = 0; i < entries; ++i)
    {
        BYTE *e = table + i * 4;
        const BYTE v = kind == 0 ? static_cast<BYTE>(i) : rng.Byte();
        e[0] = e[1] = e[2] = v;
        e[3] = kind == 2 ? rng.Byte() : 0;
    }
    // One coloured entry anywhere spoils a gray table.
    if (kind == 3 && entries)
        table[rng.Below(entries) * 4 + rng.Below(3)] ^= static_cast<BYTE>(1 + rng.Below(255));
}

} // namespace

CGuardedMediaType RandomMediaType(CRng &rng, bool bHuge)
{
    // Repeated entries are weights. Without them few draws would match in major type, subtype and
    // format type at once, and the header checks would hardly be reached.
    static const GUID kMajors[] = {MEDIATYPE_Video, MEDIATYPE_Video, MEDIATYPE_Video,  MEDIATYPE_Video,
                                   MEDIATYPE_Video, MEDIATYPE_Audio, MEDIATYPE_Stream, MEDIATYPE_Interleaved,
                                   MEDIATYPE_Text,  MEDIATYPE_Midi,  GUID_NULL};
    static const GUID kSubtypes[] = {
        MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB24,  MEDIASUBTYPE_RGB24,  MEDIASUBTYPE_RGB8,
        MEDIASUBTYPE_RGB8,  MEDIASUBTYPE_RGB8,   MEDIASUBTYPE_RGB565, MEDIASUBTYPE_RGB555,
        MEDIASUBTYPE_RGB32, MEDIASUBTYPE_ARGB32, MEDIASUBTYPE_RGB1,   MEDIASUBTYPE_RGB4,
        MEDIASUBTYPE_YUY2,  MEDIASUBTYPE_UYVY,   MEDIASUBTYPE_IYUV,   MEDIASUBTYPE_YV12,
        GUID_NULL};
    static const GUID kFormats[] = {
        FORMAT_VideoInfo,  FORMAT_VideoInfo,    FORMAT_VideoInfo, FORMAT_VideoInfo, FORMAT_VideoInfo,
        FORMAT_VideoInfo2, FORMAT_WaveFormatEx, FORMAT_None,      FORMAT_MPEGVideo, GUID_NULL};

    CGuardedMediaType mt;
    mt->majortype = rng.Chance(3) ? RandomGuid(rng) : rng.Pick(kMajors);
    mt->subtype = rng.Chance(3) ? RandomGuid(rng) : rng.Pick(kSubtypes);
    mt->formattype = rng.Chance(3) ? RandomGuid(rng) : rng.Pick(kFormats);
    mt->bFixedSizeSamples = static_cast<BOOL>(rng.Below(3));
    mt->bTemporalCompression = static_cast<BOOL>(rng.Below(3));
    mt->lSampleSize = rng.Chance(50) ? 0 : rng.U32();

    const bool bGraySubtype = mt->subtype == MEDIASUBTYPE_RGB8;
    // The table the block will hold after the VIDEOINFOHEADER.
    uint64_t tableEntries = 0;
    // The count can be 0, partial, exactly 256 or larger, and other subtypes sometimes get a table
    // too, which InputAccepts ignores for RGB24.
    if (bGraySubtype || rng.Chance(10))
        tableEntries = rng.Chance(60) ? 256 : rng.Below(rng.Chance(80) ? 257 : 400);

    ULONG cb = 0;
    bool bNull = false;
    // Four of the twenty values give odd blocks; the other sixteen fit the header and table, at
    // times with a few bytes to spare.
    switch (rng.Below(20))
    {
    case 0:
        bNull = true; // no block at all
        break;
    case 1:
        cb = static_cast<ULONG>(rng.Below(kVideoInfo)); // short
        break;
    case 2:
        cb = kVideoInfo + static_cast<ULONG>(rng.Below(4096)); // long, anything after
        break;
    // With 256 entries and a cut of 5 the block is 88 + 1024 - 5 = 1107 bytes, so the last entries
    // are incomplete. With no table it is 83 bytes and takes the path for short blocks below.
    case 3: {
        // The table cut short (or the header itself when there is no table).
        const int64_t cut = static_cast<int64_t>(kVideoInfo + tableEntries * 4) - rng.Range(1, 8);
        cb = static_cast<ULONG>(cut > 0 ? cut : 0);
        break;
    }
    default:
        cb = kVideoInfo + static_cast<ULONG>(tableEntries * 4) + (rng.Chance(10) ? rng.Below(64) : 0);
        break;
    }
    BYTE *p = mt.AllocFormat(cb, bNull);
    if (!p || cb == 0)
        return mt;
    // A block too short for the header gets raw bytes, because writing the fields would run past
    // its end. Everything after this branch relies on cb being at least kVideoInfo.
    if (cb < kVideoInfo || rng.Chance(3))
    {
        rng.Fill(p, cb);
        return mt;
    }
    auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(p);
    if (rng.Chance(20))
    {
        rng.Fill(&vih->rcSource, sizeof(RECT));
        rng.Fill(&vih->rcTarget, sizeof(RECT));
    }
    vih->dwBitRate = rng.Chance(20) ? rng.U32() : 0;
    vih->AvgTimePerFrame = rng.Chance(20) ? static_cast<REFERENCE_TIME>(rng.Next()) : 400000;
    BITMAPINFOHEADER &bmi = vih->bmiHeader;
    // The table is written right after the 40-byte header whatever biSize says. A biSize of 44
    // makes HasGrayTable start at 92, so a full table would end at 1116 and an exact block of 1112
    // bytes is refused.
    bmi.biSize = rng.Chance(85) ? sizeof(BITMAPINFOHEADER)
                                : static_cast<DWORD>(rng.Pick({0l, 39l, 41l, 44l, 108l, 124l, 0x7FFFFFFFl,
                                                               static_cast<long>(rng.U32())}));
    bmi.biWidth = RandomWidth(rng, bHuge);
    bmi.biHeight = RandomHeight(rng, bHuge);
    if (bHuge && rng.Chance(30))
        BoundaryGeometry(rng, &bmi.biWidth, &bmi.biHeight);
    bmi.biPlanes = rng.Chance(90) ? 1 : static_cast<WORD>(rng.U32());
    if (rng.Chance(85))
        bmi.biBitCount = bGraySubtype ? 8 : 24;
    else
        bmi.biBitCount = static_cast<WORD>(rng.Pick({0l, 1l, 4l, 8l, 16l, 24l, 32l, 48l, 255l, 65535l}));
    bmi.biCompression =
        rng.Chance(85)
            ? BI_RGB
            : static_cast<DWORD>(rng.Pick({static_cast<long>(BI_BITFIELDS), static_cast<long>(BI_RLE8),
                                           0x32595559l, static_cast<long>(rng.U32())}));
    const uint64_t frame = FrameBytes(bmi.biWidth, bmi.biHeight, bmi.biBitCount);
    // Frames of 2^32 bytes or more lose their high bits here. InputAccepts does not read
    // biSizeImage or biPlanes, so odd values in them must not change the answer.
    bmi.biSizeImage = rng.Chance(80) ? static_cast<DWORD>(frame) : rng.U32();
    bmi.biXPelsPerMeter = static_cast<LONG>(rng.U32());
    bmi.biYPelsPerMeter = 0;
    // Usually the field agrees with the table, with 0 as the other way to say 256. The fixed
    // values below often disagree with it; 0x40000000 entries would take 2^32 bytes, which is 0 in
    // 32-bit arithmetic.
    if (rng.Chance(70))
        bmi.biClrUsed = tableEntries == 256 && rng.Chance(50) ? 0 : static_cast<DWORD>(tableEntries);
    else
        bmi.biClrUsed = static_cast<DWORD>(
            rng.Pick({0l, 1l, 16l, 255l, 256l, 257l, 1000l, 0x40000000l, static_cast<long>(rng.U32())}));
    bmi.biClrImportant = rng.Chance(80) ? 0 : rng.U32();
    const uint64_t room = cb - kVideoInfo;
    // Only whole entries that fit are written. The 1107-byte block above has room for 1019 bytes,
    // so 254 entries, and the 3 bytes left over are filled at the end.
    const uint64_t entries = room / 4 < tableEntries ? room / 4 : tableEntries;
    FillTable(rng, p + kVideoInfo, entries,
              static_cast<unsigned>(rng.Chance(70) ? rng.Below(2) : rng.Below(4)));
    // Bytes between the end of the table and the end of a long block.
    if (room > entries * 4)
        rng.Fill(p + kVideoInfo + entries * 4, static_cast<size_t>(room - entries * 4));
    return mt;
}

// Draws again until the frame fits. The smallest frame, 1x1 at either depth, takes 4 bytes, so
// cbMaxFrame must be at least 4 or the loop does not end.
CGuardedMediaType RandomAcceptableType(CRng &rng, uint64_t cbMaxFrame)
{
    for (;;)
    {
        const bool bGray = rng.Chance(40);
        const int32_t width = static_cast<int32_t>(rng.Range(1, 71));
        int32_t height = static_cast<int32_t>(rng.Range(1, 33));
        if (rng.Chance(30))
            height = -height;
        const uint32_t nClrUsed = bGray && rng.Chance(30) ? static_cast<uint32_t>(rng.Range(1, 256)) : 0;
        if (FrameBytes(width, height, bGray ? 8 : 24) <= cbMaxFrame)
            return MakeVideoType(width, height, bGray, nClrUsed);
    }
}

// Returns the caller's buffer so that the call can stand directly among the arguments of a
// message. Text longer than cb is cut. Refused types can be described too; without a readable
// header only the block's size and presence are given.
const char *DescribeType(const AM_MEDIA_TYPE &mt, char *buffer, size_t cb)
{
    const char *sub = mt.subtype == MEDIASUBTYPE_RGB24  ? "RGB24"
                      : mt.subtype == MEDIASUBTYPE_RGB8 ? "RGB8"
                                                        : "other";
    const BITMAPINFOHEADER *bmi = BitmapHeader(mt);
    if (!bmi)
    {
        std::snprintf(buffer, cb, "%s %s cbFormat %lu%s",
                      mt.majortype == MEDIATYPE_Video ? "video" : "non-video", sub,
                      static_cast<unsigned long>(mt.cbFormat), mt.pbFormat ? "" : " (no block)");
        return buffer;
    }
    std::snprintf(buffer, cb,
                  "%s %s cbFormat %lu biSize %lu %ldx%ld bits %u compression 0x%lx clrUsed %lu frame %llu",
                  mt.majortype == MEDIATYPE_Video ? "video" : "non-video", sub,
                  static_cast<unsigned long>(mt.cbFormat), static_cast<unsigned long>(bmi->biSize),
                  static_cast<long>(bmi->biWidth), static_cast<long>(bmi->biHeight), bmi->biBitCount,
                  static_cast<unsigned long>(bmi->biCompression), static_cast<unsigned long>(bmi->biClrUsed),
                  static_cast<unsigned long long>(FrameBytes(bmi->biWidth, bmi->biHeight, bmi->biBitCount)));
    return buffer;
}

} // namespace qxrel
