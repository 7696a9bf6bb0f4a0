// When the integration window starts again: the rule, frame by frame, over
// what the host knows of each input frame before it reaches the filter.
// A restart makes the next integrated frame a sum of frames after the event
// only, so that no output mixes two scenes or two stretches of time.
// Portable: the facts come from the host's tap, the restart itself is done
// by the host through the filter's control interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::tool
{

// The default cut threshold, in levels of mean absolute difference between
// consecutive frames. Measured (README, "Restarts"): two frames of one scene
// differ by 1.13 times the noise's standard deviation plus their motion (the
// built-in clip: 11.3 levels at sigma 10, 22.6 at sigma 20; moving test
// patterns 2 to 9 without noise), while cuts between unrelated scenes gave
// 57 to 80. 32 keeps clear of noise up to sigma 25 with some motion on top.
constexpr double kDefaultCutThreshold = 32.0;

enum class RestartCause
{
    None,
    Request,       // asked for by the user (a key of the preview)
    Flush,         // the stream was flushed (a seek)
    Discontinuity, // the source marked a break before the frame (frames it lost, say)
    Gap,           // its time stamp jumps by more than two frame durations, or goes back
    Cut,           // its picture differs abruptly from the frame before it
};

// "cut", "time gap", ... as the summary says them.
const wchar_t *DescribeCause(RestartCause cause);

// What the host knows of one input frame when it arrives.
struct FrameFacts
{
    uint64_t index = 0; // input frames before this one
    bool hasTime = false;
    int64_t start = 0; // 100 ns units
    bool discontinuity = false;
    bool afterFlush = false;
    bool requested = false;
    // Mean absolute difference to the frame before, in gray levels; negative
    // when not measured (the first frame, or detection of cuts is off).
    double difference = -1;
};

struct RestartEvent
{
    uint64_t frame = 0; // the first input frame of the new window
    RestartCause cause = RestartCause::None;
};

class CRestartRule
{
  public:
    // Above this mean absolute difference a frame starts a new scene; 0
    // turns the detection of cuts off.
    void SetCutThreshold(double threshold) { m_threshold = threshold; }
    // The input's frame duration (100 ns units) as its type states it; 0:
    // learnt from the first interval between two time stamps.
    void SetFrameDuration(int64_t duration) { m_duration = duration; }

    // The cause for which the window restarts at this frame, or None. The
    // first frame never restarts: the window starts with it anyway.
    RestartCause Judge(const FrameFacts &facts);

  private:
    bool TimeGap(const FrameFacts &facts);

    double m_threshold = 0;
    int64_t m_duration = 0;
    bool m_bLearnt = false; // m_duration was learnt, not given
    bool m_bHaveTime = false;
    int64_t m_lastStart = 0;
    bool m_bFirst = true;
};

} // namespace qx::tool
