#include "OutputFormats.h"

#include <cmath>
#include <sstream>
#include <vector>

namespace
{

const ContainerFormat kContainers[] = {
    // mp4 and mov take the common compressed audio as it is; anything else becomes AAC.
    {L"mp4", L"mp4", L"libx264", L"aac", L"192k", L"aac mp3 ac3 eac3 alac opus", true},
    {L"mov", L"mov", L"libx264", L"aac", L"192k",
     L"aac mp3 ac3 alac pcm_s16le pcm_s16be pcm_s24le pcm_s24be pcm_f32le pcm_f32be", true},
    // Matroska and NUT hold every codec.
    {L"mkv", L"matroska", L"libx264", L"aac", L"192k", nullptr, false},
    {L"webm", L"webm", L"libvpx-vp9", L"libopus", L"128k", L"opus vorbis", false},
    // The stream on standard output: the frames as they leave the filter.
    {L"-", L"nut", L"rawvideo", L"pcm_s16le", L"", nullptr, false},
};

struct EncoderRow
{
    const wchar_t *name;
    const wchar_t *qualityOption;
    uint32_t minQuality, maxQuality, defaultQuality;
    bool yuv, evenSize420, lossless;
};

const EncoderRow kEncoders[] = {
    // name, quality option, range, default, yuv, 4:2:0 even size, lossless
    {L"libx264", L"-crf", 0, 51, 18, true, true, false},
    {L"libx265", L"-crf", 0, 51, 20, true, true, false},
    {L"libvpx-vp9", L"-crf", 0, 63, 24, true, false, false},
    {L"libaom-av1", L"-crf", 0, 63, 24, true, false, false},
    {L"libsvtav1", L"-crf", 0, 63, 26, true, false, false},
    {L"mpeg4", L"-q:v", 1, 31, 2, true, false, false},
    {L"mjpeg", L"-q:v", 1, 31, 2, true, false, false},
    {L"prores_ks", nullptr, 0, 0, 0, true, false, false},
    {L"ffv1", nullptr, 0, 0, 0, false, false, true},
    {L"utvideo", nullptr, 0, 0, 0, false, false, true},
    {L"huffyuv", nullptr, 0, 0, 0, false, false, true},
    {L"rawvideo", nullptr, 0, 0, 0, false, false, true},
};

// What a --codec name stands for: the encoders that can take its place,
// fastest first.
struct Alias
{
    const wchar_t *alias;
    const wchar_t *names[2];
};

const Alias kAliases[] = {
    {L"h264", {L"libx264"}},
    {L"avc", {L"libx264"}},
    {L"x264", {L"libx264"}},
    {L"h265", {L"libx265"}},
    {L"hevc", {L"libx265"}},
    {L"x265", {L"libx265"}},
    {L"vp9", {L"libvpx-vp9"}},
    {L"prores", {L"prores_ks"}},
    {L"raw", {L"rawvideo"}},
    // libaom at its default speed takes some 30 times longer than SVT-AV1.
    {L"av1", {L"libsvtav1", L"libaom-av1"}},
};

const Alias *FindAlias(const std::wstring &name)
{
    for (const Alias &a : kAliases)
        if (name == a.alias)
            return &a;
    return nullptr;
}

bool Listed(const std::vector<std::wstring> &names, const wchar_t *name)
{
    for (const std::wstring &n : names)
        if (n == name)
            return true;
    return false;
}

} // namespace

const ContainerFormat *FindContainer(const std::wstring &extension)
{
    for (const ContainerFormat &c : kContainers)
        if (extension == c.extension)
            return &c;
    return nullptr;
}

std::wstring EncodedExtensions()
{
    return L".mp4, .mkv, .mov or .webm";
}

bool CopiesAudio(const ContainerFormat &container, const std::wstring &audioCodec)
{
    if (audioCodec.empty())
        return false;
    if (!container.copiedAudio)
        return true;
    std::wistringstream words(container.copiedAudio);
    std::wstring word;
    while (words >> word)
        if (word == audioCodec)
            return true;
    return false;
}

namespace
{

bool InList(const wchar_t *list, const std::wstring &name)
{
    std::wistringstream words(list);
    std::wstring word;
    while (words >> word)
        if (word == name)
            return true;
    return false;
}

// Subtitles that ffmpeg decodes to text, which any text encoder can write again.
const wchar_t kTextSubtitles[] = L"subrip srt ass ssa webvtt mov_text text microdvd subviewer subviewer1 "
                                 L"jacosub sami realtext mpl2 pjs vplayer stl";

struct SubtitleRow
{
    const wchar_t *extension;
    const wchar_t *copied;      // codecs the container takes as they are
    const wchar_t *textEncoder; // what other text subtitles become
};

const SubtitleRow kSubtitleRows[] = {
    // Matroska takes text and picture subtitles, but not MP4's own text format.
    {L"mkv", L"subrip ass ssa webvtt dvd_subtitle hdmv_pgs_subtitle dvb_subtitle", L"srt"},
    {L"mp4", L"mov_text", L"mov_text"},
    {L"mov", L"mov_text", L"mov_text"},
    {L"webm", L"webvtt", L"webvtt"},
};

} // namespace

double AudioDelayKept(const ContainerFormat &container, const std::vector<std::wstring> &audioCodecs,
                      double inputStart)
{
    // libopus starts 312 samples at 48 kHz early: the pre-skip its decoder drops.
    constexpr double kLibopusPreSkip = 312.0 / 48000;
    const std::wstring extension = container.extension;
    if (audioCodecs.empty() || (extension != L"mkv" && extension != L"webm"))
        return 0;
    double delay = -1;
    for (const std::wstring &codec : audioCodecs)
    {
        double own = 0;
        if (CopiesAudio(container, codec))
            own = codec == L"opus" && inputStart < 0 ? -inputStart : 0; // an input of Matroska's own
        else if (container.audioEncoder == std::wstring(L"libopus"))
            own = kLibopusPreSkip;
        // One offset moves every stream of the input: they must agree.
        if (delay >= 0 && std::fabs(own - delay) > 0.001)
            return 0;
        delay = own;
    }
    return delay;
}

SubtitlePlan PlanSubtitle(const ContainerFormat &container, const std::wstring &subtitleCodec)
{
    SubtitlePlan plan;
    const std::wstring extension = container.extension;
    const SubtitleRow *pRow = nullptr;
    for (const SubtitleRow &row : kSubtitleRows)
        if (extension == row.extension)
            pRow = &row;
    if (!pRow)
    {
        // NUT has no tag for most subtitle codecs: the stream is video and sound.
        plan.reason = L"the stream carries video and sound only";
        return plan;
    }
    plan.kept = true;
    if (InList(pRow->copied, subtitleCodec))
        plan.encoder = L"copy";
    else if (InList(kTextSubtitles, subtitleCodec))
        plan.encoder = pRow->textEncoder;
    else
    {
        plan.kept = false;
        plan.reason = L"." + extension + L" does not take " +
                      (subtitleCodec.empty() ? std::wstring(L"this kind") : subtitleCodec);
    }
    return plan;
}

bool IsEncoderName(const std::wstring &name)
{
    if (name.empty() || name.size() > 64 || name[0] == L'-')
        return false;
    for (wchar_t c : name)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
              c == L'-'))
            return false;
    return true;
}

bool ChoosesBetweenEncoders(const std::wstring &nameOrAlias)
{
    const Alias *pAlias = FindAlias(nameOrAlias);
    return pAlias && pAlias->names[1];
}

VideoEncoder ResolveVideoEncoder(const std::wstring &nameOrAlias, const std::vector<std::wstring> *pAvailable)
{
    std::wstring name = nameOrAlias;
    if (const Alias *pAlias = FindAlias(nameOrAlias))
    {
        // The first that this ffmpeg has; with none of them (or no list),
        // the first, whose absence ffmpeg then reports.
        name = pAlias->names[0];
        if (pAvailable)
            for (const wchar_t *candidate : pAlias->names)
                if (candidate && Listed(*pAvailable, candidate))
                {
                    name = candidate;
                    break;
                }
    }
    VideoEncoder encoder;
    encoder.name = name;
    for (const EncoderRow &e : kEncoders)
        if (name == e.name)
        {
            encoder.qualityOption = e.qualityOption;
            encoder.minQuality = e.minQuality;
            encoder.maxQuality = e.maxQuality;
            encoder.defaultQuality = e.defaultQuality;
            encoder.yuv = e.yuv;
            encoder.evenSize420 = e.evenSize420;
            encoder.lossless = e.lossless;
            encoder.known = true;
        }
    return encoder;
}
