// When the integration window restarts: each cause on a stream of 25
// frames/s (400000 units a frame), judged frame by frame.
#include <gtest/gtest.h>

#include <vector>

#include "RestartRule.h"

namespace
{

using namespace qx::tool;

constexpr int64_t kFrame = 400000;

// One frame as the rule sees it, and the answer wanted. The flags default to false and the cause
// to None, so a row spells them out only where needed; expected comes last, which makes a row with
// a cause write all three flags first.
struct Step
{
    int64_t start;     // -1: no time stamp
    double difference; // -1: not measured
    bool discontinuity = false;
    bool flush = false;
    bool requested = false;
    RestartCause expected = RestartCause::None;
};

struct Case
{
    const char *name;
    double threshold;
    int64_t duration; // 0: learnt
    std::vector<Step> steps;
};

TEST(RestartRule, EachCauseRestartsAtItsFrameAndOnlyThere)
{
    using C = RestartCause;
    // The limits are tested from both sides: 31.9 passes under a threshold of 32 and 32.5 is a
    // cut; a step of 2 * 400000 = 800000 units passes, and one of 800001, from kFrame to 3 *
    // kFrame + 1, is a gap.
    const Case cases[] = {
        {"steady stream", 32, kFrame, {{0, -1}, {kFrame, 5}, {2 * kFrame, 31.9}, {3 * kFrame, 10}}},
        {"cut above the threshold",
         32,
         kFrame,
         {{0, -1}, {kFrame, 5}, {2 * kFrame, 32.5, false, false, false, C::Cut}, {3 * kFrame, 4}}},
        {"cuts left out", 0, kFrame, {{0, -1}, {kFrame, 200}}},
        {"the first frame never restarts", 32, kFrame, {{0, 255, true, true, true}, {kFrame, 1}}},
        {"two frame durations are no gap", 0, kFrame, {{0, -1}, {2 * kFrame, -1}, {3 * kFrame, -1}}},
        {"a gap just over two durations",
         0,
         kFrame,
         {{0, -1}, {kFrame, -1}, {3 * kFrame + 1, -1, false, false, false, C::Gap}, {4 * kFrame + 1, -1}}},
        {"time going back",
         0,
         kFrame,
         {{0, -1}, {kFrame, -1}, {kFrame / 2, -1, false, false, false, C::Gap}, {kFrame * 3 / 2, -1}}},
        {"a learnt duration",
         0,
         0,
         {{0, -1}, {kFrame, -1}, {2 * kFrame, -1}, {5 * kFrame, -1, false, false, false, C::Gap}}},
        {"frames without times",
         0,
         kFrame,
         {{0, -1}, {-1, -1}, {-1, -1}, {10 * kFrame, -1, false, false, false, C::Gap}}},
        {"discontinuity, flush and request, strongest first",
         32,
         kFrame,
         {{0, -1},
          {kFrame, 100, true, false, false, C::Discontinuity},
          {2 * kFrame, 1, true, true, false, C::Flush},
          {3 * kFrame, 1, true, true, true, C::Request},
          {4 * kFrame, 1}}},
    };
    for (const Case &c : cases)
    {
        // A new rule for each case, so that no earlier frame time or learnt duration carries over.
        CRestartRule rule;
        rule.SetCutThreshold(c.threshold);
        rule.SetFrameDuration(c.duration);
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const Step &s = c.steps[i];
            FrameFacts facts;
            facts.index = i;
            // A start of -1 becomes a frame without a time and with a start of 0; the -1 for an
            // unmeasured difference goes to the rule unchanged.
            facts.hasTime = s.start >= 0;
            facts.start = s.start < 0 ? 0 : s.start;
            facts.difference = s.difference;
            facts.discontinuity = s.discontinuity;
            facts.afterFlush = s.flush;
            facts.requested = s.requested;
            // The steps must be judged once each and in order, since an answer can depend on the
            // frames before.
            EXPECT_EQ(rule.Judge(facts), s.expected) << c.name << ", frame " << i;
        }
    }
}

} // namespace
