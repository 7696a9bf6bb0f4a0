// Seeded mutation campaigns against the host's portable parsers.
//
// nut: the NUT demuxer, as ffmpeg's streams reach it. Valid streams (ours,
// and ffmpeg's own when it is installed, with audio and variable frame
// times) are damaged in place, and their packet checksums are put right
// again for most of them, so that the damage gets past the checksums into
// the parsers behind them.
// avi: the RIFF/AVI walker, headers and frame lists, on files built here and
// by ffmpeg, their bytes and chunk sizes and ids damaged.
//
// Every input must end in frames or a refusal with a reason: never a crash
// (the sanitizers watch), never a loop, never a frame larger than the input,
// and, where ffprobe reads the same damaged input, never a clean end with
// fewer frames than it finds and nothing to tell of the loss (for AVI: the
// frames the headers declare).
//
//   parser_campaign nut|avi [--seeds N] [--first S] [--ffprobe] [--save DIR]
//
// It prints one line of counts and exits 1 if anything was found; --save
// writes each input it reports to DIR/FORMAT-SEED.FORMAT, to be tried again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "AviCampaignInputs.h"
#include "AviFrameChunks.h"
#include "AviIndex.h"
#include "AviStructure.h"
#include "NutCampaignInputs.h"
#include "NutDemuxer.h"
#include "NutFormat.h"

namespace
{

using namespace qx::nut;
using qx::campaign::CRng;

class CMemorySource : public IByteSource
{
  public:
    CMemorySource(const std::vector<uint8_t> &bytes, size_t chunk)
        : m_Bytes(bytes)
        , m_nChunk(chunk)
    {
    }
    bool Read(void *pData, size_t cb, size_t *pRead) override
    {
        const size_t n = std::min({cb, m_Bytes.size() - m_nAt, m_nChunk});
        if (n)
            memcpy(pData, m_Bytes.data() + m_nAt, n);
        m_nAt += n;
        *pRead = n;
        return true;
    }

  private:
    const std::vector<uint8_t> &m_Bytes;
    size_t m_nAt = 0;
    size_t m_nChunk;
};

struct Outcome
{
    bool opened = false;
    bool cleanEnd = false;  // the stream ended with no error
    bool looped = false;    // more steps than the input has bytes
    bool oversized = false; // payloads beyond the input's size were delivered
    uint64_t videoFrames = 0;
    std::string error;
};

Outcome DemuxNut(const std::vector<uint8_t> &bytes, size_t chunk)
{
    Outcome o;
    CMemorySource source(bytes, chunk);
    CDemuxer demuxer(source);
    if (!demuxer.Open(&o.error))
        return o;
    o.opened = true;
    uint64_t delivered = 0;
    std::vector<uint8_t> payload;
    // Every frame takes at least one byte of the input.
    for (size_t steps = 0; steps <= bytes.size() + 1; ++steps)
    {
        FrameHeader frame;
        const ReadStatus status = demuxer.NextFrame(&frame, &o.error);
        if (status == ReadStatus::End)
        {
            o.cleanEnd = true;
            return o;
        }
        if (status == ReadStatus::Error)
            return o;
        if (frame.size > bytes.size() - std::min<uint64_t>(delivered, bytes.size()) + 64)
        {
            // Announced but never to be read: refusing it is the reader's part.
            if (!demuxer.SkipPayload(&o.error))
                return o;
            o.oversized = true;
            return o;
        }
        payload.resize(static_cast<size_t>(frame.size));
        if (!demuxer.ReadPayload(payload.data(), &o.error))
            return o;
        delivered += frame.size;
        const auto &streams = demuxer.Streams();
        if (frame.stream < streams.size() && streams[frame.stream].streamClass == kClassVideo)
            ++o.videoFrames;
    }
    o.looped = true;
    return o;
}

// The walk the AVI reader makes: the headers, then the first video stream's
// frame chunks through every segment.
Outcome WalkAvi(const std::vector<uint8_t> &bytes, uint64_t *pDeclared)
{
    Outcome o;
    qx::riff::CMemoryReader reader(bytes.data(), bytes.size());
    qx::avi::Headers headers;
    if (!qx::avi::ReadHeaders(reader, &headers, &o.error) || !headers.hasMovie)
        return o;
    const qx::avi::Stream *pVideo = headers.FirstVideo();
    if (!pVideo)
        return o;
    o.opened = true;
    *pDeclared = pVideo->header.length;
    // The index, as the reader takes it: every entry inside the bytes there are.
    std::vector<qx::avi::IndexEntry> index;
    if (qx::avi::ReadLegacyIndex(reader, headers, pVideo->number, &index))
        for (const qx::avi::IndexEntry &e : index)
            if (e.offset + 8 + uint64_t(e.size) > bytes.size())
            {
                o.oversized = true;
                return o;
            }
    qx::avi::CFrameChunks chunks(reader, headers);
    // Every chunk takes at least its 8 header bytes.
    for (size_t steps = 0; steps <= bytes.size() / 8 + 2; ++steps)
    {
        qx::riff::Chunk c;
        const qx::riff::WalkStatus status = chunks.Next(&c, &o.error);
        if (status == qx::riff::WalkStatus::End)
        {
            // Data after the list is told of: a loss there is not silent.
            o.cleanEnd = !chunks.ListCut() && !chunks.DataAfterList();
            return o;
        }
        if (status == qx::riff::WalkStatus::Damaged)
            return o;
        if (c.Data() + c.available > bytes.size() || c.available > c.size)
        {
            o.oversized = true; // a body said to be readable past the bytes there are
            return o;
        }
        if (qx::avi::StreamOfChunk(c.id) == pVideo->number && qx::avi::IsVideoChunk(c.id) && c.size &&
            !c.overruns)
            ++o.videoFrames;
    }
    o.looped = true;
    return o;
}

// Video frames ffprobe reads from the input, or -1 when it refuses it.
long ProbeFrames(const std::vector<uint8_t> &bytes, const char *format)
{
    char path[] = "/tmp/parser-campaign-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    FILE *f = fdopen(fd, "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    const std::string command =
        std::string("ffprobe -v quiet -f ") + format +
        " -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " + path +
        " 2>/dev/null";
    long frames = -1;
    if (FILE *p = popen(command.c_str(), "r"))
    {
        char line[64] = {};
        if (fgets(line, sizeof line, p) && line[0] >= '0' && line[0] <= '9')
            frames = strtol(line, nullptr, 10);
        pclose(p);
    }
    remove(path);
    return frames;
}

void Save(const char *dir, const char *format, uint64_t seed, const std::vector<uint8_t> &bytes)
{
    if (!dir)
        return;
    const std::string path = std::string(dir) + "/" + format + "-" + std::to_string(seed) + "." + format;
    if (FILE *f = fopen(path.c_str(), "wb"))
    {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

uint64_t Hash(const std::vector<uint8_t> &bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

} // namespace

int main(int argc, char **argv)
{
    const bool avi = argc > 1 && !strcmp(argv[1], "avi");
    if (argc < 2 || (!avi && strcmp(argv[1], "nut")))
    {
        fprintf(stderr, "usage: %s nut|avi [--seeds N] [--first S] [--ffprobe] [--save DIR]\n", argv[0]);
        return 2;
    }
    uint64_t seeds = 2000, first = 1;
    bool useProbe = false;
    const char *saveDir = nullptr;
    for (int i = 2; i < argc; ++i)
    {
        if (!strcmp(argv[i], "--seeds") && i + 1 < argc)
            seeds = strtoull(argv[++i], nullptr, 10);
        else if (!strcmp(argv[i], "--first") && i + 1 < argc)
            first = strtoull(argv[++i], nullptr, 10);
        else if (!strcmp(argv[i], "--ffprobe"))
            useProbe = true;
        else if (!strcmp(argv[i], "--save") && i + 1 < argc)
            saveDir = argv[++i];
        else
        {
            fprintf(stderr, "usage: %s nut|avi [--seeds N] [--first S] [--ffprobe] [--save DIR]\n", argv[0]);
            return 2;
        }
    }

    const char *format = avi ? "avi" : "nut";
    const std::vector<std::vector<uint8_t>> bases =
        avi ? qx::campaign::AviBaseFiles() : qx::campaign::NutBaseStreams();
    std::unordered_set<uint64_t> distinct;
    uint64_t inputs = 0, opened = 0, frames = 0, loops = 0, oversized = 0, silentLosses = 0, probed = 0;
    for (uint64_t seed = first; seed < first + seeds; ++seed)
    {
        CRng rng(seed);
        std::vector<uint8_t> bytes = bases[rng.Below(bases.size())];
        if (avi)
            qx::campaign::MutateAvi(bytes, rng);
        else
            qx::campaign::MutateNut(bytes, rng);
        ++inputs;
        distinct.insert(Hash(bytes));
        uint64_t declared = 0;
        // Small reads as well as large ones: a pipe hands out what it has.
        const size_t chunk = rng.Below(2) ? size_t(1) << 30 : 1 + rng.Below(4096);
        const Outcome o = avi ? WalkAvi(bytes, &declared) : DemuxNut(bytes, chunk);
        opened += o.opened;
        frames += o.videoFrames;
        if (o.looped)
        {
            ++loops;
            Save(saveDir, format, seed, bytes);
            fprintf(stderr, "%s seed %llu: the reader went round without consuming input\n", format,
                    static_cast<unsigned long long>(seed));
        }
        if (o.oversized)
        {
            ++oversized;
            Save(saveDir, format, seed, bytes);
            fprintf(stderr, "%s seed %llu: a frame larger than the input was announced as readable\n", format,
                    static_cast<unsigned long long>(seed));
        }
        // ffprobe is slow: one input in ten. A loss the reader tells of (a
        // frame count the headers declare) is not silent.
        if (useProbe && o.cleanEnd && rng.Below(10) == 0)
        {
            ++probed;
            const long probe = ProbeFrames(bytes, format);
            if (probe > 0 && o.videoFrames < static_cast<uint64_t>(probe) && declared <= o.videoFrames)
            {
                ++silentLosses;
                Save(saveDir, format, seed, bytes);
                fprintf(stderr, "%s seed %llu: ended cleanly after %llu video frames, ffprobe reads %ld\n",
                        format, static_cast<unsigned long long>(seed),
                        static_cast<unsigned long long>(o.videoFrames), probe);
            }
        }
    }
    printf(
        "%s: %zu valid inputs, %llu inputs (%zu distinct), %llu opened, %llu video frames read; %llu loops, "
        "%llu oversized frames, %llu silent losses (%llu compared with ffprobe)\n",
        format, bases.size(), static_cast<unsigned long long>(inputs), distinct.size(),
        static_cast<unsigned long long>(opened), static_cast<unsigned long long>(frames),
        static_cast<unsigned long long>(loops), static_cast<unsigned long long>(oversized),
        static_cast<unsigned long long>(silentLosses), static_cast<unsigned long long>(probed));
    return loops || oversized || silentLosses ? 1 : 0;
}
