/*
 * Builds the JSON text that describes a run and writes it to a file or standard output.
 * SummaryJson passes one CJsonWriter through the helpers, which add their keys to the object it
 * holds open, so the order of calls is the order of keys and a helper must close whatever it
 * begins. Unknown values are written as null rather than left out, so a reader finds the same
 * top-level keys each time; "device" is the exception. WriteSummaryJson receives finished text, so
 * its own failure cannot appear in the object.
 */
#include "SummaryJson.h"

#include <windows.h>

#include "JsonWriter.h"
#include "TextOut.h"

namespace
{

// Keeps "not counted" (null) apart from "counted, and none found" (0).
void OptionalCount(CJsonWriter &w, const wchar_t *key, const std::optional<uint64_t> &value)
{
    w.Key(key);
    if (value)
        w.Unsigned(*value);
    else
        w.Null();
}

void Frames(CJsonWriter &w, const RunSummary &s, const RunFacts &facts)
{
    w.Key(L"frames").BeginObject();
    w.Key(L"in").Unsigned(s.framesIn);
    w.Key(L"out").Unsigned(s.framesOut);
    w.Key(L"expected");
    // A plain number in which 0 stands for not known, so 0 is written as null.
    if (facts.expectedFrames)
        w.Unsigned(facts.expectedFrames);
    else
        w.Null();
    OptionalCount(w, L"undecodable", s.undecodable);
    OptionalCount(w, L"dropped", s.dropped);
    OptionalCount(w, L"missing", s.missing);
    w.Key(L"full_window_outputs");
    if (s.fullWindowOutputs)
        w.Unsigned(*s.fullWindowOutputs);
    else
        w.Null();
    w.EndObject();
}

void Timing(CJsonWriter &w, const TimingVerdict &t)
{
    w.Key(L"timing");
    // Unknown timing replaces the whole object, so a reader must test "timing" for null before
    // taking a rate from it. CTimingMeter returns without setting `known` when fewer than two
    // frames had times, or when the times do not advance.
    if (!t.known)
    {
        w.Null();
        return;
    }
    w.BeginObject();
    w.Key(L"constant").Bool(t.constant);
    w.Key(L"rate").Number(t.rate);
    w.Key(L"average_rate").Number(t.averageRate);
    w.Key(L"min_rate").Number(t.minRate);
    w.Key(L"max_rate").Number(t.maxRate);
    w.EndObject();
}

void Tracks(CJsonWriter &w, const RunOptions &o, const RunSummary &s, const RunFacts &facts)
{
    w.Key(L"audio").BeginObject();
    w.Key(L"tracks");
    // An empty array says the input was examined and has no audio; null says its tracks are not
    // known.
    if (facts.probed)
    {
        w.BeginArray();
        for (const std::wstring &codec : facts.audioTracks)
            w.String(codec);
        w.EndArray();
    }
    else
        w.Null();
    w.Key(L"result");
    // The first case that applies wins: what the run recorded, then a probed input without audio,
    // then a run that writes no output. A probed input with one track, an output and no recorded
    // text gives null.
    if (!s.audio.empty())
        w.String(s.audio);
    else if (facts.probed && facts.audioTracks.empty())
        w.String(L"none in the input");
    else if (o.outputKind == OutputKind::None)
        w.String(L"nothing written");
    else
        w.Null();
    w.EndObject();
    w.Key(L"subtitles").BeginObject();
    w.Key(L"tracks");
    if (facts.probed)
    {
        w.BeginArray();
        for (const std::wstring &codec : facts.subtitleTracks)
            w.String(codec);
        w.EndArray();
    }
    else
        w.Null();
    w.Key(L"result");
    // No reason is worked out here as it is for audio: without a recorded text the result is null,
    // even when probing found no subtitles.
    if (!s.subtitles.empty())
        w.String(s.subtitles);
    else
        w.Null();
    w.EndObject();
    // Streams no output takes (data, attachments).
    w.Key(L"other_tracks").BeginArray();
    // Stays an array even when the input was not probed; whether the tracks are known shows in the
    // two lists above.
    for (const std::wstring &t : facts.otherTracks)
        w.String(t);
    w.EndArray();
}

void Settings(CJsonWriter &w, const RunOptions &o, const RunSummary &s, const RunFacts &facts)
{
    w.Key(L"settings");
    if (!facts.settings)
        w.Null();
    else
    {
        const _ADDATTRIBUTES &a = *facts.settings;
        w.BeginObject();
        w.Key(L"enabled").Bool(a.bEnable != 0);
        w.Key(L"frames").Int(a.nFrames);
        w.Key(L"factors").BeginArray();
        for (int factor : a.nFactors)
            w.Int(factor);
        w.EndArray();
        w.Key(L"average").Bool(a.bAverage != 0);
        w.Key(L"sliding").Bool(a.bPreserveFrameRate != 0);
        w.EndObject();
    }
    // The settings object is closed by now, so reader, encoder and realtime are keys of the outer
    // object.
    w.Key(L"reader");
    if (facts.reader.empty())
        w.Null();
    else
        w.String(facts.reader);
    w.Key(L"encoder");
    if (s.encoder.empty())
        w.Null();
    else
        w.String(s.encoder);
    w.Key(L"realtime").Bool(o.realtime);
}

} // namespace

std::string SummaryJson(const RunOptions &o, const RunSummary &s, bool streamed, const RunFacts &facts,
                        const ToolResult &result)
{
    CJsonWriter w;
    w.BeginObject();
    w.Key(L"input");
    if (o.input.empty())
        w.Null();
    else
        w.String(o.input);
    // The clip is tested before the device, and whatever is neither counts as a file.
    w.Key(L"source").String(o.Synthetic() ? L"clip" : o.Device() ? L"device" : L"file");
    // The name in the facts is preferred; the text given with the option stands in when there is
    // none.
    if (o.Device())
        w.Key(L"device").String(facts.deviceName.empty() ? o.device : facts.deviceName);
    w.Key(L"output");
    if (o.output.empty())
        w.Null();
    else
        w.String(o.output);
    w.Key(L"streamed").Bool(streamed);
    Frames(w, s, facts);
    Timing(w, s.timing);
    Tracks(w, o, s, facts);
    Settings(w, o, s, facts);
    w.Key(L"psnr");
    // Both figures are needed: one alone also gives null.
    if (s.psnrInput && s.psnrOutput)
        w.BeginObject().Key(L"input").Number(*s.psnrInput).Key(L"output").Number(*s.psnrOutput).EndObject();
    else
        w.Null();
    // The window's restarts: the first input frame of each new window, and why.
    w.Key(L"restarts").BeginArray();
    for (const qx::tool::RestartEvent &restart : s.restarts)
        w.BeginObject()
            .Key(L"frame")
            .Unsigned(restart.frame)
            .Key(L"cause")
            .String(qx::tool::DescribeCause(restart.cause))
            .EndObject();
    w.EndArray();
    w.Key(L"clipped");
    // Totals over no frames are treated like no totals and give null.
    if (s.clipping && s.clipping->frames)
    {
        const ClipTotals &c = *s.clipping;
        w.BeginObject();
        // A percentage of the bytes counted: 50 of 20000 gives 0.25. With no bytes it is 0, which
        // avoids dividing by zero.
        w.Key(L"share_255").Number(c.bytes ? 100.0 * double(c.at255) / double(c.bytes) : 0, 4);
        w.Key(L"share_0");
        // Null where the run could not clamp at 0, so that bytes which are simply 0 are not read
        // as clipped.
        if (s.clipAtZero)
            w.Number(c.bytes ? 100.0 * double(c.at0) / double(c.bytes) : 0, 4);
        else
            w.Null();
        w.Key(L"max_frame_share_255").Number(c.maxShare255, 4);
        w.Key(L"max_frame").Unsigned(c.maxFrame);
        w.Key(L"frames_counted").Unsigned(c.frames);
        w.Key(L"frames_over_warning").Unsigned(c.framesOverWarning);
        w.EndObject();
    }
    else
        w.Null();
    w.Key(L"seconds").Number(s.seconds);
    // Counts input frames, not output frames: 100 in 0.84 s gives 119.05 whatever framesOut is. A
    // run without measured time gives 0.
    w.Key(L"frames_per_second").Number(s.seconds > 0 ? s.framesIn / s.seconds : 0, 2);
    w.Key(L"exit_code").Int(result.Code());
    w.Key(L"message").String(result.Message());
    w.EndObject();
    return w.Text();
}

ToolResult WriteSummaryJson(const std::wstring &target, const std::string &json)
{
    const std::string text = json + "\n";
    const bool toStdout = target == L"-";
    HANDLE h = toStdout ? GetStdHandle(STD_OUTPUT_HANDLE)
                        : CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // GetStdHandle reports a missing stream as null and CreateFileW a failure as
    // INVALID_HANDLE_VALUE; both end here.
    if (!h || h == INVALID_HANDLE_VALUE)
        return ToolResult(kExitOutput, Format(L"--summary-json %ls: the file cannot be written: %ls",
                                              target.c_str(), DescribeWin32Error(GetLastError()).c_str()));
    DWORD written = 0;
    const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // Taken before CloseHandle, which may replace the thread's last error.
    const DWORD error = GetLastError();
    if (!toStdout)
        CloseHandle(h);
    // A write that stops short counts as a failure too, as a cut-off object is not valid JSON.
    if (!ok || written != text.size())
        return ToolResult(kExitOutput, Format(L"--summary-json %ls: the summary could not be written: %ls",
                                              target.c_str(), DescribeWin32Error(error).c_str()));
    return ToolResult::Ok();
}
