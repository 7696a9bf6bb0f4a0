// A stand-in for ffmpeg and ffprobe, a Windows program, for the tool's
// tests: as --ffmpeg it makes the tool start its children itself, with
// anonymous pipes, as on Windows. It writes down how it was started
// (QX_FAKE_FFMPEG_LOG) and plays the part asked of it:
//   ffprobe:         a probe of one 37x21 video stream at 25 frames/s
//   ffmpeg decoding: six BGR24 frames as NUT on its standard output, at
//                    variable times, also written raw to QX_FAKE_FFMPEG_FRAMES
//   ffmpeg encoding: the NUT frames from its standard input, written to the
//                    output file as "frame TIME SIZE" lines and the bytes
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "NutDemuxer.h"
#include "NutMuxer.h"

namespace
{

// An odd width makes a BGR24 row 111 bytes, which is no multiple of four, so a reader that assumes
// padded rows gets different pictures.
constexpr uint32_t kWidth = 37, kHeight = 21;
// In units of 100 ns: 0, 40, 80, 200, 240 and 300 ms. The uneven gaps show whether times are
// carried through rather than rebuilt from the 25 frames/s in the header. Decode sends one frame
// per entry.
const int64_t kTimes[] = {0, 400000, 800000, 2000000, 2400000, 3000000};

// The length -1 makes the first call count the terminating null, hence cb - 1 characters: "ab"
// gives cb = 3 and a string of 2. Empty text (cb = 1) and a failed conversion (cb = 0) both give
// an empty string.
std::string Utf8(const std::wstring &text)
{
    const int cb = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(cb > 0 ? cb - 1 : 0), '\0');
    if (cb > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &s[0], cb, nullptr, nullptr);
    return s;
}

std::wstring Env(const wchar_t *name)
{
    wchar_t value[32768];
    const DWORD n = GetEnvironmentVariableW(name, value, 32768);
    // On success n leaves out the null; if the buffer is too small, n is the size needed, which
    // the upper bound turns away. Unset and empty variables look the same to the caller.
    return n && n < 32768 ? std::wstring(value, n) : std::wstring();
}

// A write may take only part of the bytes, so it goes on from where the last one ended. A write of
// zero bytes counts as a failure, since the loop would otherwise never finish.
bool WriteAll(HANDLE h, const void *p, size_t cb)
{
    const auto *b = static_cast<const uint8_t *>(p);
    while (cb)
    {
        DWORD n = 0;
        if (!WriteFile(h, b, static_cast<DWORD>(cb), &n, nullptr) || !n)
            return false;
        b += n;
        cb -= n;
    }
    return true;
}

void Say(HANDLE h, const std::string &text)
{
    WriteAll(h, text.data(), text.size());
}

class CStdout : public qx::nut::IByteSink
{
  public:
    bool Write(const void *p, size_t cb) override { return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), p, cb); }
};

// Hands standard input to the demuxer. When the writer closes an anonymous pipe, ReadFile fails;
// that is passed on as a successful read of zero bytes, so the end of the pipe arrives as an end
// and not as an error.
class CStdin : public qx::nut::IByteSource
{
  public:
    bool Read(void *p, size_t cb, size_t *pRead) override
    {
        DWORD n = 0;
        if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), p, static_cast<DWORD>(cb), &n, nullptr))
            n = 0; // the writer has gone: the end
        *pRead = n;
        return true;
    }
};

std::wstring StripFile(const std::wstring &arg)
{
    // rfind with position 0 can match only at the start, so this is a prefix test; 5 is the length
    // of "file:".
    return arg.rfind(L"file:", 0) == 0 ? arg.substr(5) : arg;
}

bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Plays ffprobe: the argument after the last -i is the input, which must exist but is never
// opened. The answer is fixed.
int Probe(const std::vector<std::wstring> &args)
{
    std::wstring input;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == L"-i")
            input = StripFile(args[i + 1]);
    if (!Exists(input))
    {
        Say(GetStdHandle(STD_ERROR_HANDLE), Utf8(input) + ": No such file or directory\n");
        return 1;
    }
    // The values agree with what Decode sends: 37x21, six frames, and a duration of 0.34 s, which
    // is the last frame's 300 ms plus one period of 40 ms.
    Say(GetStdHandle(STD_OUTPUT_HANDLE), "streams.stream.0.index=0\n"
                                         "streams.stream.0.codec_name=\"rawvideo\"\n"
                                         "streams.stream.0.codec_type=\"video\"\n"
                                         "streams.stream.0.width=37\n"
                                         "streams.stream.0.height=21\n"
                                         "streams.stream.0.pix_fmt=\"bgr24\"\n"
                                         "streams.stream.0.r_frame_rate=\"25/1\"\n"
                                         "streams.stream.0.avg_frame_rate=\"25/1\"\n"
                                         "streams.stream.0.nb_frames=\"6\"\n"
                                         "format.start_time=\"0.000000\"\n"
                                         "format.duration=\"0.340000\"\n");
    return 0;
}

// Plays the decoder: checks that the input exists, then sends made-up frames whatever the file
// holds. Only NUT data may go to standard output; messages go to standard error.
int Decode(const std::vector<std::wstring> &args)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring input;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == L"-i")
            input = StripFile(args[i + 1]);
    if (!Exists(input))
    {
        Say(err, "[fatal] " + Utf8(input) + ": No such file or directory\n");
        return 1;
    }
    CStdout out;
    qx::nut::CMuxer muxer(out);
    if (!muxer.WriteHeaders({qx::nut::RawVideoFourcc(false), kWidth, kHeight, 25, 1}))
        return 1;
    std::vector<uint8_t> all;
    for (int k = 0; k < 6; ++k)
    {
        std::vector<uint8_t> frame(kWidth * kHeight * 3);
        // x counts bytes, not pixels. The last byte of the last frame is 110 * 3 + 20 * 5 + 5 * 11
        // = 485, kept as 485 - 256 = 229. Each frame is the one before plus 11 in every byte, so
        // swapped or repeated frames show.
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth * 3; ++x)
                frame[y * kWidth * 3 + x] = static_cast<uint8_t>(x * 3 + y * 5 + k * 11);
        if (!muxer.WriteFrame(kTimes[k], frame.data(), frame.size()))
            return 1;
        all.insert(all.end(), frame.begin(), frame.end());
    }
    const std::wstring framesFile = Env(L"QX_FAKE_FFMPEG_FRAMES");
    if (!framesFile.empty())
    {
        HANDLE h = CreateFileW(framesFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        WriteAll(h, all.data(), all.size());
        CloseHandle(h);
    }
    // These lines have the form of ffmpeg's closing statistics, with packets read, frames decoded
    // and frames encoded all at 6, so the counts agree with the frames sent.
    Say(err, "[verbose] Input file #0 (fake):\n"
             "[verbose]   Input stream #0:0 (video): 6 packets read (0 bytes); 6 frames decoded; \n"
             "[verbose] Output file #0 (pipe:1):\n"
             "[verbose]   Output stream #0:0 (video): 6 frames encoded; 6 packets muxed (0 bytes); \n");
    return 0;
}

// Plays the encoder: takes the NUT stream apart and writes each frame's time, size and bytes, so
// that a test can compare what arrived. An error in the stream ends it with code 1.
int Encode(const std::vector<std::wstring> &args)
{
    CStdin in;
    qx::nut::CDemuxer demuxer(in);
    std::string error;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (!demuxer.Open(&error))
    {
        Say(err, "[error] " + error + "\n");
        return 1;
    }
    // The output is the last argument. args cannot be empty here, because wmain calls Encode only
    // after finding pipe:0 among them.
    const std::wstring target = args.back();
    HANDLE h = target == L"pipe:1" ? GetStdHandle(STD_OUTPUT_HANDLE)
                                   : CreateFileW(StripFile(target).c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        Say(err, "[error] cannot open " + Utf8(target) + "\n");
        return 1;
    }
    const qx::nut::StreamInfo &s = demuxer.Streams()[0];
    Say(h, "QXFAKE " + std::to_string(s.width) + "x" + std::to_string(s.height) + " " + s.fourcc + "\n");
    for (;;)
    {
        qx::nut::FrameHeader f;
        const qx::nut::ReadStatus status = demuxer.NextFrame(&f, &error);
        if (status == qx::nut::ReadStatus::End)
            break;
        std::vector<uint8_t> payload(static_cast<size_t>(f.size));
        if (status == qx::nut::ReadStatus::Error || !demuxer.ReadPayload(payload.data(), &error))
        {
            Say(err, "[error] " + error + "\n");
            return 1;
        }
        // The size must stand in front of the bytes: the payload is raw and nothing separates it
        // from the next "frame" line.
        Say(h, "frame " + std::to_string(demuxer.ToReferenceTime(f.stream, f.pts)) + " " +
                   std::to_string(payload.size()) + "\n");
        WriteAll(h, payload.data(), payload.size());
    }
    // Only a handle opened above is closed; standard output belongs to the process.
    if (target != L"pipe:1")
        CloseHandle(h);
    return 0;
}

} // namespace

// One program plays all three parts. It logs its start before choosing one, so a run that then
// fails is on record too.
int wmain(int argc, wchar_t **argv)
{
    std::vector<std::wstring> args(argv + 1, argv + argc);
    std::wstring program = argv[0];
    const size_t slash = program.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        program = program.substr(slash + 1);

    const std::wstring logFile = Env(L"QX_FAKE_FFMPEG_LOG");
    if (!logFile.empty())
    {
        // Append access, shared writing and OPEN_ALWAYS let several children, some of them running
        // at once, add to one log without erasing earlier records.
        HANDLE h = CreateFileW(logFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, 0, nullptr);
        // The record is built whole and handed over in one go, rather than a line at a time, so
        // that records of children running together do not mix.
        std::string text = "program " + Utf8(program) + "\n";
        for (const std::wstring &a : args)
            text += "arg " + Utf8(a) + "\n";
        Say(h, text + "end\n");
        CloseHandle(h);
    }
    // Only the start of the name is compared, so ffprobe.exe matches as well.
    if (program.rfind(L"ffprobe", 0) == 0)
        return Probe(args);
    // Reading from standard input is what marks an encoder; a decoder gets a file and has no
    // pipe:0.
    for (const std::wstring &a : args)
        if (a == L"pipe:0")
            return Encode(args);
    return Decode(args);
}
