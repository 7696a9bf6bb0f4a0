/*
 * Writes the progress line while a run goes on and the summary at its end. Update limits its own
 * rate and, on a terminal, draws over its last line; Done wipes that line, so it belongs before
 * other text on the terminal. FormatSummary is separate: it builds one string from a RunSummary,
 * adding a part only where the run has something to say.
 */
#include "Progress.h"

#include <algorithm>
#include <cmath>

#include "TextOut.h"

namespace
{

std::wstring Decibels(double db)
{
    // Two equal pictures have no error and so an infinite PSNR; it gets a fixed spelling here.
    if (std::isinf(db))
        return L"inf dB";
    return Format(L"%.2f dB", db);
}

} // namespace

std::wstring FormatDuration(double seconds)
{
    // NaN passes the first test, as it compares false with everything, and is caught by the
    // second. Both must come before the conversion to an integer.
    if (seconds < 0 || !std::isfinite(seconds))
        return L"?";
    // Rounded before the form is chosen, so 59.6 gives "1:00" and not "60 s"; 3725 gives
    // "1:02:05".
    const unsigned long total = static_cast<unsigned long>(seconds + 0.5);
    if (total < 60)
        return Format(L"%lu s", total);
    if (total < 3600)
        return Format(L"%lu:%02lu", total / 60, total % 60);
    return Format(L"%lu:%02lu:%02lu", total / 3600, (total / 60) % 60, total % 60);
}

CProgress::CProgress(bool enabled, uint64_t totalFrames, int64_t duration)
    : m_bEnabled(enabled)
    , m_bInteractive(IsInteractive(Stream::Err))
    , m_nTotalFrames(totalFrames)
    , m_nDuration(duration)
{
}

void CProgress::Update(double elapsed, uint64_t framesIn, uint64_t framesOut, int64_t lastInputTime)
{
    // Nothing for short runs; on a terminal the line is redrawn a few times a
    // second, into a log a line is added every few seconds.
    if (!m_bEnabled || elapsed < m_nextLine)
        return;
    m_nextLine = elapsed + (m_bInteractive ? 0.25 : 5.0);
    const double fps = elapsed > 0 ? framesIn / elapsed : 0;
    std::wstring line =
        Format(L"frames in %llu, out %llu, %.1f frames/s", static_cast<unsigned long long>(framesIn),
               static_cast<unsigned long long>(framesOut), fps);
    // Stays -1 while the length is unknown. A known frame count goes first; else the last input
    // time is set against the duration.
    double done = -1;
    if (m_nTotalFrames)
        done = static_cast<double>(framesIn) / m_nTotalFrames;
    else if (m_nDuration > 0 && lastInputTime >= 0)
        done = static_cast<double>(lastInputTime) / m_nDuration;
    if (m_bClipKnown)
        line += Format(L", clipped %.2f%% (run %.2f%%)", m_clipFrame, m_clipRun);
    // Assumes the rest runs at the pace so far: 30 s at 25% leave 30 x 0.75 / 0.25 = 90 s, shown
    // as "1:30". Zero would divide by zero, and a share above 1 means the expected length was too
    // short, so both leave this part out.
    if (done > 0 && done <= 1)
        line +=
            Format(L", %.0f%%, %ls left", done * 100, FormatDuration(elapsed * (1 - done) / done).c_str());
    if (m_bInteractive)
    {
        const size_t cch = line.size();
        // The carriage return does not erase, so a shorter line is filled up with spaces to cover
        // the end of the one before.
        if (cch < m_cchLast)
            line.append(m_cchLast - cch, L' ');
        // Keeps the length without the filling; otherwise the lines could never get shorter again.
        m_cchLast = cch;
        Write(Stream::Err, L"\r" + line);
    }
    else
        WriteLine(Stream::Err, line);
}

void CProgress::Done()
{
    // Leaves the cursor at the start of an emptied line. In a log there is nothing to wipe, as
    // lines there end for good.
    if (m_bInteractive && m_cchLast)
        Write(Stream::Err, L"\r" + std::wstring(m_cchLast, L' ') + L"\r");
    m_cchLast = 0;
}

std::wstring FormatSummary(const RunSummary &s)
{
    const double fps = s.seconds > 0 ? s.framesIn / s.seconds : 0;
    std::wstring text = Format(L"frames in %llu, frames out %llu, %.2f s, %.1f frames/s",
                               static_cast<unsigned long long>(s.framesIn),
                               static_cast<unsigned long long>(s.framesOut), s.seconds, fps);
    // Tests whether a count is known, not whether it is above zero: one known count brings out
    // both, the other as 0.
    if (s.undecodable || s.dropped)
        text += Format(L"; %llu undecodable, %llu dropped",
                       static_cast<unsigned long long>(s.undecodable.value_or(0)),
                       static_cast<unsigned long long>(s.dropped.value_or(0)));
    if (s.missing)
        text += Format(L"; %llu missing", static_cast<unsigned long long>(*s.missing));
    // With a window of 4 the first 3 outputs are named as passed through, since the fourth input
    // is the first to fill it.
    if (s.fullWindowOutputs)
        text += Format(L"; %llu of %llu outputs from a full window of %d (the first %d%ls passed through "
                       L"unchanged while it filled)",
                       static_cast<unsigned long long>(*s.fullWindowOutputs),
                       static_cast<unsigned long long>(s.framesOut), static_cast<int>(s.window),
                       static_cast<int>(s.window - 1), s.restarts.empty() ? L"" : L" after each restart too");
    if (!s.sequenceRate.empty())
        text += L"; input an image sequence at " + s.sequenceRate;
    if (!s.deeperInput.empty())
        text += L"; input " + s.deeperInput + L", integrated at 8 bits";
    if (!s.interlacedInput.empty())
        text += L"; input interlaced (" + s.interlacedInput + L"), its fields integrated as frames";
    // Without a counted frame there is no share to give, so the whole part is left out.
    if (s.clipping && s.clipping->frames)
    {
        const ClipTotals &c = *s.clipping;
        text +=
            Format(L"; clipped: %.3f%% of output bytes at 255 (at most %.3f%% in a frame, output frame %llu",
                   c.Share255(), c.maxShare255, static_cast<unsigned long long>(c.maxFrame));
        if (c.framesOverWarning)
            text += Format(L"; %llu frame%ls over the warning level",
                           static_cast<unsigned long long>(c.framesOverWarning),
                           c.framesOverWarning == 1 ? L"" : L"s");
        text += L")";
        // The shares rest on the counted frames only, so the text says so when some were passed
        // over.
        if (c.frames < c.framesSeen)
            text += Format(L" over %llu of the %llu output frames (the count keeps to 2%% of the run's time)",
                           static_cast<unsigned long long>(c.frames),
                           static_cast<unsigned long long>(c.framesSeen));
        if (s.clipAtZero)
            text += Format(L", %.3f%% at 0", c.Share0());
    }
    if (!s.restarts.empty())
    {
        text += Format(L"; window restarted %zu time%ls, at input frame", s.restarts.size(),
                       s.restarts.size() == 1 ? L"" : L"s");
        // The first ones name their frames; a long list would drown the line.
        constexpr size_t kListed = 10;
        for (size_t i = 0; i < std::min(s.restarts.size(), kListed); ++i)
            text += Format(L"%ls %llu (%ls)", i ? L"," : L"",
                           static_cast<unsigned long long>(s.restarts[i].frame),
                           qx::tool::DescribeCause(s.restarts[i].cause));
        // Twelve restarts name ten frames and end with "and 2 more".
        if (s.restarts.size() > kListed)
            text += Format(L" and %zu more", s.restarts.size() - kListed);
    }
    else if (s.restartsWatched)
        text += L"; window not restarted";
    if (s.timing.known && s.timing.constant)
        text += Format(L"; timing constant, %.3f frames/s", s.timing.rate);
    else if (s.timing.known)
        text += Format(L"; timing variable, %.2f to %.2f frames/s (%.2f on average)", s.timing.minRate,
                       s.timing.maxRate, s.timing.averageRate);
    if (!s.writtenRate.empty())
        text += L"; AVI written at " + s.writtenRate;
    if (!s.encoder.empty())
        text += L"; video encoded by " + s.encoder;
    if (!s.audio.empty())
        text += L"; audio " + s.audio;
    if (!s.subtitles.empty())
        text += L"; subtitles " + s.subtitles;
    if (!s.leftOut.empty())
        text += L"; left out: " + s.leftOut;
    if (s.summed)
        text += L"; frames summed at full weight (brightens; --average denoises)";
    if (s.psnrInput && s.psnrOutput)
    {
        text += L"; PSNR input " + Decibels(*s.psnrInput) + L", output " + Decibels(*s.psnrOutput);
        // The difference of two infinite values is not a number, so the gain needs both to be
        // finite: 20.00 and 26.02 give +6.02 dB.
        if (std::isfinite(*s.psnrInput) && std::isfinite(*s.psnrOutput))
            text += Format(L", gain %+.2f dB", *s.psnrOutput - *s.psnrInput);
    }
    return text;
}
