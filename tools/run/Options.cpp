#include "Options.h"

#include <algorithm>
#include <cwctype>
#include <functional>
#include <numeric>

#include "AddAttributes.h"
#include "FileNamePattern.h"
#include "OutputFormats.h"
#include "OutputOptions.h"
#include "TextOut.h"

namespace
{

constexpr int32_t kMinClipSide = 16;
constexpr int32_t kMaxClipSide = 4096;
constexpr uint32_t kMaxClipLength = 1000000;
constexpr uint32_t kMaxRate = 1000;
constexpr uint32_t kMaxNoiseTenths = 1000;

ToolResult Bad(const std::wstring &message)
{
    return ToolResult(kExitUsage, message);
}

// A plain decimal number: digits only, no sign, no spaces.
bool ParseUnsigned(const std::wstring &text, uint64_t *pValue)
{
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t value = 0;
    for (wchar_t c : text)
    {
        if (c < L'0' || c > L'9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - L'0');
    }
    *pValue = value;
    return true;
}

// A decimal with at most one digit after the point, in tenths.
bool ParseTenths(const std::wstring &text, uint64_t *pTenths)
{
    const size_t dot = text.find(L'.');
    uint64_t whole = 0;
    if (dot == std::wstring::npos)
    {
        if (!ParseUnsigned(text, &whole))
            return false;
        *pTenths = whole * 10;
        return true;
    }
    uint64_t tenth = 0;
    const std::wstring fraction = text.substr(dot + 1);
    if (!ParseUnsigned(text.substr(0, dot), &whole) || fraction.size() != 1 ||
        !ParseUnsigned(fraction, &tenth))
        return false;
    *pTenths = whole * 10 + tenth;
    return true;
}

std::vector<std::wstring> SplitList(const std::wstring &text)
{
    std::vector<std::wstring> items;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find(L',', start);
        items.push_back(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
        if (comma == std::wstring::npos)
            return items;
        start = comma + 1;
    }
}

ToolResult ParseInRange(const std::wstring &option, const std::wstring &value, uint64_t low, uint64_t high,
                        const std::wstring &what, uint64_t *pValue)
{
    uint64_t v = 0;
    if (!ParseUnsigned(value, &v) || v < low || v > high)
        return Bad(Format(L"%ls %ls: %ls is a whole number from %llu to %llu", option.c_str(), value.c_str(),
                          what.c_str(), static_cast<unsigned long long>(low),
                          static_cast<unsigned long long>(high)));
    *pValue = v;
    return ToolResult::Ok();
}

ToolResult ParseSize(const std::wstring &option, const std::wstring &value, ClipOptions *pClip)
{
    const size_t x = value.find_first_of(L"xX");
    uint64_t w = 0, h = 0;
    if (x == std::wstring::npos || !ParseUnsigned(value.substr(0, x), &w) ||
        !ParseUnsigned(value.substr(x + 1), &h) || w < kMinClipSide || w > kMaxClipSide || h < kMinClipSide ||
        h > kMaxClipSide)
        return Bad(Format(L"%ls %ls: the clip size is WIDTHxHEIGHT, each from %d to %d (e.g. 320x240)",
                          option.c_str(), value.c_str(), kMinClipSide, kMaxClipSide));
    pClip->width = static_cast<int32_t>(w);
    pClip->height = static_cast<int32_t>(h);
    return ToolResult::Ok();
}

// 25, 12.5, 29.97 or 30000/1001.
ToolResult ParseRate(const std::wstring &option, const std::wstring &value, FrameRate *pRate)
{
    uint64_t num = 0, den = 1;
    bool ok = false;
    const size_t slash = value.find(L'/');
    const size_t dot = value.find(L'.');
    if (slash != std::wstring::npos)
        ok = ParseUnsigned(value.substr(0, slash), &num) && ParseUnsigned(value.substr(slash + 1), &den);
    else if (dot != std::wstring::npos)
    {
        const std::wstring fraction = value.substr(dot + 1);
        uint64_t whole = 0, part = 0;
        ok = !fraction.empty() && fraction.size() <= 3 && ParseUnsigned(value.substr(0, dot), &whole) &&
             ParseUnsigned(fraction, &part);
        den = fraction.size() == 1 ? 10 : fraction.size() == 2 ? 100 : 1000;
        num = whole * den + part;
    }
    else
        ok = ParseUnsigned(value, &num);
    if (ok && den > 0)
    {
        const uint64_t g = std::gcd(num, den);
        num /= g;
        den /= g;
    }
    // Between 1 and kMaxRate frames per second; a denominator small enough
    // that the time stamps of a long clip stay within 64 bits.
    ok = ok && den > 0 && den <= 100000 && num >= den && num <= den * kMaxRate;
    if (!ok)
        return Bad(Format(L"%ls %ls: the frame rate is a number of frames per second from 1 to %u "
                          L"(e.g. 25, 12.5 or 30000/1001)",
                          option.c_str(), value.c_str(), kMaxRate));
    pRate->num = static_cast<uint32_t>(num);
    pRate->den = static_cast<uint32_t>(den);
    return ToolResult::Ok();
}

ToolResult ParseFactors(const std::wstring &option, const std::wstring &value, std::vector<int32_t> *pFactors)
{
    const std::vector<std::wstring> items = SplitList(value);
    if (items.size() > static_cast<size_t>(qx::kFactorSlots))
        return Bad(Format(L"%ls %ls: at most %d factors, one per frame slot", option.c_str(), value.c_str(),
                          qx::kFactorSlots));
    pFactors->clear();
    for (const std::wstring &item : items)
    {
        uint64_t f = 0;
        if (!ParseUnsigned(item, &f) || f > static_cast<uint64_t>(qx::kMaxFactor))
            return Bad(Format(L"%ls %ls: each factor is a percentage from %d to %d, separated by commas "
                              L"(e.g. 100,50,25)",
                              option.c_str(), value.c_str(), qx::kMinFactor, qx::kMaxFactor));
        pFactors->push_back(static_cast<int32_t>(f));
    }
    return ToolResult::Ok();
}

ToolResult ParseFrameList(const std::wstring &option, const std::wstring &value,
                          std::vector<uint32_t> *pFrames)
{
    pFrames->clear();
    for (const std::wstring &item : SplitList(value))
    {
        uint64_t f = 0;
        if (!ParseUnsigned(item, &f) || f > 0xFFFFFFFEu)
            return Bad(
                Format(L"%ls %ls: output frame numbers, counted from 0, separated by commas (e.g. 0,10,20)",
                       option.c_str(), value.c_str()));
        pFrames->push_back(static_cast<uint32_t>(f));
    }
    std::sort(pFrames->begin(), pFrames->end());
    pFrames->erase(std::unique(pFrames->begin(), pFrames->end()), pFrames->end());
    return ToolResult::Ok();
}

ToolResult CheckPattern(const std::wstring &option, const std::wstring &pattern)
{
    std::wstring reason;
    if (pattern.empty())
        return Bad(option + L": a file name is needed");
    if (!CFileNamePattern::Check(pattern, &reason))
        return Bad(Format(L"%ls %ls: %ls", option.c_str(), pattern.c_str(), reason.c_str()));
    return ToolResult::Ok();
}

struct OptionRow
{
    const wchar_t *longName;
    wchar_t shortName;
    bool takesValue;
    bool clipOnly;
    std::function<ToolResult(const std::wstring &option, const std::wstring &value, RunOptions &o)> apply;
};

std::vector<OptionRow> OptionTable()
{
    using V = const std::wstring &;
    auto flag = [](const wchar_t *name, wchar_t shortName, std::function<void(RunOptions &)> set) {
        return OptionRow{name, shortName, false, false, [set](V, V, RunOptions &o) {
                             set(o);
                             return ToolResult::Ok();
                         }};
    };
    auto path = [](const wchar_t *name, wchar_t shortName,
                   std::function<std::wstring &(RunOptions &)> field) {
        return OptionRow{name, shortName, true, false, [field](V option, V value, RunOptions &o) {
                             if (value.empty())
                                 return Bad(option + L": a file name is needed");
                             field(o) = value;
                             return ToolResult::Ok();
                         }};
    };
    return {
        flag(L"help", L'h', [](RunOptions &o) { o.help = true; }),
        path(L"output", L'o', [](RunOptions &o) -> std::wstring & { return o.output; }),
        flag(L"null", 0, [](RunOptions &o) { o.nullOutput = true; }),
        flag(L"preview", 0, [](RunOptions &o) { o.preview = true; }),
        flag(L"list-devices", 0, [](RunOptions &o) { o.listDevices = true; }),
        {L"device", 0, true, false,
         [](V option, V value, RunOptions &o) {
             if (value.empty())
                 return Bad(option + L": give the device's index or name (see --list-devices)");
             o.device = value;
             return ToolResult::Ok();
         }},
        flag(L"force", L'f', [](RunOptions &o) { o.force = true; }),
        flag(L"realtime", 0, [](RunOptions &o) { o.realtime = true; }),
        flag(L"quiet", L'q', [](RunOptions &o) { o.quiet = true; }),
        {L"png", 0, true, false,
         [](V option, V value, RunOptions &o) {
             o.snapshots.outputPattern = value;
             return CheckPattern(option, value);
         }},
        {L"png-input", 0, true, false,
         [](V option, V value, RunOptions &o) {
             o.snapshots.inputPattern = value;
             return CheckPattern(option, value);
         }},
        {L"png-every", 0, true, false,
         [](V option, V value, RunOptions &o) {
             uint64_t k = 0;
             ToolResult r =
                 ParseInRange(option, value, 1, 0xFFFFFFFFu, L"K (a snapshot every K-th output frame)", &k);
             o.snapshots.every = static_cast<uint32_t>(k);
             return r;
         }},
        {L"png-frames", 0, true, false,
         [](V option, V value, RunOptions &o) { return ParseFrameList(option, value, &o.snapshots.frames); }},
        {L"frames", L'n', true, false,
         [](V option, V value, RunOptions &o) {
             uint64_t n = 0;
             ToolResult r = ParseInRange(option, value, qx::kMinFrames, qx::kMaxFrames,
                                         L"the number of frames integrated", &n);
             o.filter.frames = static_cast<int32_t>(n);
             return r;
         }},
        {L"factors", 0, true, false,
         [](V option, V value, RunOptions &o) { return ParseFactors(option, value, &o.filter.factors); }},
        flag(L"average", 0, [](RunOptions &o) { o.filter.average = true; }),
        flag(L"no-average", 0, [](RunOptions &o) { o.filter.average = false; }),
        flag(L"sliding", 0, [](RunOptions &o) { o.filter.sliding = true; }),
        flag(L"batch", 0, [](RunOptions &o) { o.filter.sliding = false; }),
        flag(L"off", 0, [](RunOptions &o) { o.filter.enable = false; }),
        flag(L"on", 0, [](RunOptions &o) { o.filter.enable = true; }),
        flag(L"defaults", 0, [](RunOptions &o) { o.filter.fromDefaults = true; }),
        path(L"settings", 0, [](RunOptions &o) -> std::wstring & { return o.filter.loadSettings; }),
        path(L"save-settings", 0, [](RunOptions &o) -> std::wstring & { return o.filter.saveSettings; }),
        flag(L"properties", 0, [](RunOptions &o) { o.filter.showProperties = true; }),
        flag(L"edit-defaults", 0, [](RunOptions &o) { o.filter.editDefaults = true; }),
        path(L"module", 0, [](RunOptions &o) -> std::wstring & { return o.filter.modulePath; }),
        {L"reader", 0, true, false,
         [](V option, V value, RunOptions &o) {
             if (value == L"directshow")
                 o.reader = ReaderChoice::DirectShow;
             else if (value == L"ffmpeg")
                 o.reader = ReaderChoice::Ffmpeg;
             else
                 return Bad(option + L" " + value + L": the reader is directshow or ffmpeg");
             return ToolResult::Ok();
         }},
        path(L"ffmpeg", 0, [](RunOptions &o) -> std::wstring & { return o.ffmpegPath; }),
        path(L"process-broker", 0, [](RunOptions &o) -> std::wstring & { return o.brokerFolder; }),
        {L"codec", 0, true, false,
         [](V option, V value, RunOptions &o) {
             if (!IsEncoderName(value))
                 return Bad(option + L" " + value +
                            L": the name of an ffmpeg video encoder, e.g. h264, hevc, vp9, ffv1 or libx264");
             o.encode.codec = value;
             return ToolResult::Ok();
         }},
        {L"quality", 0, true, false,
         [](V option, V value, RunOptions &o) {
             uint64_t q = 0;
             ToolResult r = ParseInRange(option, value, 0, 63,
                                         L"the encoder's constant-quality value (lower is better)", &q);
             o.encode.quality = static_cast<uint32_t>(q);
             return r;
         }},
        {L"encoder-option", 0, true, false,
         [](V option, V value, RunOptions &o) { return ParseEncoderOption(option, value, &o.encode.extra); }},
        flag(L"no-audio", 0, [](RunOptions &o) { o.encode.noAudio = true; }),
        {L"size", 0, true, true,
         [](V option, V value, RunOptions &o) { return ParseSize(option, value, &o.clip); }},
        {L"length", 0, true, true,
         [](V option, V value, RunOptions &o) {
             uint64_t n = 0;
             ToolResult r =
                 ParseInRange(option, value, 1, kMaxClipLength, L"the number of frames in the clip", &n);
             o.clip.length = static_cast<uint32_t>(n);
             o.lengthGiven = true;
             return r;
         }},
        {L"rate", 0, true, true,
         [](V option, V value, RunOptions &o) { return ParseRate(option, value, &o.clip.rate); }},
        {L"noise", 0, true, true,
         [](V option, V value, RunOptions &o) {
             uint64_t tenths = 0;
             if (!ParseTenths(value, &tenths) || tenths > kMaxNoiseTenths)
                 return Bad(Format(L"%ls %ls: the noise level is a standard deviation in gray levels from 0 "
                                   L"to %u, with at most one decimal (e.g. 20 or 7.5)",
                                   option.c_str(), value.c_str(), kMaxNoiseTenths / 10));
             o.clip.noiseTenths = static_cast<uint32_t>(tenths);
             return ToolResult::Ok();
         }},
        {L"seed", 0, true, true,
         [](V option, V value, RunOptions &o) {
             uint64_t s = 0;
             ToolResult r = ParseInRange(option, value, 0, 0xFFFFFFFFu, L"the noise seed", &s);
             o.clip.seed = static_cast<uint32_t>(s);
             return r;
         }},
        {L"gray", 0, false, true,
         [](V, V, RunOptions &o) {
             o.clip.gray = true;
             return ToolResult::Ok();
         }},
    };
}

// Rules between options, after each has been read.
ToolResult CheckCombination(RunOptions &o, const std::wstring &clipOption)
{
    if (o.help)
        return ToolResult::Ok();
    if (o.filter.editDefaults)
    {
        // Only the pages and the module to take them from make sense here.
        if (!o.input.empty() || !o.output.empty() || o.nullOutput || o.snapshots.Enabled())
            return Bad(L"--edit-defaults runs nothing: give no input, output or snapshots with it");
        return ToolResult::Ok();
    }
    if (o.listDevices)
    {
        if (!o.input.empty() || o.Device() || !o.output.empty() || o.nullOutput || o.snapshots.Enabled() ||
            o.preview)
            return Bad(L"--list-devices only lists: give no input, device, output or preview with it");
        return ToolResult::Ok();
    }
    if (o.Device() && !o.input.empty())
        return Bad(L"one input at a time: the file " + o.input + L" or the device " + o.device);
    if (!o.input.empty() && o.lengthGiven)
        return Bad(L"--length sets the length of the built-in clip or the number of frames taken from a "
                   L"device; a file is read to its end");
    if (!o.Synthetic() && !clipOption.empty())
        return Bad(clipOption +
                   L" sets the built-in clip, which is used only when no input file or device is "
                   L"given");
    if (o.input.empty() && o.reader != ReaderChoice::Auto)
        return Bad(L"--reader chooses how an input file is read; the built-in clip needs no reader, nor "
                   L"does a device");
    ToolResult classified = ClassifyOutput(o);
    if (!classified)
        return classified;
    ToolResult encoding = CheckEncodeOptions(o);
    if (!encoding)
        return encoding;
    if (o.OutputOnStdout() && o.snapshots.Enabled() &&
        (o.snapshots.outputPattern == L"-" || o.snapshots.inputPattern == L"-"))
        return Bad(L"--png - : snapshots are files; standard output carries the video stream");
    if (!o.output.empty() && o.nullOutput)
        return Bad(L"--output and --null exclude each other: write a file or discard the output");
    if (o.preview && o.nullOutput)
        return Bad(
            L"--preview and --null exclude each other: --preview alone shows the output without writing it");
    if (o.output.empty() && !o.nullOutput && !o.snapshots.Enabled() && !o.preview)
        return Bad(L"nothing to write: give --output FILE (.avi, .mp4, .mkv, .mov, .webm, or - for standard "
                   L"output), --png PATTERN, --preview or --null (see --help)");
    // A preview of the built-in clip plays until the window is closed.
    if (o.preview && o.Synthetic() && !o.lengthGiven)
        o.clip.length = kMaxClipLength;
    SnapshotOptions &s = o.snapshots;
    if (!s.Enabled() && (!s.inputPattern.empty() || s.every || !s.frames.empty()))
        return Bad(L"--png-input, --png-every and --png-frames go with --png PATTERN");
    if (s.Enabled())
    {
        if (s.every && !s.frames.empty())
            return Bad(L"--png-every and --png-frames exclude each other");
        if (!s.every && s.frames.empty())
            s.every = 1;
        const bool single = s.frames.size() == 1;
        if (!single && !CFileNamePattern::HasNumber(s.outputPattern))
            return Bad(L"--png " + s.outputPattern +
                       L": the name needs a number field such as %d or %04d, as more than one frame may be "
                       L"written (or choose one frame with --png-frames N)");
        if (!s.inputPattern.empty() && !single && !CFileNamePattern::HasNumber(s.inputPattern))
            return Bad(L"--png-input " + s.inputPattern +
                       L": the name needs a number field such as %d or %04d");
    }
    return ToolResult::Ok();
}

} // namespace

ToolResult ParseOptions(const std::vector<std::wstring> &args, RunOptions *pOptions)
{
    RunOptions o;
    const std::vector<OptionRow> table = OptionTable();
    std::wstring clipOption; // the first clip option seen, for the message
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::wstring &arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != L'-')
        {
            if (!o.input.empty())
                return Bad(L"one input file at a time: " + o.input + L" and " + arg);
            if (arg.empty())
                return Bad(L"the input file name is empty");
            o.input = arg;
            continue;
        }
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
            const size_t eq = arg.find(L'=');
            name = arg.substr(2, eq == std::wstring::npos ? std::wstring::npos : eq - 2);
            if (eq != std::wstring::npos)
            {
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
            for (const OptionRow &row : table)
                if (name == row.longName)
                    pRow = &row;
        }
        else if (arg.size() == 2)
        {
            for (const OptionRow &row : table)
                if (row.shortName && arg[1] == row.shortName)
                    pRow = &row;
        }
        if (!pRow)
            return Bad(L"unknown option " + arg + L" (see --help)");
        const std::wstring option = arg[1] == L'-' ? L"--" + std::wstring(pRow->longName) : arg;
        if (pRow->takesValue && !inlineValue)
        {
            if (i + 1 >= args.size())
                return Bad(option + L" needs a value (see --help)");
            value = args[++i];
        }
        else if (!pRow->takesValue && inlineValue)
            return Bad(option + L" takes no value");
        // --length also counts the frames taken from a device: checked on its own.
        if (pRow->clipOnly && clipOption.empty() && std::wstring(pRow->longName) != L"length")
            clipOption = option;
        ToolResult r = pRow->apply(option, value, o);
        if (!r)
            return r;
    }
    ToolResult r = CheckCombination(o, clipOption);
    if (!r)
        return r;
    *pOptions = std::move(o);
    return ToolResult::Ok();
}
