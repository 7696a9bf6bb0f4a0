/*
 * Turns the command line into a RunOptions. A table of rows, built once, pairs the options' names
 * and help text with a function that reads the value into the RunOptions it is handed.
 * ParseOptions walks the arguments in order, finds the row, fetches a value where the row takes
 * one and calls that function; arguments that are not options are collected as inputs. Rules
 * between options can't be judged until the whole line has been read, so they come last:
 * CheckSetCombination for a file set, CheckCombination for a single run. The work is done on a
 * local RunOptions, and the caller's is written on success alone.
 */
#include "Options.h"

#include <algorithm>
#include <cwctype>
#include <functional>

#include "AddAttributes.h"
#include "CaptureFormats.h"
#include "FileNamePattern.h"
#include "OutputFormats.h"
#include "OptionValues.h"
#include "OutputOptions.h"
#include "RestartRule.h"
#include "SetOptions.h"
#include "TextOut.h"

namespace
{

// Upper bound of --length, and also the length a previewed built-in clip gets when --length is not
// given, so raising it changes both.
constexpr uint32_t kMaxClipLength = 1000000;
// Kept in tenths like the value it is compared with: 1000 stands for 100.0 gray levels. The error
// text divides it by 10 to show whole levels.
constexpr uint32_t kMaxNoiseTenths = 1000;

// A decimal of at most one decimal place within 0..high (in whole units).
ToolResult ParseTenthsInRange(const std::wstring &option, const std::wstring &value, uint64_t high,
                              const wchar_t *what, double *pValue)
{
    uint64_t tenths = 0;
    // The comparison is made in whole tenths, so the limit is exact and no rounding can let a
    // value slip past it. With high = 100, "99.5" becomes 995 and passes against 1000, giving
    // 99.5; "100.1" becomes 1001 and is refused. On a refusal *pValue keeps what it held.
    if (!ParseTenths(value, &tenths) || tenths > high * 10)
        return UsageError(Format(L"%ls %ls: %ls, from 0 to %llu with at most one decimal", option.c_str(),
                                 value.c_str(), what, static_cast<unsigned long long>(high)));
    *pValue = tenths / 10.0;
    return ToolResult::Ok();
}

// The helpers build the common kinds of row and the rest are written out in full. The row
// functions take the option as the user wrote it (for messages), the value, and the RunOptions to
// fill; they hold no state of their own, so the one table can serve repeated parses. They see a
// single option at a time and can't rely on others having been read: anything that depends on two
// options belongs in CheckCombination.
std::vector<OptionRow> MakeOptionTable()
{
    using G = OptionGroup;
    using V = const std::wstring &;
    // A row for a switch: the value name is null, and neither the option's name nor a value
    // reaches the setter. Such a row can't fail by itself.
    auto flag = [](G group, const wchar_t *name, wchar_t shortName, const wchar_t *help,
                   std::function<void(RunOptions &)> set) {
        // The setter is captured by copy because the row outlives this call; a reference to the
        // parameter would dangle by the time ParseOptions calls it.
        return OptionRow{group, name, shortName, nullptr, help, [set](V, V, RunOptions &o) {
                             set(o);
                             return ToolResult::Ok();
                         }};
    };
    // A row that stores its text in one string member. The field function returns a reference to
    // that member, so it needs an explicit std::wstring & return type in each lambda: without it
    // the lambda would deduce a plain string and there would be no member to assign to.
    auto path = [](G group, const wchar_t *name, wchar_t shortName, const wchar_t *valueName,
                   const wchar_t *help, std::function<std::wstring &(RunOptions &)> field) {
        return OptionRow{group, name, shortName, valueName, help, [field](V option, V value, RunOptions &o) {
                             // Reached by an inline value with nothing after the sign, as in
                             // --output=, or by an empty argument from the shell. An empty string
                             // in these members means "not given" to the later checks, so it must
                             // not be stored as if it were a choice.
                             if (value.empty())
                                 return UsageError(option + L": a file name is needed");
                             field(o) = value;
                             return ToolResult::Ok();
                         }};
    };
    // Another way of writing the option above, listed in --help only.
    auto form = [](G group, wchar_t shortName, const wchar_t *valueName, const wchar_t *help) {
        // Null in place of the apply function marks the row as help text. ParseOptions skips such
        // rows when it looks up a short name; otherwise -o would end at one of these rows, as the
        // last match wins, and there would be nothing to call.
        return OptionRow{group, nullptr, shortName, valueName, help, nullptr};
    };
    return {
        {G::Input, L"input-rate", 0, L"R",
         L"the frame rate of an image sequence (default 25): an INPUT with\n"
         L"a number field or wildcards, e.g. seq/img%03d.png or 'seq/*.png'\n"
         L"(a % in a name is written %%), is read by ffmpeg image by image",
         [](V option, V value, RunOptions &o) {
             // The rate is stored before the result is looked at. That is fine for this and
             // similar rows, since ParseOptions gives up its whole RunOptions when a row reports a
             // failure. Whether the input is an image sequence at all is checked later, as the
             // input may follow the option.
             FrameRate rate;
             ToolResult r = ParseRate(option, value, &rate);
             o.inputRate = rate;
             return r;
         }},
        {G::Input, L"reader", 0, L"R",
         L"ffmpeg or directshow (default: uncompressed AVI read from the\n"
         L"file, anything else by ffmpeg when it is available)",
         [](V option, V value, RunOptions &o) {
             // The names are compared exactly, so "FFmpeg" is refused. ReaderChoice::Auto has no
             // name here; CheckCombination takes any other value as a sign that --reader was
             // given.
             if (value == L"directshow")
                 o.reader = ReaderChoice::DirectShow;
             else if (value == L"ffmpeg")
                 o.reader = ReaderChoice::Ffmpeg;
             else
                 return UsageError(option + L" " + value + L": the reader is directshow or ffmpeg");
             return ToolResult::Ok();
         }},
        path(G::Input, L"ffmpeg", 0, L"PATH", L"the ffmpeg program to use (ffprobe is taken from beside it)",
             [](RunOptions &o) -> std::wstring & { return o.ffmpegPath; }),
        flag(G::Input, L"list-devices", 0, L"list the video capture devices (index and name), then end",
             [](RunOptions &o) { o.listDevices = true; }),
        flag(G::Input, L"formats", 0,
             L"with --list-devices: also the formats each device offers\n"
             L"(subtype, size, frame rate and the range it can be set in)",
             [](RunOptions &o) { o.listFormats = true; }),
        {G::Input, L"device", 0, L"D",
         L"take the video from capture device D, by its index in that\n"
         L"list or by its name (the whole name or a part that fits one\n"
         L"device, in any case); the graph adds a converter where the\n"
         L"device's format is not one the filter takes. A device runs\n"
         L"until Ctrl+C (or the preview window is closed) unless\n"
         L"--length N takes N frames; one that sends nothing for 10 s\n"
         L"ends the run (exit 3)",
         [](V option, V value, RunOptions &o) {
             // Nothing but emptiness is checked here: whether the index or name fits a device is
             // not decided while the options are read.
             if (value.empty())
                 return UsageError(option + L": give the device's index or name (see --list-devices)");
             o.device = value;
             return ToolResult::Ok();
         }},
        path(G::Input, L"dark", 0, L"FILE",
             L"subtract this dark frame from every input frame (each byte\n"
             L"saturating at 0) before the filter: a PNG or a one-frame AVI of\n"
             L"the input's size and format (8-bit gray or RGB24), e.g. one\n"
             L"made by --make-dark; another size or format is refused (exit 3)",
             [](RunOptions &o) -> std::wstring & { return o.darkFrame; }),
        path(G::Input, L"make-dark", 0, L"FILE.png",
             L"only make a dark frame: the mean of the first K input frames\n"
             L"(shoot them with the lens capped), exact and rounded, written as\n"
             L"PNG for --dark; no other output is needed",
             [](RunOptions &o) -> std::wstring & { return o.makeDark; }),
        {G::Input, L"dark-frames", 0, L"K", L"frames averaged by --make-dark, 1 to 10000 (default 32)",
         [](V option, V value, RunOptions &o) {
             // The range ends at 10000, so the narrowing to 32 bits below loses nothing. The extra
             // flag records that the option was given at all: --dark-frames 32 repeats the
             // default, yet it must still be refused without --make-dark, and the number alone
             // could not show that.
             uint64_t k = 0;
             ToolResult r =
                 ParseInRange(option, value, 1, 10000, L"the frames averaged into the dark frame", &k);
             o.darkFrames = static_cast<uint32_t>(k);
             o.darkFramesGiven = true;
             return r;
         }},
        {G::Input, L"device-format", 0, L"WxH[@FPS][:SUBTYPE]",
         L"the format the device sends, e.g. 320x240, 320x240@15 or\n"
         L"160x120@25:RGB24 (see --list-devices --formats); one the device\n"
         L"does not offer is an error that lists what it does (exit 3)",
         [](V option, V value, RunOptions &o) {
             // Parsed to check the form, then dropped: what is kept is the text as typed. A format
             // that is well formed but not offered by the device passes here.
             DeviceFormatChoice choice;
             if (!ParseDeviceFormat(value, &choice))
                 return UsageError(option + L" " + value +
                                   L": the format is WIDTHxHEIGHT, optionally @FPS and :SUBTYPE, e.g. "
                                   L"320x240@15:RGB24");
             o.deviceFormat = value;
             return ToolResult::Ok();
         }},
        flag(G::Input, L"device-settings", 0,
             L"open the device's own property pages (exposure, gain and the\n"
             L"like) while it runs, beside the preview (needs a display)",
             [](RunOptions &o) { o.deviceSettings = true; }),

        path(G::Output, L"output", L'o', L"FILE.avi",
             L"uncompressed AVI written by the tool, at the output frame rate\n"
             L"(in batch mode one frame per N input frames); an AVI holds one\n"
             L"frame rate and no sound",
             [](RunOptions &o) -> std::wstring & { return o.output; }),
        form(G::Output, L'o', L"FILE.mp4|.mkv|.mov|.webm",
             L"encoded by ffmpeg: H.264 (CRF 18, visually lossless) for mp4, mkv\n"
             L"and mov, VP9 (CRF 24) for webm; every frame keeps its time; the\n"
             L"input's audio is copied where the container takes it, else encoded\n"
             L"(AAC; Opus for webm)"),
        form(G::Output, L'o', L"-",
             L"a NUT stream on standard output (raw video, BGR24 or 8-bit gray,\n"
             L"top-down rows, each frame with its time, plus the input's audio);\n"
             L"the summary line then goes to stderr. For example:\n"
             L"  qxvadd-run in.mp4 --average -o - | ffplay -\n"
             L"  qxvadd-run in.mp4 --average -o - | ffmpeg -i - out.mkv"),
        {G::Output, L"codec", 0, L"NAME",
         L"the video encoder: h264, hevc, vp9, av1, prores, ffv1 (lossless),\n"
         L"or any ffmpeg encoder name",
         [](V option, V value, RunOptions &o) {
             // The check is on the form of the name, before it is stored. Whether the encoder
             // suits the output's container is not a question for this row, as -o may still
             // follow.
             if (!IsEncoderName(value))
                 return UsageError(
                     option + L" " + value +
                     L": the name of an ffmpeg video encoder, e.g. h264, hevc, vp9, ffv1 or libx264");
             o.encode.codec = value;
             return ToolResult::Ok();
         }},
        {G::Output, L"quality", 0, L"Q",
         L"the encoder's constant quality, lower is better (CRF for h264/hevc\n"
         L"0-51, vp9/av1 0-63)",
         [](V option, V value, RunOptions &o) {
             // The widest of the ranges in the help is accepted, 0 to 63, because the encoder may
             // not be known yet: --codec or -o can come later on the line.
             uint64_t q = 0;
             ToolResult r = ParseInRange(option, value, 0, 63,
                                         L"the encoder's constant-quality value (lower is better)", &q);
             o.encode.quality = static_cast<uint32_t>(q);
             return r;
         }},
        {G::Output, L"encoder-option", 0, L"NAME=VALUE",
         L"passed to ffmpeg as -NAME VALUE (repeatable), e.g. preset=slow",
         [](V option, V value, RunOptions &o) { return ParseEncoderOption(option, value, &o.encode.extra); }},
        flag(G::Output, L"no-audio", 0, L"leave the input's audio out",
             [](RunOptions &o) { o.encode.noAudio = true; }),
        flag(G::Output, L"no-subtitles", 0,
             L"leave the input's subtitles out; otherwise they are copied where\n"
             L"the container takes them (text converted: SRT for mkv, mov_text\n"
             L"for mp4 and mov, WebVTT for webm) and named as left out where not",
             [](RunOptions &o) { o.encode.noSubtitles = true; }),
        flag(G::Output, L"preview", 0,
             L"show the output in a window, in real time (the graph's clock),\n"
             L"beside any of the outputs above; the title says what plays, the\n"
             L"settings, the exposure (N x the frame duration), the gain and\n"
             L"the frame rate. Keys: S snapshot (the integrated and the input\n"
             L"frame as PNG), R restart the window, Space effect on/off, A\n"
             L"averaging on/off, + - frames (2 to 10), 1 picture at 1:1, F fit\n"
             L"the screen, H or F1 the keys. Esc, q or closing the window end\n"
             L"the run (exit 0), as Ctrl+C does (exit 130). The built-in clip\n"
             L"plays until then unless --length is given. Needs a display\n"
             L"(exit 9)",
             [](RunOptions &o) { o.preview = true; }),
        path(G::Output, L"snapshots", 0, L"DIR",
             L"where the preview's S key writes (default: beside -o FILE,\n"
             L"else the current folder)",
             [](RunOptions &o) -> std::wstring & { return o.snapshotFolder; }),
        flag(G::Output, L"null", 0, L"discard the output (for throughput runs)",
             [](RunOptions &o) { o.nullOutput = true; }),
        {G::Output, L"png", 0, L"PATTERN",
         L"PNG snapshots of output frames; PATTERN holds %d or %04d\n"
         L"for the output frame number (counted from 0)",
         [](V option, V value, RunOptions &o) {
             // Whether the pattern must hold a number field depends on --png-frames, which may
             // come later, so that rule waits for CheckCombination.
             o.snapshots.outputPattern = value;
             return CheckPattern(option, value);
         }},
        {G::Output, L"png-every", 0, L"K", L"snapshot every K-th output frame (the default, K = 1)",
         [](V option, V value, RunOptions &o) {
             // Zero is refused, which leaves 0 free to mean "not given" in snapshots.every.
             // CheckCombination relies on that to tell a chosen interval from the default one.
             uint64_t k = 0;
             ToolResult r =
                 ParseInRange(option, value, 1, 0xFFFFFFFFu, L"K (a snapshot every K-th output frame)", &k);
             o.snapshots.every = static_cast<uint32_t>(k);
             return r;
         }},
        {G::Output, L"png-frames", 0, L"LIST",
         L"snapshot these output frames, e.g. 0,10,20; with a single\n"
         L"frame PATTERN may be a plain file name",
         [](V option, V value, RunOptions &o) { return ParseFrameList(option, value, &o.snapshots.frames); }},
        {G::Output, L"png-input", 0, L"PATTERN",
         L"also write the input frame each snapshot was made from\n"
         L"(the one whose time stamps the output frame carries)",
         [](V option, V value, RunOptions &o) {
             o.snapshots.inputPattern = value;
             return CheckPattern(option, value);
         }},
        flag(G::Output, L"force", L'f',
             L"overwrite existing output and settings files (the input is never\n"
             L"written)",
             [](RunOptions &o) { o.force = true; }),
        {G::Output, nullptr, L'y', nullptr, L"",
         [](V, V, RunOptions &o) {
             // A second short name for --force. It has no long name, so it can be found by its
             // letter alone; code that uses longName must allow for null in rows like this.
             o.force = true;
             return ToolResult::Ok();
         }},

        {G::Filter, L"frames", L'n', L"N", L"frames integrated, 2 to 10",
         [](V option, V value, RunOptions &o) {
             // The limits are the filter's own constants, so the tool and the filter can't drift
             // apart on how many frames are allowed.
             uint64_t n = 0;
             ToolResult r = ParseInRange(option, value, qx::kMinFrames, qx::kMaxFrames,
                                         L"the number of frames integrated", &n);
             o.filter.frames = static_cast<int32_t>(n);
             return r;
         }},
        {G::Filter, L"factors", 0, L"LIST",
         L"percentage weight of each frame slot, 0 to 100, e.g.\n"
         L"100,50,25; a single value sets all ten slots",
         [](V option, V value, RunOptions &o) { return ParseFactors(option, value, &o.filter.factors); }},
        flag(G::Filter, L"average", 0,
             L"divide each weighted frame by N before adding: denoise without\n"
             L"brightening (each share is cut to a whole level, so up to N-1\n"
             L"levels darker)",
             [](RunOptions &o) { o.filter.average = true; }),
        flag(G::Filter, L"no-average", 0, L"add the weighted frames: brighten (the filter's default)",
             [](RunOptions &o) { o.filter.average = false; }),
        flag(G::Filter, L"batch", 0, L"one output frame per N input frames",
             [](RunOptions &o) { o.filter.sliding = false; }),
        flag(G::Filter, L"sliding", 0,
             L"sliding window: one output frame per input frame\n"
             L"(the filter's \"Preserve frame rate\")",
             [](RunOptions &o) { o.filter.sliding = true; }),
        flag(G::Filter, L"off", 0, L"switch the effect off (frames pass unchanged) or on",
             [](RunOptions &o) { o.filter.enable = false; }),
        flag(G::Filter, L"on", 0, L"", [](RunOptions &o) { o.filter.enable = true; }),
        flag(G::Filter, L"defaults", 0,
             L"start from the filter's defaults (2 frames, factors 100,\n"
             L"batch, no averaging, on) instead of its stored settings and\n"
             L"your own defaults",
             [](RunOptions &o) { o.filter.fromDefaults = true; }),
        path(G::Filter, L"settings", 0, L"FILE",
             L"load the settings from an INI file first (the flags apply on top)",
             [](RunOptions &o) -> std::wstring & { return o.filter.loadSettings; }),
        path(G::Filter, L"save-settings", 0, L"FILE",
             L"save the settings in use to an INI file (an existing file\n"
             L"only with --force)",
             [](RunOptions &o) -> std::wstring & { return o.filter.saveSettings; }),
        flag(G::Filter, L"properties", 0,
             L"show the filter's property pages before the run; the run uses\n"
             L"the settings as the pages leave them. With --preview the pages\n"
             L"open on the running filter, beside the window: every change\n"
             L"shows at once and what the pages leave stays for the run",
             [](RunOptions &o) { o.filter.showProperties = true; }),
        flag(G::Filter, L"edit-defaults", 0,
             L"only show the property pages; what they leave is stored as the\n"
             L"filter's settings for later runs (for every user: that needs\n"
             L"administrator rights; without them it offers to keep the\n"
             L"settings as your own defaults)\n"
             L"(both need a display: without one they fail at once, exit 9)",
             [](RunOptions &o) { o.filter.editDefaults = true; }),
        flag(G::Filter, L"no-user-defaults", 0,
             L"leave out your own defaults, %APPDATA%\\QXVAdd\\defaults.ini\n"
             L"(--edit-defaults offers to save them there when the filter's\n"
             L"own cannot be stored, without administrator rights; runs\n"
             L"apply them over the stored settings, before --settings)",
             [](RunOptions &o) { o.filter.noUserDefaults = true; }),
        path(G::Filter, L"module", 0, L"PATH",
             L"load the filter from this QXVAdd.dll (no registration\n"
             L"needed); otherwise the registered filter is used, or\n"
             L"QXVAdd.dll beside this program",
             [](RunOptions &o) -> std::wstring & { return o.filter.modulePath; }),
        {G::Filter, L"restart-on-cut", 0, L"T",
         L"start the integration window again where the input changes\n"
         L"abruptly (mean absolute difference of consecutive frames above\n"
         L"T levels, default 32, 0: never), after a gap in the time stamps\n"
         L"of more than two frame durations, after frames the source lost,\n"
         L"and at a discontinuity or flush: no output then mixes the two\n"
         L"sides. No input frame is dropped (in batch mode the unfinished\n"
         L"batch is); the summary lists the restarts",
         [](V option, V value, RunOptions &o) {
             // The trailing true makes the value optional. Such a row never takes the next
             // argument: --restart-on-cut alone arrives with an empty value and gets the default
             // threshold, while a threshold has to be attached, as in --restart-on-cut=40. Written
             // with a space, the 40 would be read as an input name.
             double threshold = qx::tool::kDefaultCutThreshold;
             ToolResult r = value.empty() ? ToolResult::Ok()
                                          : ParseTenthsInRange(option, value, 255,
                                                               L"the cut threshold in levels", &threshold);
             o.restartOnCut = threshold;
             return r;
         },
         true},

        {G::Clip, L"size", 0, L"WxH", L"frame size, 16 to 4096 each (default 320x240)",
         [](V option, V value, RunOptions &o) { return ParseSize(option, value, &o.clip); }},
        {G::Clip, L"length", 0, L"N", L"number of frames (default 100; with --device, the frames taken)",
         [](V option, V value, RunOptions &o) {
             // lengthGiven is needed beside the number. CheckCombination uses it to refuse
             // --length with an input file, and to leave a length the user chose alone when the
             // built-in clip is previewed.
             uint64_t n = 0;
             ToolResult r =
                 ParseInRange(option, value, 1, kMaxClipLength, L"the number of frames in the clip", &n);
             o.clip.length = static_cast<uint32_t>(n);
             o.lengthGiven = true;
             return r;
         }},
        {G::Clip, L"rate", 0, L"R", L"frames per second: 25, 12.5 or 30000/1001 (default 25)",
         [](V option, V value, RunOptions &o) { return ParseRate(option, value, &o.clip.rate); }},
        {G::Clip, L"noise", 0, L"SIGMA", L"noise standard deviation in gray levels, 0 to 100 (default 20)",
         [](V option, V value, RunOptions &o) {
             // Unlike the cut threshold, the level stays an integer count of tenths: "7.5" is
             // stored as 75 and "20" as 200. Readers of noiseTenths must divide by 10 to get gray
             // levels.
             uint64_t tenths = 0;
             if (!ParseTenths(value, &tenths) || tenths > kMaxNoiseTenths)
                 return UsageError(
                     Format(L"%ls %ls: the noise level is a standard deviation in gray levels from 0 "
                            L"to %u, with at most one decimal (e.g. 20 or 7.5)",
                            option.c_str(), value.c_str(), kMaxNoiseTenths / 10));
             o.clip.noiseTenths = static_cast<uint32_t>(tenths);
             return ToolResult::Ok();
         }},
        {G::Clip, L"seed", 0, L"S", L"noise seed (default 1)",
         [](V option, V value, RunOptions &o) {
             // The whole 32-bit range is allowed, 0 included, so 0 can't serve as a sign that no
             // seed was given.
             uint64_t s = 0;
             ToolResult r = ParseInRange(option, value, 0, 0xFFFFFFFFu, L"the noise seed", &s);
             o.clip.seed = static_cast<uint32_t>(s);
             return r;
         }},
        flag(G::Clip, L"gray", 0, L"8-bit gray frames (RGB8 with a gray palette) instead of RGB24",
             [](RunOptions &o) { o.clip.gray = true; }),

        {G::Set, L"output-dir", 0, L"DIR",
         L"run every INPUT on its own, each written into DIR; INPUT may be\n"
         L"given more than once, and may be a folder (its video files) or a\n"
         L"glob such as clips\\*.mp4 (expanded here too, for shells that\n"
         L"do not); a failed file is reported and the others go on; the exit\n"
         L"code is the highest of the files'",
         [](V option, V value, RunOptions &o) {
             if (value.empty())
                 return UsageError(option + L": a folder is needed");
             o.outputDir = value;
             return ToolResult::Ok();
         }},
        {G::Set, L"output-name", 0, L"PATTERN",
         L"the outputs' names: {name} is the input's name without its\n"
         L"extension, {ext} the output's (default {name}{ext})",
         [](V option, V value, RunOptions &o) {
             o.outputName = value;
             return CheckOutputName(option, value);
         }},
        {G::Set, L"format", 0, L"EXT",
         L"the outputs' type: avi, mp4, mkv, mov or webm (default: the\n"
         L"input's own when it is mp4, mkv or mov, else mkv)",
         [](V option, V value, RunOptions &o) { return ParseFormat(option, value, &o.format); }},
        {G::Set, L"jobs", L'j', L"N",
         L"files run at a time (default: a quarter of the processors, at\n"
         L"least one; the set says how many as it starts)",
         [](V option, V value, RunOptions &o) {
             // The upper bound of 64 applies to what the user asks for; 0 is refused, so it is not
             // a way to ask for the default.
             uint64_t n = 0;
             ToolResult r = ParseInRange(option, value, 1, 64, L"the number of files run at a time", &n);
             o.jobs = static_cast<uint32_t>(n);
             return r;
         }},
        path(G::Set, L"interrupt-event", 0, L"NAME", nullptr,
             [](RunOptions &o) -> std::wstring & { return o.interruptEvent; }),

        {G::Running, L"progress", 0, L"TARGET",
         L"progress for programs, about twice a second, into a file (replaced\n"
         L"if it exists), pipe:1 (stdout) or pipe:2 (stderr): blocks of\n"
         L"key=value lines (frame=, frames_out=, frames_total= and\n"
         L"duration_us= when known, fps=, out_time_us=, out_time=), each\n"
         L"ending with progress=continue, the last with progress=end once\n"
         L"the outputs are in place (with pipe:1 the summary line goes to\n"
         L"stderr)",
         [](V option, V value, RunOptions &o) {
             return ParseProgressTarget(option, value, &o.progressTarget);
         }},
        path(G::Running, L"summary-json", 0, L"FILE",
             L"the summary as one JSON object, into FILE (replaced if it exists)\n"
             L"or - for stdout (then the summary line goes to stderr); written\n"
             L"for a failed run too, with its exit code and message",
             [](RunOptions &o) -> std::wstring & { return o.summaryJson; }),
        flag(G::Running, L"realtime", 0,
             L"keep to the reference clock (real time); by default the\n"
             L"run goes as fast as it can",
             [](RunOptions &o) { o.realtime = true; }),
        {G::Running, L"clip-warn", 0, L"PERCENT",
         L"warn once when more than PERCENT of an output frame's bytes\n"
         L"are at 255 (clipped), default 1; 0: no warning. The progress\n"
         L"line and the summary always give the clipped share",
         [](V option, V value, RunOptions &o) {
             // The limit is in whole percent and the value may have one decimal: "0.5" is read as
             // 5 tenths and stored as 0.5. Zero is a legal value and turns the warning off.
             return ParseTenthsInRange(option, value, 100, L"the clipped share of a frame in percent",
                                       &o.clipWarnPercent);
         }},
        flag(G::Running, L"quiet", L'q', L"no progress or information lines on stderr",
             [](RunOptions &o) { o.quiet = true; }),
        flag(G::Running, L"help", L'h', L"this text", [](RunOptions &o) { o.help = true; }),
        path(G::Running, L"process-broker", 0, L"FOLDER", nullptr,
             [](RunOptions &o) -> std::wstring & { return o.brokerFolder; }),
    };
}

// --make-dark is a run of its own: it writes the dark frame and nothing else.
ToolResult CheckDarkOptions(const RunOptions &o)
{
    // Checked before the early return below, since this is the one rule here that concerns a run
    // without --make-dark.
    if (o.darkFramesGiven && o.makeDark.empty())
        return UsageError(L"--dark-frames goes with --make-dark FILE");
    if (o.makeDark.empty())
        return ToolResult::Ok();
    if (!o.darkFrame.empty())
        return UsageError(
            L"--make-dark and --dark exclude each other: make the dark frame first, then use it");
    // The four tests cover the ways a run can produce something: a file or stream, --null, PNG
    // snapshots and the preview. A new kind of output should be added here as well as to the
    // "nothing to write" test in CheckCombination.
    if (!o.output.empty() || o.nullOutput || o.snapshots.Enabled() || o.preview)
        return UsageError(
            L"--make-dark only writes the dark frame: give no output, snapshots or preview with it");
    return ToolResult::Ok();
}

// Rules between options, after each has been read.
ToolResult CheckCombination(RunOptions &o, const std::wstring &clipOption)
{
    // Help goes before the other rules, so --help works beside options that don't fit together. A
    // value that is wrong in itself has already been refused by its row before this point.
    if (o.help)
        return ToolResult::Ok();
    // Returns before the checks on outputs below; they would otherwise refuse the run for having
    // nothing to write.
    if (o.filter.editDefaults)
    {
        // Only the pages and the module to take them from make sense here.
        if (!o.input.empty() || !o.output.empty() || o.nullOutput || o.snapshots.Enabled())
            return UsageError(L"--edit-defaults runs nothing: give no input, output or snapshots with it");
        return ToolResult::Ok();
    }
    // Must stand before the --list-devices branch or apart from it: that branch returns, and past
    // it a lone --formats would go unnoticed.
    if (o.listFormats && !o.listDevices)
        return UsageError(L"--formats goes with --list-devices");
    // Both options need a device, and one test serves them. When both are given without one, the
    // message names --device-settings.
    if ((!o.deviceFormat.empty() || o.deviceSettings) && !o.Device())
        return UsageError(std::wstring(o.deviceSettings ? L"--device-settings" : L"--device-format") +
                          L" goes with --device D");
    if (!o.snapshotFolder.empty() && !o.preview)
        return UsageError(L"--snapshots sets where the preview's S key writes: it goes with --preview");
    // Listing is complete in itself, so it leaves here with success and skips the rules about
    // inputs and outputs that follow.
    if (o.listDevices)
    {
        if (!o.input.empty() || o.Device() || !o.output.empty() || o.nullOutput || o.snapshots.Enabled() ||
            o.preview)
            return UsageError(L"--list-devices only lists: give no input, device, output or preview with it");
        return ToolResult::Ok();
    }
    // The classification has to come first: the rate, reader and message checks below all ask
    // sequence.Any(). Without an input, sequence stays as RunOptions set it up.
    if (!o.input.empty())
        o.sequence = ClassifyImageSequence(o.input);
    if (o.inputRate && !o.sequence.Any())
        return UsageError(L"--input-rate sets the rate of an image sequence (an input named with %d, "
                          L"%03d or *); a video file's frames keep their own times");
    // Done after ClassifyImageSequence, whose result replaces the whole sequence member; a rate
    // written earlier would be lost. Without --input-rate the rate that came with the
    // classification stands.
    if (o.inputRate)
    {
        o.sequence.rateNum = o.inputRate->num;
        o.sequence.rateDen = o.inputRate->den;
    }
    if (o.sequence.Any() && o.reader == ReaderChoice::DirectShow)
        return UsageError(L"an image sequence (" + o.input + L") is read by ffmpeg, not --reader directshow");
    if (o.Device() && !o.input.empty())
        return UsageError(L"one input at a time: the file " + o.input + L" or the device " + o.device);
    // By now a device and a file together have been refused, so a non-empty input means a file or
    // an image sequence, and --length has no meaning for either.
    if (!o.input.empty() && o.lengthGiven)
        return UsageError(
            L"--length sets the length of the built-in clip or the number of frames taken from a "
            L"device; a file is read to its end");
    // clipOption holds the first clip option seen other than --length, such as "--size", so the
    // message can name what the user typed. --length is left out because it is valid with a device
    // too.
    if (!o.Synthetic() && !clipOption.empty())
        return UsageError(clipOption +
                          L" sets the built-in clip, which is used only when no input file or device is "
                          L"given");
    // An empty input covers both the built-in clip and a device, which is why the message speaks
    // of both.
    if (o.input.empty() && o.reader != ReaderChoice::Auto)
        return UsageError(
            L"--reader chooses how an input file is read; the built-in clip needs no reader, nor "
            L"does a device");
    ToolResult classified = ClassifyOutput(o);
    if (!classified)
        return classified;
    ToolResult encoding = CheckEncodeOptions(o);
    if (!encoding)
        return encoding;
    // With -o - the video stream owns standard output, and a snapshot pattern of "-" would ask for
    // PNG data in the same place. Both patterns are tested, since either one could name it.
    if (o.OutputOnStdout() && o.snapshots.Enabled() &&
        (o.snapshots.outputPattern == L"-" || o.snapshots.inputPattern == L"-"))
        return UsageError(L"--png - : snapshots are files; standard output carries the video stream");
    ToolResult reports = CheckReports(o);
    if (!reports)
        return reports;
    if (!o.output.empty() && o.nullOutput)
        return UsageError(L"--output and --null exclude each other: write a file or discard the output");
    if (o.preview && o.nullOutput)
        return UsageError(
            L"--preview and --null exclude each other: --preview alone shows the output without writing it");
    // Comes before the "nothing to write" test so that a misuse of the dark frame options gets its
    // own message, not the general one.
    ToolResult dark = CheckDarkOptions(o);
    if (!dark)
        return dark;
    // --make-dark counts as an output here, so a run with nothing else to write is allowed for it.
    // --save-settings and --summary-json do not count: neither is enough by itself.
    if (o.output.empty() && !o.nullOutput && !o.snapshots.Enabled() && !o.preview && o.makeDark.empty())
        return UsageError(
            L"nothing to write: give --output FILE (.avi, .mp4, .mkv, .mov, .webm, or - for standard "
            L"output), --png PATTERN, --preview or --null (see --help)");
    // A preview of the built-in clip plays until the window is closed.
    if (o.preview && o.Synthetic() && !o.lengthGiven)
        o.clip.length = kMaxClipLength;
    // A reference, not a copy: the default interval set below has to land in the options that are
    // handed back.
    SnapshotOptions &s = o.snapshots;
    // Zero and empty stand for "not given" here, which holds because --png-every refuses 0.
    if (!s.Enabled() && (!s.inputPattern.empty() || s.every || !s.frames.empty()))
        return UsageError(L"--png-input, --png-every and --png-frames go with --png PATTERN");
    if (s.Enabled())
    {
        if (s.every && !s.frames.empty())
            return UsageError(L"--png-every and --png-frames exclude each other");
        // The default of 1 is filled in here, not when the options are set up, so that the test
        // above can tell a given --png-every from the default. Set earlier, it would make every
        // use of --png-frames look like a conflict.
        if (!s.every && s.frames.empty())
            s.every = 1;
        // One listed frame means one file, so a plain name will do: --png-frames 7 --png shot.png
        // is accepted. With --png-every the list is empty, its size is 0 and a number field is
        // required; otherwise the snapshots would share one name.
        const bool single = s.frames.size() == 1;
        if (!single && !CFileNamePattern::HasNumber(s.outputPattern))
            return UsageError(
                L"--png " + s.outputPattern +
                L": the name needs a number field such as %d or %04d, as more than one frame may be "
                L"written (or choose one frame with --png-frames N)");
        if (!s.inputPattern.empty() && !single && !CFileNamePattern::HasNumber(s.inputPattern))
            return UsageError(L"--png-input " + s.inputPattern +
                              L": the name needs a number field such as %d or %04d");
    }
    return ToolResult::Ok();
}

} // namespace

const std::vector<OptionRow> &OptionTable()
{
    // Built on the first call and kept for the life of the program. C++ makes the initialization
    // of a local static safe across threads, and the table is const afterwards, so pointers to its
    // rows stay valid.
    static const std::vector<OptionRow> table = MakeOptionTable();
    return table;
}

// Reads the arguments in order and stops at the first error. *pOptions is written at the two
// successful ends alone, so after a failure the caller still has what it passed in. The arguments
// are expected without the program's name: element 0 is treated like the others.
ToolResult ParseOptions(const std::vector<std::wstring> &args, RunOptions *pOptions)
{
    RunOptions o;
    const std::vector<OptionRow> &table = OptionTable();
    std::wstring clipOption; // the first clip option seen, for the message
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::wstring &arg = args[i];
        // A lone "-" is too short to be an option and counts as an input. So does an empty
        // argument, which gets its own message just below. After "--" anything is an input, which
        // is how a file name that starts with a dash can be given.
        if (optionsEnded || arg.size() < 2 || arg[0] != L'-')
        {
            if (arg.empty())
                return UsageError(L"the input file name is empty");
            o.inputs.push_back(arg);
            continue;
        }
        // The marker itself is consumed: it goes neither into inputs nor into runArgs. A second
        // "--" is taken as an input name, since optionsEnded is tested first.
        if (arg == L"--")
        {
            optionsEnded = true;
            continue;
        }
        const OptionRow *pRow = nullptr;
        std::wstring name = arg, value;
        bool inlineValue = false;
        if (arg[1] == L'-')
        {
            // The split is at the first "=", so --encoder-option=preset=slow gives the value
            // "preset=slow". For --size=640x480 the sign is at 6 and the name is the 4 characters
            // from 2. The subtraction can't wrap, as the first two characters are dashes.
            const size_t eq = arg.find(L'=');
            name = arg.substr(2, eq == std::wstring::npos ? std::wstring::npos : eq - 2);
            if (eq != std::wstring::npos)
            {
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
            // Names must match in full and in case; abbreviations are not tried. The search does
            // not stop at a hit, so of two rows with the same name the later one would win: long
            // names have to be unique in the table.
            for (const OptionRow &row : table)
                if (row.longName && name == row.longName)
                    pRow = &row;
        }
        else if (arg.size() == 2)
        {
            // Short options are looked up in two-character arguments alone, so neither -n4 nor a
            // group such as -fq is understood. Rows without an apply function are the extra forms
            // of -o in the help and must be passed over.
            for (const OptionRow &row : table)
                if (row.shortName && arg[1] == row.shortName && row.apply)
                    pRow = &row;
        }
        if (!pRow)
            return UsageError(L"unknown option " + arg + L" (see --help)");
        // The name used in messages: the long name without any attached value, or the short option
        // as typed. A long option was matched by its longName, so that pointer is not null here.
        const std::wstring option = arg[1] == L'-' ? L"--" + std::wstring(pRow->longName) : arg;
        // The next argument is taken whatever it looks like, even with a leading dash; -o -
        // depends on this.
        if (pRow->TakesValue() && !inlineValue && !pRow->valueOptional)
        {
            if (i + 1 >= args.size())
                return UsageError(option + L" needs a value (see --help)");
            // Moving i past the value keeps the loop from reading it again as an input. arg is a
            // reference bound before the step, so it still names the option.
            value = args[++i];
        }
        else if (!pRow->TakesValue() && inlineValue)
            return UsageError(option + L" takes no value");
        // --length also counts the frames taken from a device: checked on its own.
        if (pRow->group == OptionGroup::Clip && clipOption.empty() &&
            std::wstring(pRow->longName) != L"length")
            clipOption = option;
        // apply can't be null here: the rows without it have no long name, and the short lookup
        // skips them. Rows run in the order typed, so where two write the same member, as
        // --average and --no-average do, the later one wins, while the repeatable --encoder-option
        // adds up in its function.
        ToolResult r = pRow->apply(option, value, o);
        if (!r)
            return r;
        // runArgs gathers the options that OwnedBySet does not claim, in the order given. An
        // attached value is already part of arg and is not added a second time. Inputs are left
        // out too: they are kept in inputs.
        if (!OwnedBySet(*pRow))
        {
            o.runArgs.push_back(arg);
            if (pRow->TakesValue() && !inlineValue)
                o.runArgs.push_back(value);
        }
    }
    // A set has its own rules and returns from here: CheckCombination is not called, and o.input
    // stays unset, as the names are in inputs.
    if (o.FileSet())
    {
        ToolResult r = CheckSetCombination(o, clipOption);
        if (!r)
            return r;
        *pOptions = std::move(o);
        return ToolResult::Ok();
    }
    // Two names are enough for the message, and both exist as the size is at least 2. This has to
    // come before the next step, which would silently take the first input and drop the others.
    if (o.inputs.size() > 1)
        return UsageError(L"several inputs (" + o.inputs[0] + L", " + o.inputs[1] +
                          L", ...) need --output-dir DIR: each is then run on its own");
    // CheckCombination reads o.input and not the list, so it must be filled first. With no inputs
    // it stays empty, which leaves the built-in clip or a device as the source.
    if (!o.inputs.empty())
        o.input = o.inputs[0];
    ToolResult r = CheckCombination(o, clipOption);
    if (!r)
        return r;
    *pOptions = std::move(o);
    return ToolResult::Ok();
}
