// The outputs ffmpeg writes for the tool: each container with its default
// video encoder and how the input's audio is carried over, and the video
// encoders the tool knows by name (aliases, their quality option).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ContainerFormat
{
    const wchar_t *extension;    // "mp4"; "-" for the stream on standard output
    const wchar_t *muxer;        // ffmpeg's name for it (-f)
    const wchar_t *videoCodec;   // default encoder
    const wchar_t *audioEncoder; // for audio that cannot be copied
    const wchar_t *audioBitrate;
    // Audio codecs (ffmpeg names) copied as they are, separated by spaces;
    // nullptr: every codec is copied.
    const wchar_t *copiedAudio;
    bool fastStart; // the index goes to the front once the file is complete
};

// The container for a lower-case extension ("mp4", "-"), or nullptr.
const ContainerFormat *FindContainer(const std::wstring &extension);
// ".mp4, .mkv, .mov or .webm": for messages.
std::wstring EncodedExtensions();
// The input's audio codec is copied into the container, not encoded.
bool CopiesAudio(const ContainerFormat &container, const std::wstring &audioCodec);

// Seconds by which the input's audio is moved on in the container: Matroska
// and WebM store Opus's delay and take it off again when the file is read,
// so Opus goes in at 0 to come out where it was. For Opus copied from an
// input of theirs, the input's start before 0 (inputStart); for Opus encoded
// by libopus, its pre-skip. 0 where nothing is moved (or the streams differ).
double AudioDelayKept(const ContainerFormat &container, const std::vector<std::wstring> &audioCodecs,
                      double inputStart);

// What becomes of one of the input's subtitle streams in a container.
struct SubtitlePlan
{
    bool kept = false;
    std::wstring encoder; // "copy", or the ffmpeg encoder that converts the text ("mov_text", "srt")
    std::wstring reason;  // why it is left out, when it is
};
SubtitlePlan PlanSubtitle(const ContainerFormat &container, const std::wstring &subtitleCodec);

struct VideoEncoder
{
    std::wstring name;                      // ffmpeg's encoder name
    const wchar_t *qualityOption = nullptr; // "-crf", "-q:v"; nullptr: lossless or fixed quality
    uint32_t minQuality = 0, maxQuality = 0;
    uint32_t defaultQuality = 0; // used when qualityOption is set and --quality is not given
    bool yuv = false;            // encodes YUV: the colour matrix and chroma layout are chosen
    bool evenSize420 = false;    // its 4:2:0 layout needs an even width and height
    bool lossless = false;
    bool known = false; // one of the tool's table; otherwise passed to ffmpeg as it is
};

// The encoder an alias or name stands for ("h264" -> libx264); unknown names
// are ffmpeg's own and come back with only the name set. An alias with
// several encoders ("av1") takes the fastest of pAvailable, ffmpeg's video
// encoders (see ParseEncoderList), or without a list the fastest of all.
VideoEncoder ResolveVideoEncoder(const std::wstring &nameOrAlias,
                                 const std::vector<std::wstring> *pAvailable = nullptr);
// The alias stands for several encoders: the choice needs ffmpeg's list.
bool ChoosesBetweenEncoders(const std::wstring &nameOrAlias);
// A plausible ffmpeg name: letters, digits, '_' and '-'.
bool IsEncoderName(const std::wstring &name);
