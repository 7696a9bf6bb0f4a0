/*
 * Reads an AVI file's headers into plain structs. ReadHeaders walks the first RIFF segment, loads
 * the header list into memory and stops at the movi list, whose position it records. The list is
 * then walked in memory by WalkBody, once for the header list and once for each stream list inside
 * it, with a visitor that picks out the chunks it knows and skips the rest. The Parse functions
 * for single headers take raw pointers and check no minimum size themselves, so the visitors test
 * chunk sizes first. StreamOfChunk and IsVideoChunk decode chunk ids for code that reads the
 * frames.
 */
#include "AviStructure.h"

#include <algorithm>

namespace qx::avi
{

using riff::Chunk;
using riff::CRiffWalker;
using riff::FourCC;
using riff::U16;
using riff::U32;
using riff::WalkStatus;

namespace
{

constexpr uint32_t kAviForm = FourCC('A', 'V', 'I', ' ');
constexpr uint32_t kHeaderList = FourCC('h', 'd', 'r', 'l');
constexpr uint32_t kStreamList = FourCC('s', 't', 'r', 'l');
constexpr uint32_t kMovieList = FourCC('m', 'o', 'v', 'i');
constexpr uint32_t kMainHeaderId = FourCC('a', 'v', 'i', 'h');
constexpr uint32_t kStreamHeaderId = FourCC('s', 't', 'r', 'h');
constexpr uint32_t kStreamFormatId = FourCC('s', 't', 'r', 'f');
constexpr uint32_t kMinStreamHeader = 36; // through dwLength
constexpr uint32_t kMinBitmapHeader = 40; // BITMAPINFOHEADER
constexpr uint32_t kMinMainHeader = 40;   // through dwHeight
// Chunk ids name streams by two decimal digits: later ones cannot be read.
constexpr uint16_t kMaxStreams = 100;

// The chunks of one list held in memory, every one inside it.
template <class Visit>
bool WalkBody(riff::IByteReader &bytes, const Chunk &list, Visit visit, std::string *pReason)
{
    CRiffWalker walker(bytes, list.Children(), list.End());
    Chunk c;
    for (;;)
    {
        const WalkStatus s = walker.Next(&c, pReason);
        if (s == WalkStatus::End)
            return true;
        if (s == WalkStatus::Damaged)
            return false;
        // The walker still reports a chunk that claims more bytes than its list has left. Inside
        // headers that is refused, because the fields could not be read whole.
        if (c.overruns)
        {
            *pReason = "the " + riff::FourCCText(c.IsList() ? c.type : c.id) + " chunk in the " +
                       riff::FourCCText(list.type) + " list runs past its end (" + std::to_string(c.size) +
                       " bytes, " + std::to_string(c.available) + " there)";
            return false;
        }
        if (!visit(c, pReason))
            return false;
    }
}

// Needs kMinMainHeader bytes at p, as the last field read ends at byte 40.
MainHeader ParseMainHeader(const uint8_t *p)
{
    MainHeader m;
    m.present = true;
    m.microSecPerFrame = U32(p);
    m.flags = U32(p + 12);
    m.totalFrames = U32(p + 16);
    m.streams = U32(p + 24);
    m.suggestedBufferSize = U32(p + 28);
    m.width = U32(p + 32);
    m.height = U32(p + 36);
    return m;
}

// Needs kMinStreamHeader bytes at p; cb is the chunk's full size. The two late fields keep their
// zero default when the chunk ends before them: a 40-byte header has a suggestedBufferSize but no
// sampleSize.
StreamHeader ParseStreamHeader(const uint8_t *p, uint32_t cb)
{
    StreamHeader h;
    h.type = U32(p);
    h.handler = U32(p + 4);
    h.flags = U32(p + 8);
    h.initialFrames = U32(p + 16);
    h.scale = U32(p + 20);
    h.rate = U32(p + 24);
    h.start = U32(p + 28);
    h.length = U32(p + 32);
    if (cb >= 40)
        h.suggestedBufferSize = U32(p + 36);
    if (cb >= 48)
        h.sampleSize = U32(p + 44);
    return h;
}

// Needs kMinBitmapHeader bytes at p; cb counts the whole strf, palette included.
VideoFormat ParseBitmapHeader(const uint8_t *p, uint32_t cb)
{
    VideoFormat f;
    f.headerSize = U32(p);
    f.width = static_cast<int32_t>(U32(p + 4));
    // Signed, as top-down pictures store a negative height: 0xFFFFFE20 is -480.
    f.height = static_cast<int32_t>(U32(p + 8));
    f.planes = U16(p + 12);
    f.bitCount = U16(p + 14);
    f.compression = U32(p + 16);
    f.sizeImage = U32(p + 20);
    f.coloursUsed = U32(p + 32);
    if (f.bitCount == 8 && f.compression == 0)
    {
        // The palette follows the header: the gray ramp, entry i = (i, i, i).
        const uint32_t colours = f.coloursUsed ? f.coloursUsed : 256;
        // The sum is made in 64 bits so that a huge headerSize cannot wrap and pass. A 40-byte
        // header with 256 colours needs 1064 bytes. This test must come before the loop, which
        // reads at headerSize.
        f.grayPalette =
            f.headerSize >= kMinBitmapHeader && colours <= 256 && cb >= f.headerSize + 4ull * colours;
        // The first entry off the ramp clears the flag and ends the loop. The fourth byte of an
        // entry is not compared, and a shorter palette passes if its entries follow the ramp.
        for (uint32_t i = 0; f.grayPalette && i < colours; ++i)
        {
            const uint8_t *q = p + f.headerSize + 4 * i;
            f.grayPalette = q[0] == i && q[1] == i && q[2] == i;
        }
    }
    return f;
}

bool ParseStreamList(riff::IByteReader &bytes, const Chunk &list, Stream *pStream, std::string *pReason)
{
    std::vector<uint8_t> body;
    return WalkBody(
        bytes, list,
        [&](const Chunk &c, std::string *pWhy) {
            if (c.id != kStreamHeaderId && c.id != kStreamFormatId)
                return true;
            if (!riff::ReadBody(bytes, c, kMaxHeaderListBytes, &body, pWhy))
                return false;
            if (c.id == kStreamHeaderId)
            {
                // A short strh is no damage: the stream stays listed without a header, and
                // IsVideo() is then false for it.
                pStream->hasHeader = c.size >= kMinStreamHeader;
                if (pStream->hasHeader)
                    pStream->header = ParseStreamHeader(body.data(), c.size);
                return true;
            }
            // The format follows its stream's header.
            pStream->formatBytes = c.size;
            // IsVideo() looks at the header parsed so far, so a strf that comes before its strh is
            // not taken as a video format.
            pStream->hasVideoFormat = pStream->IsVideo() && c.size >= kMinBitmapHeader;
            if (pStream->hasVideoFormat)
                pStream->video = ParseBitmapHeader(body.data(), c.size);
            return true;
        },
        pReason);
}

bool ParseHeaderList(const std::vector<uint8_t> &list, Headers *pHeaders, std::string *pReason)
{
    riff::CMemoryReader bytes(list.data(), list.size());
    Chunk whole;
    // The buffer begins with the list's own id and size, 8 bytes that a chunk's size leaves out: a
    // 308-byte buffer holds a list of size 300.
    whole.size = static_cast<uint32_t>(list.size() - 8);
    whole.type = kHeaderList;
    uint16_t number = 0;
    return WalkBody(
        bytes, whole,
        [&](const Chunk &c, std::string *pWhy) {
            // The first avih that is long enough wins; shorter or later ones are passed over.
            if (c.id == kMainHeaderId && c.size >= kMinMainHeader && !pHeaders->main.present)
            {
                uint8_t main[kMinMainHeader];
                if (!bytes.ReadAt(c.Data(), main, sizeof(main)))
                    return false;
                pHeaders->main = ParseMainHeader(main);
            }
            else if (c.IsList(kStreamList) && number < kMaxStreams)
            {
                Stream s;
                // Every stream list takes a number, audio or damaged format included, because
                // chunk ids count streams by their position. Lists after number 99 are ignored.
                s.number = number++;
                if (!ParseStreamList(bytes, c, &s, pWhy))
                    return false;
                pHeaders->streams.push_back(s);
            }
            return true;
        },
        pReason);
}

} // namespace

bool IsGrayFourCC(uint32_t c)
{
    return c == FourCC('Y', '8', '0', '0') || c == FourCC('Y', '8', ' ', ' ') ||
           c == FourCC('G', 'R', 'E', 'Y');
}

bool VideoFormat::Gray() const
{
    return (bitCount == 8 && IsGrayFourCC(compression)) || (compression == 0 && bitCount == 8 && grayPalette);
}

bool VideoFormat::PackedGray() const
{
    return bitCount == 8 && IsGrayFourCC(compression);
}

// The pointer leads into the streams vector and is good only while that vector is unchanged.
const Stream *Headers::FirstVideo() const
{
    for (const Stream &s : streams)
        if (s.hasVideoFormat)
            return &s;
    return nullptr;
}

bool ReadHeaders(riff::IByteReader &reader, Headers *pHeaders, std::string *pReason)
{
    *pHeaders = Headers{};
    CRiffWalker file(reader, 0, reader.Size());
    Chunk riff;
    const WalkStatus s = file.Next(&riff, pReason);
    if (s == WalkStatus::Damaged)
        return false;
    if (s == WalkStatus::End || !riff.IsList(kAviForm) || riff.id != riff::kRiff)
    {
        *pReason = "not an AVI file";
        return false;
    }
    // Built from the bytes really there, not the size as written, so a cut file gives an end
    // inside the file.
    pHeaders->riffEnd = riff.Data() + riff.available;

    // The headers list, then the movi list, at the top of the first segment.
    file.Enter(riff);
    bool bHeaders = false;
    for (;;)
    {
        Chunk c;
        // Kept apart from *pReason, so that damage tolerated after the headers leaves no message
        // in a successful result.
        std::string damage;
        const WalkStatus status = file.Next(&c, &damage);
        if (status == WalkStatus::Damaged && !bHeaders)
        {
            *pReason = damage;
            return false;
        }
        // Damage after whole headers leaves the file without its frames.
        if (status != WalkStatus::Chunk)
            break;
        if (c.IsList(kHeaderList) && !bHeaders)
        {
            // Read whole with its own 12 bytes, so that offsets inside are the list's own.
            if (c.overruns)
            {
                *pReason = "the header list runs past the end of the file (" + std::to_string(c.size) +
                           " bytes, " + std::to_string(c.available) + " there)";
                return false;
            }
            // Checked before the buffer is allocated, so a damaged size cannot ask for gigabytes.
            if (c.size > kMaxHeaderListBytes)
            {
                *pReason = "the header list is too large (" + std::to_string(c.size) + " bytes)";
                return false;
            }
            std::vector<uint8_t> list(8 + static_cast<size_t>(c.size));
            if (!reader.ReadAt(c.offset, list.data(), list.size()))
            {
                *pReason = "the file could not be read";
                return false;
            }
            if (!ParseHeaderList(list, pHeaders, pReason))
            {
                *pReason = "damaged header list: " + *pReason;
                return false;
            }
            bHeaders = true;
        }
        else if (c.IsList(kMovieList))
        {
            // Ends the walk even if no header list was seen; the check after the loop then refuses
            // the file.
            pHeaders->hasMovie = true;
            pHeaders->movie = c;
            break;
        }
    }
    if (!bHeaders)
    {
        *pReason = "the file has no header list before its frames";
        return false;
    }
    return true;
}

// The id's first character is its lowest byte: "01wb" gives '0' and '1', so stream 1, while "ix01"
// starts with a letter and gives 0xFFFF. Real numbers end at 99 and never meet that value.
uint16_t StreamOfChunk(uint32_t id)
{
    const char d0 = static_cast<char>(id & 0xFF), d1 = static_cast<char>((id >> 8) & 0xFF);
    if (d0 < '0' || d0 > '9' || d1 < '0' || d1 > '9')
        return 0xFFFF;
    return static_cast<uint16_t>((d0 - '0') * 10 + (d1 - '0'));
}

bool IsVideoChunk(uint32_t id)
{
    // The upper half holds the last two characters, the third in its low byte. The digits are not
    // tested here, so callers check StreamOfChunk as well.
    const uint32_t kind = id >> 16;
    return kind == ('d' | 'b' << 8) || kind == ('d' | 'c' << 8);
}

} // namespace qx::avi
