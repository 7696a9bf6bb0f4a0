// The progress line on stderr while a run lasts longer than about a second,
// and the one-line summary at its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ClipMeter.h"
#include "RestartRule.h"
#include "TimingMeter.h"

struct RunSummary
{
    uint64_t framesIn = 0;
    uint64_t framesOut = 0;
    double seconds = 0;
    std::optional<double> psnrInput; // the built-in clip only
    std::optional<double> psnrOutput;
    TimingVerdict timing; // of the input
    // Frames the source could not decode and frames it dropped (ffmpeg
    // reader), or frames the input holds that never arrived (runtime's source).
    std::optional<uint64_t> undecodable;
    std::optional<uint64_t> dropped;
    std::optional<uint64_t> missing;
    bool summed = false;  // frames added at full weight without averaging
    std::wstring audio;   // what became of the input's audio, when there was any to speak of
    std::wstring encoder; // the video encoder ffmpeg used, when it encoded
    // Sliding window: the outputs made from a full window of `window` frames
    // (the first window - 1 pass through unchanged while it fills).
    std::optional<uint64_t> fullWindowOutputs;
    int32_t window = 0;
    // What the input has that the filter's 8-bit frames do not keep: more
    // bits per sample ("10-bit (yuv420p10le)"), fields ("top field first").
    std::wstring deeperInput;
    std::wstring interlacedInput;
    // What became of the input's subtitles, when it had some.
    std::wstring subtitles;
    // The input's other streams, which no output takes ("data, attachment").
    std::wstring leftOut;
    // The one rate an AVI output states ("19.779 frames/s").
    std::wstring writtenRate;
    // An image sequence's rate ("25.000 frames/s (the default ...)").
    std::wstring sequenceRate;
    // Output bytes at 255, and at 0 where removing frames from a sliding
    // window can clamp there.
    std::optional<ClipTotals> clipping;
    bool clipAtZero = false;
    // The window's restarts; listed when restarts were asked for or made.
    std::vector<qx::tool::RestartEvent> restarts;
    bool restartsWatched = false;
};

class CProgress
{
  public:
    // totalFrames: input frames expected (0: not known); duration: of the
    // input in 100 ns units (0: not known).
    CProgress(bool enabled, uint64_t totalFrames, int64_t duration);

    // framesIn/Out so far, the start time of the last input frame (-1: none yet).
    void Update(double elapsed, uint64_t framesIn, uint64_t framesOut, int64_t lastInputTime);
    // The clipped share (at 255) of the last output frame and of the run, in percent.
    void SetClipped(double frameShare, double runShare)
    {
        m_clipFrame = frameShare;
        m_clipRun = runShare;
        m_bClipKnown = true;
    }
    // Clears the line, if one was drawn.
    void Done();

  private:
    bool m_bEnabled;
    bool m_bInteractive;
    uint64_t m_nTotalFrames;
    int64_t m_nDuration;
    double m_nextLine = 1.0; // seconds
    size_t m_cchLast = 0;
    bool m_bClipKnown = false;
    double m_clipFrame = 0, m_clipRun = 0;
};

// "frames in 100, frames out 25, 0.84 s, 119.0 frames/s", then what was lost,
// the input's timing, the sound and the PSNR figures, as far as they are known.
std::wstring FormatSummary(const RunSummary &summary);
// "1:05" or "12 s".
std::wstring FormatDuration(double seconds);
