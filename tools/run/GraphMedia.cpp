// The parts of a run that involve ffmpeg: finding it, probing the input,
// the ffmpeg reader in front of the graph, the encoder behind it, and what
// the summary says about the input's frames, timing and sound.
#include "GraphRunner.h"

#include <algorithm>
#include <cmath>

#include "FilterSettings.h"
#include "OutputRate.h"
#include "Paths.h"
#include "TextOut.h"

namespace
{

// The separator goes in only once the text holds something, so an empty list gives an empty
// string; callers supply their own words for that, as FinishProbe does with "nothing else".
std::wstring Joined(const std::vector<std::wstring> &items)
{
    std::wstring text;
    for (const std::wstring &i : items)
        text += (text.empty() ? L"" : L", ") + i;
    return text;
}

} // namespace

// Chooses what will read the input and starts the helper processes early, so that they work while
// BuildGraph sets up the filters. Three readers are possible: m_pAviReader, ffmpeg when
// m_bUseFfmpegReader is set, and the runtime's own source when neither holds. What is started here
// is collected later: the probe in FinishProbe, the decoder in AddFfmpegSource, the encoder list
// in BeginEncoder.
ToolResult CGraphRunner::PrepareMedia()
{
    const RunOptions &o = m_Options;
    const bool encodes = o.outputKind == OutputKind::Encoded || o.outputKind == OutputKind::Stream;
    const bool fileInput = !o.input.empty();
    if (!fileInput && !encodes)
        return ToolResult::Ok();

    // Success here does not mean that ffmpeg was found: Available() is asked separately below, and
    // only the choices that cannot do without it are refused.
    ToolResult r = m_Ffmpeg.Locate(o.ffmpegPath, o.brokerFolder);
    if (!r)
        return r;
    // Under the Linux wrapper ffmpeg is a Linux program; on Windows, an .exe.
    const std::wstring install =
        o.brokerFolder.empty()
            ? L"put ffmpeg.exe and ffprobe.exe (a Windows build of ffmpeg) on the PATH or beside "
              L"qxvadd-run.exe, "
              L"or give --ffmpeg PATH"
            : L"install ffmpeg (your distribution's ffmpeg package; scripts/setup.sh installs it) or give "
              L"--ffmpeg PATH";
    // A stream is not refused along with the files: without ffmpeg, BeginEncoder has the tool
    // write the NUT stream itself.
    if (o.outputKind == OutputKind::Encoded && !m_Ffmpeg.Available())
        return ToolResult(kExitFfmpeg,
                          Format(L"writing %ls needs ffmpeg, which was not found: %ls, or write .avi",
                                 o.output.c_str(), install.c_str()));
    if (o.reader == ReaderChoice::Ffmpeg && !m_Ffmpeg.Available())
        return ToolResult(kExitFfmpeg, L"--reader ffmpeg: ffmpeg was not found: " + install);
    if (o.sequence.Any() && !m_Ffmpeg.Available())
        return ToolResult(kExitFfmpeg, L"the image sequence " + o.input +
                                           L" is read by ffmpeg, which was not found: " + install);
    // The encoders ffmpeg has, asked now: the list is there when the graph is.
    if (encodes && ChoosesBetweenEncoders(VideoCodec()))
        m_Ffmpeg.BeginEncoderList();
    if (!fileInput)
        return ToolResult::Ok();

    // Uncompressed AVI needs no decoder: its frames are read from the file as
    // they are (unless a reader is asked for by name).
    if (o.reader == ReaderChoice::Auto && !o.sequence.Any())
    {
        // A file that does not open as uncompressed AVI is no error: the reader is dropped with
        // this block and the next choice gets its turn.
        auto avi = std::make_unique<CAviFileReader>();
        if (avi->Open(FullPath(o.input)))
            m_pAviReader = std::move(avi);
    }
    // The AVI reader wins over ffmpeg, and asking for DirectShow by name rules out both, since the
    // AVI reader is tried for Auto alone. BuildGraph then falls through to AddSourceFilter.
    m_bUseFfmpegReader = !m_pAviReader && m_Ffmpeg.Available() && o.reader != ReaderChoice::DirectShow;
    // An AVI that holds other streams as well goes on to the probe, so that BeginEncoder knows
    // what to carry over, while its frames still come from the AVI reader.
    if (m_pAviReader && m_pAviReader->VideoOnly())
    {
        DescribeAviInput();
        return ToolResult::Ok();
    }
    // ffprobe, and the decoder, open the input while the graph is built.
    if (m_Ffmpeg.ProbeAvailable())
    {
        // A probe that cannot start ends the run only for the ffmpeg reader. For the others the
        // failure is passed over, m_bProbed stays false and the later steps do without m_Probe.
        r = m_Ffmpeg.BeginProbe(FullPath(o.input), o.sequence);
        // The runtime's own source may still read what ffprobe cannot.
        if (!r && m_bUseFfmpegReader)
            return r;
    }
    if (m_bUseFfmpegReader)
    {
        m_pFfmpegReader = std::make_unique<CFfmpegReader>(m_Ffmpeg.Launcher(), m_Ffmpeg.Ffmpeg());
        r = m_pFfmpegReader->Launch(FullPath(o.input), o.sequence);
        if (!r)
            return r;
    }
    return ToolResult::Ok();
}

// An uncompressed AVI that holds nothing but its video: its headers say what
// a probe would.
void CGraphRunner::DescribeAviInput()
{
    const RawVideoInfo &info = m_pAviReader->Info();
    MediaProbe &p = m_Probe;
    p.hasVideo = true;
    p.width = static_cast<uint32_t>(info.width);
    p.height = static_cast<uint32_t>(info.height);
    p.rateNum = p.nominalNum = info.rateNum;
    p.rateDen = p.nominalDen = info.rateDen;
    p.frameCount = m_pAviReader->DeclaredFrames();
    // If either half of the rate is zero no duration is worked out. With 250 frames at 25/1 it is
    // 250 * 1 / 25 = 10 s, and m_nInputDuration becomes 100,000,000 units of 100 ns.
    if (p.rateNum && p.rateDen)
        p.duration = static_cast<double>(p.frameCount) * p.rateDen / p.rateNum;
    p.durationOfVideo = true;
    // No probe is started on this path, so FinishProbe returns at once and leaves these values as
    // they are.
    m_bProbed = true;
    if (p.duration > 0)
        m_nInputDuration = static_cast<int64_t>(p.duration * 1e7);
    m_nInputFrames = p.frameCount;
}

// Takes in the result of the probe that PrepareMedia started. It has to run before a file's source
// is added, since AddFfmpegSource passes m_Probe on and PrepareGrayNarrowing asks it about gray.
ToolResult CGraphRunner::FinishProbe()
{
    if (!m_Ffmpeg.ProbeRunning())
        return ToolResult::Ok();
    const RunOptions &o = m_Options;
    // An interruption is told apart from a failed probe first; otherwise a run with another reader
    // would take it for a file that ffprobe cannot read and carry on.
    ToolResult r = m_Ffmpeg.EndProbe(m_hInterrupt, &m_Probe);
    if (r.Code() == kExitInterrupted)
        return ToolResult(kExitInterrupted, L"interrupted before the run began");
    // The runtime's own source may still read what ffprobe cannot.
    if (!r && m_bUseFfmpegReader)
        return r;
    m_bProbed = r.IsOk();
    if (m_bProbed)
    {
        if (!m_Probe.hasVideo && m_bUseFfmpegReader && !m_pAviReader)
        {
            // Only the ffmpeg reader is refused here. With the runtime's source, ConnectInput
            // finds out from the offered types whether there is a picture.
            std::vector<std::wstring> held;
            for (const std::wstring &a : m_Probe.audioCodecs)
                held.push_back(L"audio " + a);
            for (const std::wstring &t : m_Probe.subtitleCodecs)
                held.push_back(L"subtitle " + t);
            for (const std::wstring &other : m_Probe.otherStreams)
                held.push_back(other);
            return ToolResult(kExitInput,
                              Format(L"%ls holds no video stream to run through the filter (it "
                                     L"holds %ls)",
                                     o.input.c_str(), held.empty() ? L"nothing else" : Joined(held).c_str()));
        }
        // A probe without a duration leaves the member alone, and ConnectInput may still replace
        // it with what the source pin reports.
        if (m_Probe.duration > 0)
            m_nInputDuration = static_cast<int64_t>(m_Probe.duration * 1e7);
        m_nInputFrames = m_Probe.frameCount;
    }
    return ToolResult::Ok();
}

// A codec named in the options goes before the container's default. When none is named, the
// extension must be one that FindContainer knows, because its result is dereferenced.
std::wstring CGraphRunner::VideoCodec() const
{
    const RunOptions &o = m_Options;
    return o.encode.codec.empty() ? FindContainer(o.outputExtension)->videoCodec : o.encode.codec;
}

ToolResult CGraphRunner::AddFfmpegSource()
{
    ToolResult r = m_pFfmpegReader->Open(m_Probe, m_hInterrupt);
    if (!r)
        return r.Code() == kExitInterrupted
                   ? ToolResult(kExitInterrupted, L"interrupted before the run began")
                   : r;
    // The pointer is borrowed: m_pFfmpegReader stays the owner and has to live as long as the raw
    // source that reads through it.
    m_pRawReader = m_pFfmpegReader.get();
    return AddRawSource();
}

ToolResult CGraphRunner::AddRawSource()
{
    // Before any size is computed in a size_t, which a 32-bit build would wrap.
    const RawVideoInfo &info = m_pRawReader->Info();
    // Gray frames take 8 bits a pixel, the others 24. A 1920x1080 colour frame is 1920 * 3 * 1080
    // = 6,220,800 bytes, about 5.9 MiB.
    const uint64_t frameBytes = qx::FrameSize64(info.width, info.height, info.gray ? 8 : 24);
    if (frameBytes > qx::kMaxFrameSize)
        return ToolResult(kExitInput,
                          Format(L"%ls: frames of %dx%d take %.0f MiB, more than the filter takes "
                                 L"(at most %.0f MiB a frame)",
                                 m_Options.input.c_str(), info.width, info.height,
                                 frameBytes / (1024.0 * 1024.0), qx::kMaxFrameSize / (1024.0 * 1024.0)));
    HRESULT hr = S_OK;
    m_pRawSource = new CRawFrameSource(m_pRawReader, &hr);
    m_pSourceFilter = m_pRawSource.Get();
    if (SUCCEEDED(hr))
        hr = m_pGraph->AddFilter(m_pSourceFilter, L"Raw frames");
    if (FAILED(hr))
        return ToolResult(kExitFailure, L"cannot set up the frame source: " + DescribeHResult(hr));
    return ToolResult::Ok();
}

// Plans and starts the encoder. The pins must be connected by now, since the geometry of both sink
// and tap is read; Configure adds the encoder as an observer only after this has succeeded.
ToolResult CGraphRunner::BeginEncoder()
{
    const RunOptions &o = m_Options;
    EncoderPlan plan;
    plan.pContainer = FindContainer(o.outputExtension);
    const std::wstring codec = VideoCodec();
    std::vector<std::wstring> available;
    // PrepareMedia asked for the list under the same condition, so it is waited for only where a
    // codec leaves a choice of encoders. A false from VideoEncoders is taken as an interruption.
    const bool listed = ChoosesBetweenEncoders(codec) && m_Ffmpeg.Available();
    if (listed && !m_Ffmpeg.VideoEncoders(m_hInterrupt, &available))
        return ToolResult(kExitInterrupted, L"interrupted before the run began");
    // An empty list is passed as null, just like one that was not asked for, so that it is not
    // read as ffmpeg having no encoder at all.
    plan.encoder = ResolveVideoEncoder(codec, listed && !available.empty() ? &available : nullptr);
    plan.quality = o.encode.quality.value_or(plan.encoder.defaultQuality);
    plan.extra = o.encode.extra;
    const VideoGeometry &g = m_pSink->Geometry();
    plan.gray = g.bitCount == 8;
    if (!o.input.empty() && !o.encode.noAudio)
    {
        // An input that was not probed gets one made-up entry, which keeps the list from being
        // empty and so has its sound planned for. Subtitles get no such entry: without a probe
        // none are carried.
        if (m_bProbed)
            plan.audioCodecs = m_Probe.audioCodecs;
        else
            plan.audioCodecs = {L"unknown"}; // not probed: encoded, whatever it is
    }
    if (!o.input.empty() && !o.encode.noSubtitles && m_bProbed)
        plan.subtitleCodecs = m_Probe.subtitleCodecs;
    if (!plan.audioCodecs.empty() || !plan.subtitleCodecs.empty())
        plan.carriedFrom = FullPath(o.input);
    // The readers count the frames' times from the input's start.
    if (!o.input.empty() && m_bProbed)
        plan.inputStart = m_Probe.startTime;
    if (plan.CarriesAudio() && m_bProbed)
        plan.audioDelay = AudioDelayKept(*plan.pContainer, m_Probe.audioCodecs, m_Probe.startTime);
    const bool direct = !m_Ffmpeg.Available(); // only for the stream: files were refused before
    const VideoGeometry &in = m_pTap->Geometry();
    // The built-in clip knows its own rate, while other sources give only a frame duration.
    // Configure works the rate out in the same way for an AVI.
    const AviRate rate = m_Options.Synthetic()
                             ? OutputRateOfClip(m_Options.clip.rate, InputsPerOutput(m_Settings))
                             : OutputRateOfDuration(in.avgTimePerFrame, InputsPerOutput(m_Settings));
    // A null launcher has the tool write the stream itself. A rate that was only guessed is passed
    // as 0/0, so that it is not stated as a fact.
    ToolResult r =
        m_Encoder.Begin(direct ? nullptr : &m_Ffmpeg.Launcher(), m_Ffmpeg.Ffmpeg(), plan, g,
                        rate.guessed ? 0 : rate.rate, rate.guessed ? 0 : rate.scale, m_pSink->AbortEvent());
    if (!r)
        return r;
    const EncoderPlan &used = m_Encoder.Plan();
    if (direct)
    {
        Note(L"output: a NUT stream (raw frames) on standard output, written by the tool (no ffmpeg)");
        if (!o.input.empty() && !o.encode.noAudio)
            Warn(L"the stream carries no sound: ffmpeg, which was not found, is needed to add the input's "
                 L"audio");
        return ToolResult::Ok();
    }
    const std::wstring pixelFormat = ChosenPixelFormat(used);
    Note(Format(L"output: %ls, %ls%ls%ls by %ls",
                o.OutputOnStdout() ? L"NUT stream on standard output" : o.output.c_str(),
                o.OutputOnStdout() && used.encoder.name == L"rawvideo" ? L"raw frames"
                                                                       : used.encoder.name.c_str(),
                pixelFormat.empty() ? L"" : L" ", pixelFormat.c_str(), m_Ffmpeg.Describe().c_str()));
    if (pixelFormat == L"yuv444p")
        Warn(Format(
            L"the frame size %dx%d is odd: %ls gets full chroma (4:4:4), which some players cannot play",
            g.width, g.Rows(), used.encoder.name.c_str()));
    return ToolResult::Ok();
}

// Compares the frames accounted for with the input's own count and with the gaps in its frame
// times, warns, and returns the number missing. With 300 expected, 299 accounted for count as
// complete, while 298 give 2 missing.
uint64_t CGraphRunner::MissingFromInput(uint64_t accounted)
{
    // The input's own count: its index, else, for a stream of one rate, its
    // video's duration at that rate (the whole input's duration only when it
    // holds nothing but the video).
    const MediaProbe &p = m_Probe;
    uint64_t expected = p.frameCount;
    const bool videoOnly = p.audioCodecs.empty() && p.subtitleCodecs.empty() && p.otherStreams.empty();
    // Numerator and denominator are chosen by the same test, so that the two rates are never
    // mixed.
    const uint32_t num = p.nominalNum ? p.nominalNum : p.rateNum,
                   den = p.nominalNum ? p.nominalDen : p.rateDen;
    // 10 s at 30000/1001 is 299.7 frames, rounded to 300. A duration that may belong to a longer
    // sound track is not used; expected then stays 0 and the gaps alone decide.
    if (!expected && m_Gaps.Regular() && p.duration > 0 && (p.durationOfVideo || videoOnly))
        expected = static_cast<uint64_t>(std::llround(p.duration * num / den));
    // A frame either way is rounding of the times, not a loss.
    const uint64_t shortOf = expected > accounted + 1 ? expected - accounted : 0;
    // Both measures can see the same lost frames, so the larger is taken and not the sum: 10 short
    // by the count and 4 in gaps make 10.
    const uint64_t inGaps = m_Gaps.Missing();
    const uint64_t missing = shortOf > inGaps ? shortOf : inGaps;
    if (!missing)
        return 0;
    const std::wstring against =
        shortOf >= inGaps ? Format(L"it holds %llu, %llu came", static_cast<unsigned long long>(expected),
                                   static_cast<unsigned long long>(accounted))
                          : std::wstring(L"its frame times leave gaps for them");
    Warn(Format(L"%llu frames of %ls are missing: %ls; ffmpeg skipped a damaged part of the file",
                static_cast<unsigned long long>(missing), m_Options.input.c_str(), against.c_str()));
    return missing;
}

// Fills in what the summary says about the media once the stream has ended. framesIn, framesOut
// and restarts must already be set, since the counts are worked out from them. After an early stop
// losses are not judged, as frames never asked for would look missing; undecodable, dropped and
// missing are then not set here, which is not the same as 0.
void CGraphRunner::ReportMedia(RunSummary *pSummary, bool bStoppedEarly)
{
    const RunOptions &o = m_Options;
    pSummary->timing = m_Timing.Verdict();
    if (m_bProbed && m_Probe.nominalNum)
        pSummary->timing.PreferStatedRate(static_cast<double>(m_Probe.nominalNum) / m_Probe.nominalDen);
    pSummary->summed = m_Settings.bEnable && !m_Settings.bAverage;
    if (m_Settings.bEnable && m_Settings.bPreserveFrameRate && m_Settings.nFrames >= qx::kMinFrames)
    {
        // A window of N frames is full from its Nth frame on, so N - 1 frames of each stretch go
        // by first.
        const uint64_t fill = static_cast<uint64_t>(m_Settings.nFrames - 1);
        pSummary->window = m_Settings.nFrames;
        // Each restart fills the window again.
        uint64_t full = 0, from = 0;
        // A copy, so that the closing entry added at framesIn does not show up in the summary's
        // own list.
        std::vector<qx::tool::RestartEvent> restarts = pSummary->restarts;
        restarts.push_back({pSummary->framesIn, qx::tool::RestartCause::None});
        for (const qx::tool::RestartEvent &restart : restarts)
        {
            // With N = 5, 100 input frames and a restart before frame 40, the stretches of 40 and
            // 60 frames give 36 + 56 = 92 full windows. The events must be in ascending order, as
            // the difference is unsigned.
            const uint64_t length = restart.frame - from;
            full += length > fill ? length - fill : 0;
            from = restart.frame;
        }
        pSummary->fullWindowOutputs = std::min(full, pSummary->framesOut);
    }
    if (m_bProbed && m_Probe.hasVideo)
    {
        // The graph carries 8-bit frames, and integrates whole frames.
        if (m_Probe.BitDepth() > 8)
            pSummary->deeperInput = Format(L"%d-bit (%ls)", m_Probe.BitDepth(), m_Probe.pixelFormat.c_str());
        pSummary->interlacedInput = m_Probe.Interlacing();
    }
    if (o.sequence.Any())
        pSummary->sequenceRate =
            Format(L"%.3f frames/s%ls", static_cast<double>(o.sequence.rateNum) / o.sequence.rateDen,
                   o.inputRate ? L" (--input-rate)" : L" (the default; --input-rate R sets it)");
    if ((o.outputKind == OutputKind::Encoded || o.outputKind == OutputKind::Stream) && m_Ffmpeg.Available() &&
        !(o.OutputOnStdout() && m_Encoder.Plan().encoder.name == L"rawvideo"))
        pSummary->encoder = m_Encoder.Plan().encoder.name;

    if (m_pFfmpegReader)
    {
        m_pFfmpegReader->Finish(bStoppedEarly);
        // A decoder that was stopped complains of the pipe it lost: not news.
        if (!bStoppedEarly || FAILED(m_pRawSource->ReadResult()))
            for (const std::wstring &line : m_pFfmpegReader->Errors())
                Warn(L"ffmpeg: " + line);
        const FfmpegCounts &c = m_pFfmpegReader->Counts();
        if (!bStoppedEarly && c.known)
        {
            pSummary->undecodable = c.packetsRead > c.framesDecoded ? c.packetsRead - c.framesDecoded : 0;
            uint64_t dropped = c.framesDecoded > c.framesEncoded ? c.framesDecoded - c.framesEncoded : 0;
            if (c.framesEncoded > pSummary->framesIn)
                dropped += c.framesEncoded - pSummary->framesIn;
            // Two losses are added up: frames decoded but not passed on by ffmpeg, and frames
            // passed on that did not come in. With 997 decoded, 997 encoded and 995 in, dropped is
            // 2.
            pSummary->dropped = dropped;
            if (*pSummary->undecodable)
                Warn(Format(L"ffmpeg could not decode %llu of the %llu video packets of %ls",
                            static_cast<unsigned long long>(*pSummary->undecodable),
                            static_cast<unsigned long long>(c.packetsRead), o.input.c_str()));
            if (dropped)
                Warn(Format(L"%llu decoded frames did not reach the filter",
                            static_cast<unsigned long long>(dropped)));
            // Undecodable and dropped frames have their own warnings, so they count as accounted
            // for and are not reported again: 995 + 3 + 2 = 1000.
            pSummary->missing = MissingFromInput(pSummary->framesIn + *pSummary->undecodable + dropped);
        }
    }
    else if (m_pAviReader && !bStoppedEarly)
    {
        pSummary->undecodable = 0;
        pSummary->dropped = m_pAviReader->DroppedFrames();
        if (*pSummary->dropped)
            Warn(Format(L"%ls marks %llu frames as dropped (empty chunks): they hold no picture",
                        o.input.c_str(), static_cast<unsigned long long>(*pSummary->dropped)));
        const uint64_t read = pSummary->framesIn + *pSummary->dropped;
        const uint64_t declared = m_pAviReader->DeclaredFrames();
        if (m_pAviReader->CutShort())
        {
            // At least one frame is reported even when the declared count shows no shortfall,
            // because the file is known to be cut.
            pSummary->missing = declared > read ? declared - read : 1;
            Warn(Format(L"%ls is cut short: it ends after %llu whole frames, which were read",
                        o.input.c_str(), static_cast<unsigned long long>(read)));
        }
        else if (declared > read || m_pAviReader->DamagedFrames())
        {
            // A damaged frame list ends early without looking cut; a damaged
            // file read by its index has frames that are not where it says.
            const uint64_t missing =
                std::max(declared > read ? declared - read : 0, m_pAviReader->DamagedFrames());
            pSummary->missing = missing;
            // The declared figure is raised where needed so that the numbers in the message add
            // up: 100 declared, 90 read and 12 damaged are told as 102 declared, 90 given, 12
            // missing.
            Warn(
                Format(L"%ls declares %llu frames, and its %ls gave %llu, %llu missing (the file is damaged)",
                       o.input.c_str(), static_cast<unsigned long long>(std::max(declared, read + missing)),
                       m_pAviReader->Indexed() ? L"index" : L"frame list",
                       static_cast<unsigned long long>(read), static_cast<unsigned long long>(missing)));
        }
        if (m_pAviReader->DataAfterList())
            Warn(Format(L"%ls: its frame list ends before data that is neither its index nor padding (the "
                        L"list's size may be damaged): frames there, if any, were not read",
                        o.input.c_str()));
        uint32_t statedRate = 0, statedScale = 0;
        if (m_pAviReader->RateReplaced(&statedRate, &statedScale))
            Warn(Format(L"%ls states %u/%u frames/s, faster than any time stamp can tell apart; its frames "
                        L"were timed at 25 frames/s",
                        o.input.c_str(), statedRate, statedScale));
    }
    else if (!o.input.empty() && !bStoppedEarly)
    {
        // The runtime's source: what the input holds against what arrived.
        uint64_t expected = m_nInputFrames;
        // Without a frame count the number is estimated: a duration of 100,000,000 units at
        // 400,000 a frame makes 250. If that fails too, missing stays unset.
        const VideoGeometry &in = m_pTap->Geometry();
        if (!expected && m_nInputDuration > 0 && in.avgTimePerFrame > 0)
            expected = static_cast<uint64_t>(
                std::llround(static_cast<double>(m_nInputDuration) / in.avgTimePerFrame));
        if (expected)
        {
            pSummary->missing = expected > pSummary->framesIn ? expected - pSummary->framesIn : 0;
            if (*pSummary->missing)
                Warn(Format(
                    L"%llu of the %llu frames of %ls did not arrive: the runtime's source could not decode "
                    L"or dropped them%ls",
                    static_cast<unsigned long long>(*pSummary->missing),
                    static_cast<unsigned long long>(expected), o.input.c_str(),
                    m_Ffmpeg.Available() ? L" (the ffmpeg reader may read them: --reader ffmpeg)" : L""));
        }
    }

    const TimingVerdict &t = pSummary->timing;
    if (o.outputKind == OutputKind::Avi && t.known && !t.constant)
    {
        // An AVI has one rate: the frames play evenly over the input's span.
        const int32_t perOutput = InputsPerOutput(m_Settings);
        const AviRate rate =
            OutputRateOfDuration(static_cast<int64_t>(std::llround(1e7 / t.averageRate)), perOutput);
        // Replaces the rate the AVI was begun with, since only after the frames have come through
        // is it known whether their times vary.
        m_Avi.SetFrameRate(rate.rate, rate.scale);
        Warn(Format(
            L"the input's frame times vary (%.2f to %.2f frames/s); an AVI holds one frame rate, so %ls "
            L"plays them evenly at %.3f frames/s: write .mkv or .mp4 to keep the times",
            t.minRate, t.maxRate, o.output.c_str(), static_cast<double>(rate.rate) / rate.scale));
    }

    if (o.outputKind == OutputKind::Avi && m_Avi.FrameRate() > 0)
        pSummary->writtenRate = Format(L"%.3f frames/s", m_Avi.FrameRate());

    // An input that was not probed counts as having no sound here, so for an AVI nothing is said
    // about it.
    const bool hasAudio = m_bProbed && !m_Probe.audioCodecs.empty();
    if (o.outputKind == OutputKind::Avi && hasAudio)
    {
        pSummary->audio = L"left out (an AVI of the tool's holds video only)";
        Warn(L"the input's audio (" + Joined(m_Probe.audioCodecs) + L") is not in " + o.output +
             L": write .mkv or .mp4 to keep it");
    }
    else if ((o.outputKind == OutputKind::Encoded || o.outputKind == OutputKind::Stream) && !o.input.empty())
    {
        // The order matters: the user's own choice is named before a lack of ffmpeg, and the input
        // is said to have no sound only when it was probed.
        if (o.encode.noAudio)
            pSummary->audio = L"left out (--no-audio)";
        else if (!m_Ffmpeg.Available())
            pSummary->audio = L"left out (no ffmpeg)";
        else if (m_bProbed && m_Probe.audioCodecs.empty())
            pSummary->audio = L"none in the input";
        else if (m_bProbed)
            pSummary->audio = DescribeAudio(m_Encoder.Plan());
        else
            pSummary->audio = L"encoded (the input was not probed)";
    }
    ReportOtherStreams(pSummary);
}

void CGraphRunner::ReportOtherStreams(RunSummary *pSummary)
{
    const RunOptions &o = m_Options;
    if (!m_bProbed || o.input.empty())
        return;
    // A stream written without ffmpeg does not count as encoded, so its subtitles are told as left
    // out.
    const bool encoded =
        (o.outputKind == OutputKind::Encoded || o.outputKind == OutputKind::Stream) && m_Ffmpeg.Available();
    if (!m_Probe.subtitleCodecs.empty() && o.outputKind != OutputKind::None)
    {
        if (o.encode.noSubtitles)
            pSummary->subtitles = L"left out (--no-subtitles)";
        else if (encoded)
            pSummary->subtitles = DescribeSubtitles(m_Encoder.Plan());
        else
            pSummary->subtitles = L"left out (" + Joined(m_Probe.subtitleCodecs) + L": " +
                                  (o.outputKind == OutputKind::Avi ? L"an AVI of the tool's holds video only"
                                                                   : L"no ffmpeg to write them") +
                                  L")";
        // The warning hangs on the words "left out (", so rewording them above would silence it.
        // Subtitles left out by option are not warned about.
        if (pSummary->subtitles.find(L"left out (") != std::wstring::npos && !o.encode.noSubtitles)
            Warn(L"subtitles of " + o.input + L" not in the output: " + pSummary->subtitles);
    }
    // Attachments, data and further video streams have no place in the output.
    if (!m_Probe.otherStreams.empty() && o.outputKind != OutputKind::None)
        pSummary->leftOut = Joined(m_Probe.otherStreams);
}
