// The headers of an AVI file, as the RIFF walker finds them: the main
// header (avih), each stream's header (strh) and, for video, its picture
// format (the BITMAPINFOHEADER in strf, with the gray palette check), and
// where the first segment's frame list (movi) lies. Damaged headers are
// refused with a reason; nothing is read past the chunk that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RiffWalker.h"

namespace qx::avi
{

constexpr uint32_t kVideoStream = riff::FourCC('v', 'i', 'd', 's');
constexpr uint32_t kAudioStream = riff::FourCC('a', 'u', 'd', 's');
// The header list is read whole; none that a writer makes comes near this.
constexpr uint32_t kMaxHeaderListBytes = 16u << 20;

struct MainHeader
{
    bool present = false; // an avih of 40 bytes or more
    uint32_t microSecPerFrame = 0;
    uint32_t flags = 0;
    uint32_t totalFrames = 0; // of the first segment
    uint32_t streams = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t width = 0, height = 0;
};

struct StreamHeader
{
    uint32_t type = 0; // kVideoStream, kAudioStream, ...
    uint32_t handler = 0;
    uint32_t flags = 0;
    uint32_t initialFrames = 0;
    uint32_t scale = 0, rate = 0; // rate/scale units per second
    uint32_t start = 0;
    uint32_t length = 0; // in those units
    uint32_t suggestedBufferSize = 0;
    uint32_t sampleSize = 0;
};

// A video stream's picture format: the bitmap header's fields.
struct VideoFormat
{
    uint32_t headerSize = 0;  // biSize
    uint32_t compression = 0; // biCompression: 0 for BI_RGB, else a FOURCC
    int32_t width = 0;
    int32_t height = 0; // positive: bottom-up rows (for BI_RGB)
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t sizeImage = 0;
    uint32_t coloursUsed = 0; // biClrUsed as written
    bool grayPalette = false; // an 8-bit BI_RGB stream whose palette is the gray ramp

    // 8-bit gray samples: a gray FOURCC, or palette indices into the gray ramp.
    bool Gray() const;
    // Gray rows stored packed (a FOURCC format), not padded to 4 bytes as DIBs are.
    bool PackedGray() const;
};

bool IsGrayFourCC(uint32_t compression);

struct Stream
{
    uint16_t number = 0;    // its number in chunk ids ("01wb" is stream 1)
    bool hasHeader = false; // a strh of 36 bytes or more
    StreamHeader header;
    uint32_t formatBytes = 0;    // of its strf; 0 without one
    bool hasVideoFormat = false; // a video stream with a strf of 40 bytes or more
    VideoFormat video;

    bool IsVideo() const { return hasHeader && header.type == kVideoStream; }
};

struct Headers
{
    uint64_t riffEnd = 0; // end of the first RIFF segment, clipped to the file
    MainHeader main;
    std::vector<Stream> streams;
    bool hasMovie = false; // the first segment's movi list, the chunks of the frames
    riff::Chunk movie;

    // The first video stream that has a picture format; null without one.
    const Stream *FirstVideo() const;
};

// The RIFF AVI header, the first hdrl list and the movi list after it.
// False with a reason when the bytes are no AVI file or its header list is
// damaged (a file that merely lacks a movi list or a video stream opens).
bool ReadHeaders(riff::IByteReader &reader, Headers *pHeaders, std::string *pReason);

// A chunk id's stream number ("00dc" -> 0); 0xFFFF if it has none.
uint16_t StreamOfChunk(uint32_t id);
// Video frame chunks: "##db" (uncompressed) and "##dc" (compressed).
bool IsVideoChunk(uint32_t id);

} // namespace qx::avi
