/*
 * Builds the AVI campaign's starting files and damages them in place. A file is composed from the
 * inside out: chunk bodies are finished first and then wrapped by Tagged and ListOf, so each size
 * is known when it is written. AviBaseFiles puts the file built here first, so there is an input
 * even when ffmpeg yields none. MutateAvi searches the bytes afresh on each call and keeps nothing
 * between calls, so it also accepts bytes that are already damaged.
 */
#include "AviCampaignInputs.h"

#include <cstring>
#include <string>

#include "RiffWalker.h"

namespace qx::campaign
{

namespace
{

using Bytes = std::vector<uint8_t>;

void Put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// The size field counts the body without its padding: a body of 3 bytes is stored with size 3 but
// takes 8 + 3 + 1 = 12 bytes, which keeps the next chunk at an even offset.
Bytes Tagged(const char *id, const Bytes &body)
{
    Bytes b(id, id + 4);
    Put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
    return b;
}

// The four type bytes belong to the body, so a list without children has size 4.
Bytes ListOf(const char *kind, const char *type, const std::vector<Bytes> &children)
{
    Bytes body(type, type + 4);
    for (const Bytes &c : children)
        body.insert(body.end(), c.begin(), c.end());
    return Tagged(kind, body);
}

Bytes StreamHeader(const char *type, uint32_t scale, uint32_t rate, uint32_t length)
{
    Bytes b(type, type + 4);
    Put32(b, 0); // handler
    Put32(b, 0); // flags
    Put32(b, 0); // priority, language
    Put32(b, 0); // initial frames
    Put32(b, scale);
    Put32(b, rate);
    Put32(b, 0); // start
    Put32(b, length);
    Put32(b, 0); // suggested buffer size
    // Quality: -1 stands for the default.
    Put32(b, 0xFFFFFFFFu);
    Put32(b, 0);               // sample size
    b.resize(b.size() + 8, 0); // frame rectangle
    return b;
}

// 7x3 RGB24 frames (rows padded to 24 bytes) as stream 1, after a sound
// stream; one frame inside a 'rec ' list, one sound chunk of odd size; idx1.
Bytes BuiltFile()
{
    const uint32_t width = 7, height = 3, frames = 4;
    // 7 * 3 = 21 bytes of pixels, rounded up to 24, so a frame is 72 bytes.
    const uint32_t stride = (width * 3 + 3) & ~3u;
    Bytes avih;
    for (uint32_t v : {40000u, 0u, 0u, 0x10u, frames, 0u, 2u, 0u, width, height, 0u, 0u, 0u, 0u})
        Put32(avih, v);
    Bytes waveFormat;
    Put16(waveFormat, 1);
    Put16(waveFormat, 1);
    Put32(waveFormat, 8000);
    Put32(waveFormat, 8000);
    Put16(waveFormat, 1);
    Put16(waveFormat, 8);
    Bytes bitmap;
    Put32(bitmap, 40);
    Put32(bitmap, width);
    Put32(bitmap, height);
    Put16(bitmap, 1);
    Put16(bitmap, 24);
    for (uint32_t v : {0u, stride * height, 0u, 0u, 0u, 0u})
        Put32(bitmap, v);
    const Bytes hdrl =
        ListOf("LIST", "hdrl",
               {Tagged("avih", avih),
                ListOf("LIST", "strl",
                       {Tagged("strh", StreamHeader("auds", 1, 8000, 5)), Tagged("strf", waveFormat)}),
                ListOf("LIST", "strl",
                       {Tagged("strh", StreamHeader("vids", 1, 25, frames)), Tagged("strf", bitmap)})});
    std::vector<Bytes> movie;
    Bytes idx1;
    // Index offsets count from the 'movi' type, so the first chunk lies at 4. The first frame
    // takes 8 + 72 = 80 bytes, which puts the sound chunk after it at 84.
    uint32_t at = 4;
    auto add = [&](const Bytes &chunk, bool inRec) {
        movie.push_back(inRec ? ListOf("LIST", "rec ", {chunk}) : chunk);
        idx1.insert(idx1.end(), chunk.begin(), chunk.begin() + 4);
        Put32(idx1, 0x10);
        // The index names the inner chunk, so its offset skips the 12 bytes of the 'rec ' list's
        // id, size and type.
        Put32(idx1, at + (inRec ? 12 : 0));
        Put32(idx1, riff::U32(&chunk[4]));
        at += static_cast<uint32_t>(movie.back().size());
    };
    for (uint32_t f = 0; f < frames; ++f)
    {
        Bytes picture(stride * height);
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<uint8_t>(i * 5 + f * 11);
        add(Tagged("01db", picture), f == 2);
        // Sound sizes run 3, 4, 5, 6, so both padded and unpadded chunks occur.
        add(Tagged("00wb", Bytes(3 + f, 0x80)), false);
    }
    Bytes body(4);
    memcpy(body.data(), "AVI ", 4);
    const Bytes list = ListOf("LIST", "movi", movie);
    for (const Bytes &part : {hdrl, list, Tagged("idx1", idx1)})
        body.insert(body.end(), part.begin(), part.end());
    Bytes file(4);
    memcpy(file.data(), "RIFF", 4);
    Put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Offsets of the chunk headers the walker would meet in a valid file.
std::vector<size_t> ChunkHeaders(const Bytes &bytes)
{
    std::vector<size_t> at;
    // Tries each offset after the 12-byte RIFF header instead of following sizes, so chance
    // matches inside the data are returned too. The size test drops most list types: "hdrl"
    // followed by "avih" would read as a size of 0x68697661. The loop bound guarantees that id and
    // size can both be read and overwritten.
    for (size_t i = 12; i + 8 <= bytes.size(); ++i)
    {
        bool printable = true;
        for (size_t k = 0; k < 4 && printable; ++k)
            printable = bytes[i + k] >= 0x20 && bytes[i + k] < 0x7F;
        if (printable && riff::U32(&bytes[i + 4]) <= bytes.size())
            at.push_back(i);
    }
    return at;
}

} // namespace

std::vector<std::vector<uint8_t>> AviBaseFiles()
{
    std::vector<std::vector<uint8_t>> bases = {BuiltFile()};
    for (const char *arguments :
         {"-f lavfi -i testsrc=size=9x5:rate=25 -f lavfi -i sine=sample_rate=8000 -t 0.24 "
          "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_u8",
          "-f lavfi -i testsrc=size=5x4:rate=25 -t 0.2 -c:v rawvideo -pix_fmt gray"})
    {
        std::vector<uint8_t> file = FfmpegOutput(arguments, "avi");
        if (!file.empty())
            bases.push_back(std::move(file));
    }
    return bases;
}

void MutateAvi(std::vector<uint8_t> &bytes, CRng &rng)
{
    const std::vector<size_t> headers = ChunkHeaders(bytes);
    // Also covers files too short or too damaged to show any header, which leave nothing to choose
    // from below.
    if (headers.empty() || rng.Below(3) == 0)
    {
        DamageBytes(bytes, rng);
        return;
    }
    // A chunk's size or id, where the walker looks.
    const size_t at = headers[rng.Below(headers.size())];
    const uint32_t size = riff::U32(&bytes[at + 4]);
    uint32_t changed = size;
    switch (rng.Below(6))
    {
    case 0:
        changed = static_cast<uint32_t>(rng.Below(4)); // shorter than a list's type
        break;
    case 1:
        // Within 16 of the 32-bit limit, where adding the 8-byte header wraps: 0xFFFFFFF8 + 8
        // gives 0.
        changed = 0xFFFFFFFFu - static_cast<uint32_t>(rng.Below(16));
        break;
    case 2:
        // Off by -32 to +31; a small size may wrap, as 3 - 32 gives 0xFFFFFFE3.
        changed = size + static_cast<uint32_t>(rng.Below(64)) - 32;
        break;
    case 3:
        changed = size ^ (1u << rng.Below(32));
        break;
    case 4:
        // Up to twice the file's length, so the chunk may end inside the file or past it.
        changed = static_cast<uint32_t>(rng.Below(bytes.size() * 2 + 1));
        break;
    // The size stays as it was, since changed still equals size. Drawing the same header twice
    // changes nothing.
    default: { // another chunk's id
        const size_t other = headers[rng.Below(headers.size())];
        for (int k = 0; k < 4; ++k)
            bytes[at + k] = bytes[other + k];
        break;
    }
    }
    for (int k = 0; k < 4; ++k)
        bytes[at + 4 + k] = static_cast<uint8_t>(changed >> (8 * k));
    // Comes last because the offsets in headers describe the bytes as they were before this
    // damage.
    if (rng.Below(4) == 0)
        DamageBytes(bytes, rng);
}

} // namespace qx::campaign
