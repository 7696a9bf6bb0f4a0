// The command lines the tool gives ffmpeg and ffprobe, and what it reads back
// from them: the probe of an input, the counts and errors in their logs.
// Plain functions of their inputs, so that tests can hold them to the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "OutputFormats.h"

// What ffprobe says about an input.
struct MediaProbe
{
    bool hasVideo = false;
    std::wstring videoCodec;
    std::wstring pixelFormat;
    uint32_t width = 0, height = 0;
    uint32_t rateNum = 0, rateDen = 0;       // average frame rate; 0 when unknown
    uint32_t nominalNum = 0, nominalDen = 0; // the stream's own (r_frame_rate)
    uint64_t frameCount = 0;                 // as the container states it; 0 when it does not
    double duration = 0;                     // seconds; 0 when unknown
    bool durationOfVideo = false;            // the video stream's own, not the whole input's
    std::wstring fieldOrder;                 // "tt", "bb", "tb", "bt" for fields; "progressive" or empty
    double startTime = 0;                    // of the whole input, seconds
    std::vector<std::wstring> audioCodecs;   // each audio stream, in order
    std::vector<std::wstring> otherStreams;  // "video (attached picture)", "data", ...
    // Each subtitle stream's codec, in order.
    std::vector<std::wstring> subtitleCodecs;

    // A gray pixel format (gray, gray10le, ya8, monob, ...).
    bool Gray() const;
    // Bits per sample of the pixel format: 8 for yuv420p, nv12, bgr24; 10
    // for yuv420p10le, p010le; 16 for rgb48le.
    int BitDepth() const;
    // "top field first", ... for interlaced video; empty for frames.
    std::wstring Interlacing() const;
};

// An input named by a pattern: a sequence of images, which ffmpeg reads at
// the rate given (the files hold no times).
struct ImageSequence
{
    bool numbered = false; // a printf-style number field: img%03d.png
    bool glob = false;     // wildcards: img*.png
    uint32_t rateNum = 25, rateDen = 1;

    bool Any() const { return numbered || glob; }
};
// A name with a number field (%d, %03d) or wildcards (* ?) is a sequence.
ImageSequence ClassifyImageSequence(const std::wstring &input);

std::vector<ChildArgument> ProbeArguments(const std::wstring &input, const ImageSequence &sequence = {});
// ffprobe's "flat" output; false when it holds no stream at all.
bool ParseProbe(const std::wstring &text, MediaProbe *pProbe);

// ffmpeg decodes the first video stream (attached pictures aside) into NUT
// on its standard output: BGR24, or 8-bit gray for gray sources, every frame
// with the time it has in the input (relative to the input's start).
std::vector<ChildArgument> DecoderArguments(const std::wstring &input, const ImageSequence &sequence = {});

// How ffmpeg encodes the filter's output.
struct EncoderPlan
{
    const ContainerFormat *pContainer = nullptr;
    VideoEncoder encoder;
    std::vector<std::wstring> extra; // --encoder-option, as ffmpeg arguments
    uint32_t quality = 0;            // used when the encoder has a quality option
    bool gray = false;               // the frames are 8-bit gray
    uint32_t width = 0, height = 0;
    std::wstring output; // the file; empty: standard output
    // The input's start time (seconds), from which the frames' times count.
    double inputStart = 0;
    // Seconds the carried audio's times are moved on: a start before 0 that
    // is the codec's delay (Opus in Matroska), which the output stores again
    // and subtracts when it is read. Left before 0, the muxer would move the
    // other streams on instead.
    double audioDelay = 0;
    // The input whose audio and subtitles are carried over, and the codecs
    // of those streams.
    std::wstring carriedFrom;
    std::vector<std::wstring> audioCodecs;
    std::vector<std::wstring> subtitleCodecs;

    bool CarriesAudio() const { return !carriedFrom.empty() && !audioCodecs.empty(); }
    // Some subtitle stream is written, as it is or converted.
    bool CarriesSubtitles() const;
};

std::vector<ChildArgument> EncoderArguments(const EncoderPlan &plan);
// A copy of the file `staged` that ffmpeg wrote by the plan, into `output`,
// with its audio cut `seconds` after the file's start: the video as it is.
std::vector<ChildArgument> AudioCutArguments(const EncoderPlan &plan, const std::wstring &staged,
                                             const std::wstring &output, double seconds);
// "copied (aac)", "encoded to aac (pcm_s24le does not fit .mp4)", ... per stream.
std::wstring DescribeAudio(const EncoderPlan &plan);
// "copied (subrip)", "converted to mov_text (subrip)", "left out (dvd_subtitle:
// .mp4 does not take dvd_subtitle)", ... per stream.
std::wstring DescribeSubtitles(const EncoderPlan &plan);
// The chroma layout the plan gives its encoder, or empty when ffmpeg chooses.
std::wstring ChosenPixelFormat(const EncoderPlan &plan);

// `ffmpeg -encoders`: its arguments, and the names of the video encoders it lists.
std::vector<ChildArgument> EncoderListArguments();
std::vector<std::wstring> ParseEncoderList(const std::wstring &text);

struct FfmpegCounts
{
    bool known = false;
    uint64_t packetsRead = 0; // of the video stream
    uint64_t framesDecoded = 0;
    uint64_t framesEncoded = 0; // into the NUT stream
};

// The counts ffmpeg reports at the end of a run at its verbose level.
FfmpegCounts ParseDecoderLog(const std::wstring &log);
// The error and fatal lines of a log written with -loglevel level+...,
// without the level tags, at most `max` of them.
std::vector<std::wstring> ErrorLines(const std::wstring &log, size_t max = 8);
