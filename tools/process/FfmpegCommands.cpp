/*
 * Builds argument lists for ffprobe and for the ffmpeg runs that decode, encode, cut audio and
 * list encoders, and turns the text these programs print back into values. ClassifyImageSequence
 * decides how an input is opened, and its result goes to both the probe and the decoder, so that
 * they read the same thing in the same way. An EncoderPlan then drives the encoding side, where
 * the Describe functions ask the same questions as EncoderArguments, so that the messages match
 * the command. Builders and parsers depend on each other: ParseProbe can find only fields that
 * ProbeArguments requests, and the log parsers need the log levels set here. The order of the
 * arguments matters, as ffmpeg applies an option to the next input or output named after it.
 */
#include "FfmpegCommands.h"

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <map>
#include <sstream>

#include "FileNamePattern.h"
#include "TextOut.h"

namespace
{

// For options and plain values: the flag that PathArg sets is off and there is no prefix.
ChildArgument Arg(const std::wstring &text)
{
    return {text, false, std::wstring()};
}

// A file for ffmpeg: "file:" keeps a name with a colon from reading as a protocol.
ChildArgument PathArg(const std::wstring &text)
{
    return {text, true, L"file:"};
}

// Takes literals only; computed text is pushed by the callers through Arg, and file names through
// PathArg.
void Add(std::vector<ChildArgument> &args, std::initializer_list<const wchar_t *> items)
{
    for (const wchar_t *item : items)
        args.push_back(Arg(item));
}

// "30000/1001" into its parts; false for "0/0" and the like.
bool ParseRational(const std::wstring &text, uint32_t *pNum, uint32_t *pDen)
{
    // On false neither output is touched, so the caller's defaults stand: ParseProbe relies on
    // this to leave a rate at 0 when it is unknown.
    const size_t slash = text.find(L'/');
    if (slash == std::wstring::npos)
        return false;
    // wcstoul stops at the slash, so the whole text can be passed: "30000/1001" gives 30000 here
    // and 1001 from the character after the slash.
    const unsigned long num = wcstoul(text.c_str(), nullptr, 10);
    const unsigned long den = wcstoul(text.c_str() + slash + 1, nullptr, 10);
    if (!num || !den)
        return false;
    *pNum = static_cast<uint32_t>(num);
    *pDen = static_cast<uint32_t>(den);
    return true;
}

// Undoes the quoting of string values in ffprobe's flat output; a value without quotes at both
// ends, such as a number, comes back unchanged.
std::wstring Unquote(const std::wstring &value)
{
    if (value.size() < 2 || value.front() != L'"' || value.back() != L'"')
        return value;
    std::wstring out;
    for (size_t i = 1; i + 1 < value.size(); ++i)
    {
        // The bound keeps the closing quote out of an escape: in "a\" (four characters, quotes
        // included) the backslash at index 2 has only that quote after it and is copied as it is.
        if (value[i] == L'\\' && i + 2 < value.size())
        {
            ++i;
            out += value[i] == L'n' ? L'\n' : value[i];
        }
        else
            out += value[i];
    }
    return out;
}

} // namespace

// Prefixes cover the families with a depth or byte order in the name (gray10le, ya16be); "ya" does
// not catch the yuv formats, which start with "yu".
bool MediaProbe::Gray() const
{
    return pixelFormat.rfind(L"gray", 0) == 0 || pixelFormat.rfind(L"ya", 0) == 0 ||
           pixelFormat == L"monob" || pixelFormat == L"monow";
}

int MediaProbe::BitDepth() const
{
    // Formats of more than 8 bits name their byte order ("le", "be") after
    // the depth; packed formats name bits per pixel there (rgb48le, rgb565le).
    const std::wstring &f = pixelFormat;
    // Without a byte order at the end the depth is taken as 8, so digits in names such as yuv420p
    // or nv12 are not looked at.
    if (f.size() < 3 || (f.compare(f.size() - 2, 2, L"le") != 0 && f.compare(f.size() - 2, 2, L"be") != 0))
        return 8;
    // Walks back over the digits before the byte order: in yuv420p10le the suffix starts at 9 and
    // the digits at 7, which gives 10. With no digits there the answer is 8.
    size_t start = f.size() - 2;
    while (start > 0 && iswdigit(f[start - 1]))
        --start;
    if (start == f.size() - 2)
        return 8;
    const unsigned long n = wcstoul(f.c_str() + start, nullptr, 10);
    // The digits follow the leading p directly here, so the chroma digit is part of the number:
    // p210le reads as 210, and 210 % 100 is 10.
    if (f[0] == L'p' && start == 1) // p010le, p016le, p210le: the depth in the last two digits
        return static_cast<int>(n % 100);
    // These count the bits of a whole pixel, three or four samples of 16 bits.
    if (n == 48 || n == 64) // rgb48, rgba64
        return 16;
    // Only plausible depths pass; rgb565le reads as 565 and falls through to 8.
    if (n >= 9 && n <= 32 && n != 24)
        return static_cast<int>(n);
    return 8;
}

// Only the first letter decides the answer. Progressive, empty and unrecognised values give an
// empty string.
std::wstring MediaProbe::Interlacing() const
{
    if (fieldOrder == L"tt" || fieldOrder == L"tb")
        return L"top field first";
    if (fieldOrder == L"bb" || fieldOrder == L"bt")
        return L"bottom field first";
    return std::wstring();
}

namespace
{

// "00:00:04.800000000" (Matroska's DURATION tag) in seconds; 0 when unreadable.
double ParseClockTime(const std::wstring &text)
{
    unsigned h = 0, m = 0;
    double sec = 0;
    // All three parts must be read, so "N/A" or an empty tag gives 0. "01:02:03.5" gives 3600 +
    // 120 + 3.5 = 3723.5.
    if (swscanf(text.c_str(), L"%u:%u:%lf", &h, &m, &sec) != 3)
        return 0;
    return h * 3600.0 + m * 60.0 + sec;
}

} // namespace

namespace
{

// The still-image formats ffmpeg reads one file a frame; a video file's name
// may hold a % or (on Linux) a * and stays a file.
bool NamesAnImage(const std::wstring &input)
{
    // A dot with a path separator after it belongs to a folder: "shots.png/clip" has no extension.
    const size_t dot = input.find_last_of(L'.');
    if (dot == std::wstring::npos || input.find_first_of(L"\\/", dot) != std::wstring::npos)
        return false;
    // Compared in lower case, so "IMG%03d.PNG" counts as an image too.
    std::wstring extension = input.substr(dot + 1);
    for (wchar_t &c : extension)
        c = static_cast<wchar_t>(towlower(c));
    for (const wchar_t *image :
         {L"png", L"jpg", L"jpeg", L"bmp", L"tif", L"tiff", L"webp", L"tga", L"dpx", L"exr",
          L"ppm", L"pgm", L"pnm",  L"pbm", L"j2k", L"jp2",  L"jxl",  L"sgi", L"pcx", L"qoi"})
        if (extension == image)
            return true;
    return false;
}

} // namespace

// At most one of the two flags is set. A name without an image extension leaves both off and is
// opened as a single file, whatever % or * it holds.
ImageSequence ClassifyImageSequence(const std::wstring &input)
{
    ImageSequence sequence;
    if (!NamesAnImage(input))
        return sequence;
    // A \\?\ long name's question mark is no wildcard.
    const size_t from = input.compare(0, 4, L"\\\\?\\") == 0 ? 4 : 0;
    sequence.glob = input.find_first_of(L"*?", from) != std::wstring::npos;
    std::wstring reason;
    // Wildcards win: "a*_%03d.png" is a glob and not numbered. A number field that Check refuses
    // leaves the name a plain file, and the reason is dropped, as this is no error here.
    sequence.numbered =
        !sequence.glob && CFileNamePattern::HasNumber(input) && CFileNamePattern::Check(input, &reason);
    return sequence;
}

namespace
{

// -i and the input; a sequence is read by the image demuxer at its rate.
void AddInput(std::vector<ChildArgument> &args, const std::wstring &input, const ImageSequence &sequence)
{
    // These options must come before -i to apply to this input. With the default rate the value is
    // "25/1"; it is passed as a fraction so that a rate such as 30000/1001 stays exact.
    if (sequence.Any())
    {
        Add(args, {L"-f", L"image2", L"-framerate"});
        args.push_back(Arg(std::to_wstring(sequence.rateNum) + L"/" + std::to_wstring(sequence.rateDen)));
        if (sequence.glob)
            Add(args, {L"-pattern_type", L"glob"});
    }
    args.push_back(Arg(L"-i"));
    // The image demuxer takes the pattern as a name of its own (no protocol).
    args.push_back(sequence.Any() ? ChildArgument{input, true, std::wstring()} : PathArg(input));
}

} // namespace

std::vector<ChildArgument> ProbeArguments(const std::wstring &input, const ImageSequence &sequence)
{
    std::vector<ChildArgument> args;
    // ParseProbe looks these fields up by name, so one added there must be requested here as well.
    // The error level keeps the log short, as EndProbe quotes its last line to the user.
    Add(args,
        {L"-v", L"error", L"-show_entries",
         L"format=duration,start_time:stream=index,codec_type,codec_name,pix_fmt,width,height,avg_frame_rate,"
         L"r_frame_rate,nb_frames,duration,field_order:stream_disposition=attached_pic:stream_tags=DURATION",
         L"-of", L"flat"});
    AddInput(args, input, sequence);
    return args;
}

// Works in two passes: the lines are first gathered by stream number, then the streams are read in
// order. This way the order of the fields within a stream does not matter. On false *pProbe is
// left alone.
bool ParseProbe(const std::wstring &text, MediaProbe *pProbe)
{
    std::map<std::wstring, std::map<std::wstring, std::wstring>> streams;
    std::map<std::wstring, std::wstring> format;
    std::wistringstream lines(text);
    std::wstring line;
    while (std::getline(lines, line))
    {
        // getline cuts at the line feed only, so a carriage return would stay on the value and
        // keep Unquote from seeing the closing quote.
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        // Splits at the first equals sign, so the value may hold more of them.
        const size_t eq = line.find(L'=');
        if (eq == std::wstring::npos)
            continue;
        const std::wstring key = line.substr(0, eq), value = Unquote(line.substr(eq + 1));
        const std::wstring streamPrefix = L"streams.stream.";
        if (key.rfind(streamPrefix, 0) == 0)
        {
            // "streams.stream.0.disposition.attached_pic" splits into stream "0" and field
            // "disposition.attached_pic": only the dot after the number separates, and later dots
            // stay in the field name.
            const size_t dot = key.find(L'.', streamPrefix.size());
            if (dot != std::wstring::npos)
                streams[key.substr(streamPrefix.size(), dot - streamPrefix.size())][key.substr(dot + 1)] =
                    value;
        }
        else if (key.rfind(L"format.", 0) == 0)
            format[key.substr(7)] = value;
    }
    // Format lines alone are not enough: without a stream there is nothing to describe.
    if (streams.empty())
        return false;
    MediaProbe p;
    // In stream order: the keys are numbers, so sort them as numbers.
    std::map<long, const std::map<std::wstring, std::wstring> *> ordered;
    // As text "10" would sort before "2". The pointers lead into `streams`, which must not change
    // while `ordered` is in use.
    for (const auto &s : streams)
        ordered[wcstol(s.first.c_str(), nullptr, 10)] = &s.second;
    for (const auto &entry : ordered)
    {
        const auto &s = *entry.second;
        auto get = [&](const wchar_t *k) {
            auto it = s.find(k);
            return it == s.end() ? std::wstring() : it->second;
        };
        const std::wstring type = get(L"codec_type");
        // Tested before the plain video case, so cover art that comes first in the file does not
        // take the place of the real video. Only the first real video stream fills the fields;
        // further ones end up in otherStreams.
        if (type == L"video" && get(L"disposition.attached_pic") == L"1")
            p.otherStreams.push_back(L"video (attached picture)");
        else if (type == L"video" && !p.hasVideo)
        {
            p.hasVideo = true;
            p.videoCodec = get(L"codec_name");
            p.pixelFormat = get(L"pix_fmt");
            p.width = static_cast<uint32_t>(wcstoul(get(L"width").c_str(), nullptr, 10));
            p.height = static_cast<uint32_t>(wcstoul(get(L"height").c_str(), nullptr, 10));
            ParseRational(get(L"avg_frame_rate"), &p.rateNum, &p.rateDen);
            ParseRational(get(L"r_frame_rate"), &p.nominalNum, &p.nominalDen);
            // A count the container does not state is missing or not a number, and both read as 0.
            p.frameCount = wcstoull(get(L"nb_frames").c_str(), nullptr, 10);
            p.duration = wcstod(get(L"duration").c_str(), nullptr);
            // Matroska often keeps the stream's length only in this tag.
            if (p.duration <= 0)
                p.duration = ParseClockTime(get(L"tags.DURATION"));
            // Has to be set before the fallback to the format's duration below, or a length of the
            // whole input would pass for the video's own.
            p.durationOfVideo = p.duration > 0;
            p.fieldOrder = get(L"field_order");
        }
        else if (type == L"audio")
            p.audioCodecs.push_back(get(L"codec_name"));
        else if (type == L"subtitle")
            p.subtitleCodecs.push_back(get(L"codec_name"));
        else
            p.otherStreams.push_back(type.empty() ? std::wstring(L"unknown") : type);
    }
    // operator[] adds an empty string for a missing key, which reads as 0.
    const double formatDuration = wcstod(format[L"duration"].c_str(), nullptr);
    if (p.duration <= 0)
        p.duration = formatDuration;
    p.startTime = wcstod(format[L"start_time"].c_str(), nullptr);
    *pProbe = p;
    return true;
}

std::vector<ChildArgument> DecoderArguments(const std::wstring &input, const ImageSequence &sequence)
{
    // ParseDecoderLog needs the verbose level for its counts, and ErrorLines needs the level tags
    // to tell errors from the rest.
    std::vector<ChildArgument> args;
    // The verbose level for the counts at the end; each line tagged with its level.
    Add(args, {L"-nostdin", L"-hide_banner", L"-nostats", L"-loglevel", L"level+verbose",
               // The input's own times, from its start.
               L"-copyts", L"-start_at_zero"});
    AddInput(args, input, sequence);
    // The capital V skips attached pictures, in keeping with the stream ParseProbe picks. No
    // encoder setting loses frames here: NUT carries raw video with its timestamps through the
    // pipe.
    Add(args, {L"-map", L"0:V:0", L"-an", L"-sn", L"-dn",
               // Every decoded frame, none repeated or dropped, at its exact time.
               L"-fps_mode", L"passthrough", L"-enc_time_base", L"-1",
               // BGR24, or 8-bit gray where nothing is lost by it.
               L"-vf", L"format=pix_fmts=bgr24|gray", L"-c:v", L"rawvideo", L"-f", L"nut", L"pipe:1"});
    return args;
}

// The order of the tests matters: the two encoders named here have a fixed format whatever the
// size. An empty result means that EncoderArguments names no format and ffmpeg picks one.
std::wstring ChosenPixelFormat(const EncoderPlan &plan)
{
    const VideoEncoder &e = plan.encoder;
    if (!e.known || !e.yuv)
        return std::wstring();
    if (e.name == L"prores_ks")
        return L"yuv422p10le";
    if (e.name == L"mjpeg")
        return L"yuvj420p";
    // 4:2:0 halves the chroma: an odd size cannot be split that way by these
    // encoders, so it keeps full chroma.
    if (e.evenSize420 && ((plan.width & 1) || (plan.height & 1)))
        return L"yuv444p";
    // 1920x1080 gets here, as does an odd size when the encoder does not set evenSize420;
    // 1921x1080 with it set has already returned yuv444p.
    return L"yuv420p";
}

// plan.pContainer must not be null. Inputs are numbered in the order of their -i: 0 is the raw
// video on standard input, 1 the file whose audio and subtitles are carried, and 2 that file again
// when the audio alone has to move. The -map options below depend on this numbering.
std::vector<ChildArgument> EncoderArguments(const EncoderPlan &plan)
{
    const ContainerFormat &c = *plan.pContainer;
    const VideoEncoder &e = plan.encoder;
    const bool stream = plan.output.empty();
    const bool audio = plan.CarriesAudio();
    const bool subtitles = plan.CarriesSubtitles();
    std::vector<ChildArgument> args;
    // Times as they are in both inputs.
    Add(args, {L"-nostdin", L"-hide_banner", L"-nostats", L"-loglevel", L"level+error", L"-y", L"-copyts"});
    // -itsoffset shifts the input that follows it, so it has to stand before the pipe's -i.
    if (plan.inputStart != 0)
    {
        // The frames' times count from the input's start: back to the
        // input's own, beside its audio and subtitles as they are.
        args.push_back(Arg(L"-itsoffset"));
        args.push_back(Arg(Format(L"%.6f", plan.inputStart)));
    }
    Add(args, {L"-f", L"nut", L"-i", L"pipe:0"});
    // The audio moved by its delay comes from an input of its own; the
    // subtitles keep their times.
    const bool apart = audio && subtitles && plan.audioDelay != 0;
    if (audio || subtitles)
    {
        // Shifts the whole of input 1. That is harmless when only audio is taken from it; with
        // subtitles as well, the file is opened once more below without the shift.
        if (audio && plan.audioDelay != 0)
        {
            args.push_back(Arg(L"-itsoffset"));
            args.push_back(Arg(Format(L"%.6f", plan.audioDelay)));
        }
        args.push_back(Arg(L"-i"));
        args.push_back(PathArg(plan.carriedFrom));
    }
    if (apart)
    {
        args.push_back(Arg(L"-i"));
        args.push_back(PathArg(plan.carriedFrom));
    }
    // Without the second opening, input 1 has no shift whenever subtitles are carried, so they can
    // come from it.
    const std::wstring subtitleInput = apart ? L"2" : L"1";
    Add(args, {L"-map", L"0:v:0"});
    // The question mark makes the mapping optional: a file without audio does not stop the run.
    if (audio)
        Add(args, {L"-map", L"1:a?"});
    // The subtitle streams the container takes, each as it is or converted.
    std::vector<std::wstring> subtitleEncoders;
    // i counts the input's subtitle streams, while subtitleEncoders counts those written. With
    // streams 0 and 2 kept and 1 left out, the maps are 1:s:0 and 1:s:2, and the codec options
    // below use 0 and 1.
    for (size_t i = 0; subtitles && i < plan.subtitleCodecs.size(); ++i)
    {
        const SubtitlePlan s = PlanSubtitle(c, plan.subtitleCodecs[i]);
        if (!s.kept)
            continue;
        args.insert(args.end(), {Arg(L"-map"), Arg(subtitleInput + L":s:" + std::to_wstring(i))});
        subtitleEncoders.push_back(s.encoder);
    }

    // Copying is possible only when the container's codec is the one chosen; otherwise, and for a
    // file, the frames are encoded.
    if (stream && e.name == c.videoCodec)
        Add(args, {L"-c:v", L"copy"}); // the frames as the filter made them
    else
    {
        args.push_back(Arg(L"-c:v"));
        args.push_back(Arg(e.name));
        // An encoder that is not known gets no quality argument, so plan.quality has no effect for
        // it.
        if (e.known && e.qualityOption)
        {
            args.push_back(Arg(e.qualityOption));
            args.push_back(Arg(std::to_wstring(plan.quality)));
        }
        if (e.name == L"libx264" || e.name == L"libx265")
            Add(args, {L"-preset", L"medium"});
        // Apple's players expect HEVC in MP4 and MOV to carry the tag hvc1.
        if (e.name == L"libx265" &&
            (c.extension == std::wstring(L"mp4") || c.extension == std::wstring(L"mov")))
            Add(args, {L"-tag:v", L"hvc1"});
        // With a bit rate of 0 this encoder holds the quality given instead of aiming at a rate.
        if (e.name == L"libvpx-vp9")
            Add(args, {L"-b:v", L"0", L"-row-mt", L"1", L"-deadline", L"good", L"-cpu-used", L"2"});
        if (e.name == L"libaom-av1")
            // Constant quality, rows on several threads, and a speed that
            // finishes a clip in about the time SVT-AV1 takes.
            Add(args, {L"-b:v", L"0", L"-row-mt", L"1", L"-cpu-used", L"6"});
        if (e.name == L"prores_ks")
            Add(args, {L"-profile:v", L"3"});
        const std::wstring pixelFormat = ChosenPixelFormat(plan);
        if (!pixelFormat.empty() && e.name != L"mjpeg" && e.name != L"prores_ks")
        {
            // HD colour (BT.709, limited range), stated in the file.
            args.push_back(Arg(L"-vf"));
            // The scale filter converts the pixels, while the options after it only label the
            // stream. Both must name the same matrix and range, or players would show shifted
            // colours.
            args.push_back(Arg(L"scale=out_color_matrix=bt709:out_range=tv,format=" + pixelFormat));
            Add(args, {L"-colorspace", L"bt709", L"-color_primaries", L"bt709", L"-color_trc", L"bt709",
                       L"-color_range", L"tv"});
        }
        else if (!pixelFormat.empty())
        {
            // For mjpeg and prores_ks, which take their format without the BT.709 conversion and
            // labels.
            args.push_back(Arg(L"-pix_fmt"));
            args.push_back(Arg(pixelFormat));
        }
    }
    // Each frame keeps its time: a variable frame rate stays variable.
    Add(args, {L"-fps_mode", L"passthrough", L"-enc_time_base", L"-1"});
    // Set per stream, as one may be copied and the next encoded. The index is the same in input
    // and output because 1:a takes all audio streams in order, so audioCodecs must list them all
    // in that order too.
    if (audio)
        for (size_t i = 0; i < plan.audioCodecs.size(); ++i)
        {
            const std::wstring index = std::to_wstring(i);
            if (CopiesAudio(c, plan.audioCodecs[i]))
                args.insert(args.end(), {Arg(L"-c:a:" + index), Arg(L"copy")});
            else
                args.insert(args.end(), {Arg(L"-c:a:" + index), Arg(c.audioEncoder), Arg(L"-b:a:" + index),
                                         Arg(c.audioBitrate)});
        }
    for (size_t i = 0; i < subtitleEncoders.size(); ++i)
        args.insert(args.end(), {Arg(L"-c:s:" + std::to_wstring(i)), Arg(subtitleEncoders[i])});
    // These must stay before the output name, since options after it would no longer apply to this
    // file.
    for (const std::wstring &x : plan.extra)
        args.push_back(Arg(x));
    if (c.fastStart)
        Add(args, {L"-movflags", L"+faststart"});
    // The muxer is named outright, as a pipe has no extension from which ffmpeg could tell it.
    args.push_back(Arg(L"-f"));
    args.push_back(Arg(c.muxer));
    if (stream)
        args.push_back(Arg(L"pipe:1"));
    else
        args.push_back(PathArg(plan.output));
    return args;
}

// A second run over a finished file. Nothing is encoded again, so it costs no quality; `staged`
// and `output` must be different files, as ffmpeg cannot write to a file it is reading.
std::vector<ChildArgument> AudioCutArguments(const EncoderPlan &plan, const std::wstring &staged,
                                             const std::wstring &output, double seconds)
{
    const ContainerFormat &c = *plan.pContainer;
    std::vector<ChildArgument> args;
    // The file twice: the video whole from the first, the audio read for
    // `seconds` from the second; packets copied, times kept.
    Add(args,
        {L"-nostdin", L"-hide_banner", L"-nostats", L"-loglevel", L"level+error", L"-y", L"-copyts", L"-i"});
    args.push_back(PathArg(staged));
    // Before the second -i, so the limit holds for that input only. As an output option it would
    // cut the video as well.
    args.push_back(Arg(L"-t"));
    args.push_back(Arg(Format(L"%.6f", seconds)));
    args.push_back(Arg(L"-i"));
    args.push_back(PathArg(staged));
    // The subtitles too: none shows after the last frame.
    Add(args, {L"-map", L"0:v", L"-map", L"1:a?", L"-map", L"1:s?", L"-c", L"copy"});
    // The same condition as in EncoderArguments; change both together, so that the copy is tagged
    // like the staged file.
    if (plan.encoder.name == L"libx265" &&
        (c.extension == std::wstring(L"mp4") || c.extension == std::wstring(L"mov")))
        Add(args, {L"-tag:v", L"hvc1"});
    if (c.fastStart)
        Add(args, {L"-movflags", L"+faststart"});
    args.push_back(Arg(L"-f"));
    args.push_back(Arg(c.muxer));
    args.push_back(PathArg(output));
    return args;
}

// Asks CopiesAudio, as EncoderArguments does, so the text names what really happens to each
// stream. It does not look at carriedFrom, and pContainer must be set.
std::wstring DescribeAudio(const EncoderPlan &plan)
{
    std::wstring text;
    for (const std::wstring &codec : plan.audioCodecs)
    {
        if (!text.empty())
            text += L", ";
        // The extension's text is a temporary that lives to the end of the full expression, so its
        // c_str() has to be used within the Format call itself.
        if (CopiesAudio(*plan.pContainer, codec))
            text += L"copied (" + codec + L")";
        else
            text += Format(L"encoded to %ls (the input's %ls does not fit %ls)",
                           plan.pContainer->audioEncoder, codec.c_str(),
                           plan.output.empty() ? L"the stream"
                                               : (L"." + std::wstring(plan.pContainer->extension)).c_str());
    }
    return text;
}

bool EncoderPlan::CarriesSubtitles() const
{
    // A plan without a container carries no subtitles, so this may be asked before one is chosen.
    // One stream that is kept is enough for true.
    if (carriedFrom.empty() || !pContainer)
        return false;
    for (const std::wstring &codec : subtitleCodecs)
        if (PlanSubtitle(*pContainer, codec).kept)
            return true;
    return false;
}

// Follows the same PlanSubtitle result as the encoder's arguments, but also reports the streams
// left out, with the reason.
std::wstring DescribeSubtitles(const EncoderPlan &plan)
{
    std::wstring text;
    for (const std::wstring &codec : plan.subtitleCodecs)
    {
        if (!text.empty())
            text += L", ";
        const SubtitlePlan s = PlanSubtitle(*plan.pContainer, codec);
        if (!s.kept)
            text += L"left out (" + codec + L": " + s.reason + L")";
        else if (s.encoder == L"copy")
            text += L"copied (" + codec + L")";
        else
            text += L"converted to " + s.encoder + L" (" + codec + L")";
    }
    return text;
}

std::vector<ChildArgument> EncoderListArguments()
{
    std::vector<ChildArgument> args;
    Add(args, {L"-nostdin", L"-hide_banner", L"-loglevel", L"error", L"-encoders"});
    return args;
}

std::vector<std::wstring> ParseEncoderList(const std::wstring &text)
{
    // " V....D libx264   libx264 H.264 ...": flags (V for video), then the
    // name; the legend above the "------" line has the same shape.
    std::vector<std::wstring> names;
    std::wistringstream lines(text);
    std::wstring line;
    // Without this, the legend's "V..... = Video" would pass the test below and add an encoder
    // named "=".
    bool listed = false;
    while (std::getline(lines, line))
    {
        std::wistringstream words(line);
        std::wstring flags, name;
        if (!(words >> flags))
            continue;
        // `flags` is not empty here, so finding nothing but dashes means the separator line.
        if (flags.find_first_not_of(L'-') == std::wstring::npos)
        {
            listed = true;
            continue;
        }
        if (listed && flags.size() == 6 && flags[0] == L'V' && (words >> name))
            names.push_back(name);
    }
    return names;
}

// ffmpeg ends a verbose run with a section for the input file and one for the output. The two
// flags remember which section a line is in, and only its video lines are read.
FfmpegCounts ParseDecoderLog(const std::wstring &log)
{
    FfmpegCounts counts;
    std::wistringstream lines(log);
    std::wstring line;
    bool inInput = false, inOutput = false;
    while (std::getline(lines, line))
    {
        if (line.find(L"Input file #") != std::wstring::npos)
            inInput = true, inOutput = false;
        else if (line.find(L"Output file #") != std::wstring::npos)
            inInput = false, inOutput = true;
        if (line.find(L"(video):") == std::wstring::npos)
            continue;
        // Finds the number in front of a phrase: in "120 frames decoded" it goes back from the
        // phrase over spaces, then over the digits to the 1, and reads 120. The value is untouched
        // when the phrase is missing.
        auto number = [&](const wchar_t *what, uint64_t *pValue) {
            const size_t at = line.find(what);
            if (at == std::wstring::npos)
                return false;
            size_t start = at;
            while (start > 0 && line[start - 1] == L' ')
                --start;
            while (start > 0 && iswdigit(line[start - 1]))
                --start;
            *pValue = wcstoull(line.c_str() + start, nullptr, 10);
            return true;
        };
        // `known` needs both counts from one line, so a log cut short before the summary leaves it
        // false. The encoded count does not affect it.
        if (inInput && number(L" packets read", &counts.packetsRead) &&
            number(L" frames decoded", &counts.framesDecoded))
            counts.known = true;
        if (inOutput)
            number(L" frames encoded", &counts.framesEncoded);
    }
    return counts;
}

std::vector<std::wstring> ErrorLines(const std::wstring &log, size_t max)
{
    std::vector<std::wstring> lines;
    std::wistringstream in(log);
    std::wstring line;
    // Stops at `max`, so the earliest errors are kept.
    while (std::getline(in, line) && lines.size() < max)
    {
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        for (const wchar_t *tag : {L"[error] ", L"[fatal] ", L"[panic] "})
        {
            const size_t at = line.find(tag);
            if (at == std::wstring::npos)
                continue;
            // "[h264 @ 0x55..] [error] text": keep the context's name and the text.
            std::wstring context;
            // The line cannot be empty here, as a tag was found in it.
            if (line[0] == L'[')
            {
                const size_t close = line.find(L']');
                const size_t space = line.find(L" @ ");
                // A bracket that closes before the tag belongs to a context. In "[h264 @ 0x55]
                // [error] text" the cut is at the space, index 5, which gives "h264: text"; in
                // "[error] text" the bracket is the tag's own, so no context is added.
                if (close != std::wstring::npos && close < at)
                    context =
                        line.substr(1, (space != std::wstring::npos && space < close ? space : close) - 1) +
                        L": ";
            }
            lines.push_back(context + line.substr(at + wcslen(tag)));
            break;
        }
    }
    return lines;
}
