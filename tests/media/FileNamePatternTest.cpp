// Which names a snapshot pattern can give over a run: against one name (the
// input, the output) and against another pattern.
#include <gtest/gtest.h>

#include "FileNamePattern.h"

namespace
{

// The cases expect Every(2) to hold 4 but not 3, and Every(1, 4) to end at 3. A limit of 0 means
// no end, so Every(1) must still accept 18446744073709551615.
PatternNumbers Every(uint64_t every, uint64_t limit = 0)
{
    PatternNumbers n;
    n.every = every;
    n.limit = limit;
    return n;
}

// Leaves every and limit at their defaults; only the given numbers may then count.
PatternNumbers Listed(std::vector<uint64_t> listed)
{
    PatternNumbers n;
    n.listed = std::move(listed);
    return n;
}

struct ProducesCase
{
    const wchar_t *pattern;
    const wchar_t *name;
    PatternNumbers numbers;
    bool produces;
};

TEST(FileNamePattern, ProducesNamesOfTheRunsNumbersOnly)
{
    // The width in %03d is a minimum, so 1234 fits while 4 needs its zeros, and %% stands for one
    // percent sign. A number too large for 64 bits must be rejected, not wrapped to a smaller one.
    // A pattern without a number field gives its one name whatever the numbers are.
    const ProducesCase cases[] = {
        {L"s%03d.mp4", L"s004.mp4", Every(2), true},
        {L"s%03d.mp4", L"s003.mp4", Every(2), false},
        {L"s%03d.mp4", L"s004.mp4", Every(1, 4), false}, // frames 0..3 only
        {L"s%03d.mp4", L"s4.mp4", Every(1), false},      // padded to three digits
        {L"s%03d.mp4", L"s1234.mp4", Every(1), true},
        {L"s%03d.mp4", L"s0123.mp4", Every(1), false}, // a longer number has no leading zero
        {L"s%d.mp4", L"s0.mp4", Every(1), true},
        {L"s%d.mp4", L"s00.mp4", Every(1), false},
        {L"s%d.mp4", L"s.mp4", Every(1), false},
        {L"s%d.mp4", L"s-1.mp4", Every(1), false},
        {L"s%d.mp4", L"s99999999999999999999.mp4", Every(1), false}, // beyond 64 bits
        {L"s%d.mp4", L"s18446744073709551615.mp4", Every(1), true},
        {L"s%d.mp4", L"s7.mp4", Listed({3, 7}), true},
        {L"s%d.mp4", L"s5.mp4", Listed({3, 7}), false},
        {L"100%%-%d.png", L"100%-5.png", Every(1), true},
        {L"x.png", L"x.png", Listed({4}), true},
        {L"x.png", L"y.png", Listed({4}), false},
    };
    for (const ProducesCase &c : cases)
        EXPECT_EQ(CFileNamePattern::Produces(CFileNamePattern::Split(c.pattern), c.name, c.numbers),
                  c.produces)
            << "pattern " << testing::PrintToString(std::wstring(c.pattern)) << ", name "
            << testing::PrintToString(std::wstring(c.name));
}

struct ShareCase
{
    const wchar_t *a;
    const wchar_t *b;
    PatternNumbers numbers;
    bool share;
};

TEST(FileNamePattern, TwoPatternsShareANameWhenSomeNumbersMeet)
{
    // Each pattern may use a different number of the same run to reach the shared name. Every(1,
    // 13) holds 0 to 12, so a10.png comes from 10 in a%d and from 0 in a1%d; Every(1, 10) lacks
    // the 10. Below 100, a%03d writes three digits and a%d at most two, so they cannot meet.
    const ShareCase cases[] = {
        {L"x.png", L"x.png", Listed({1}), true},
        {L"x.png", L"y.png", Listed({1}), false},
        {L"a%d.png", L"a%d.png", Every(5), true},
        {L"a%d.png", L"b%d.png", Every(1), false},
        {L"a%d.png", L"a1%d.png", Every(1), true},     // a12 is 12 for one and 2 for the other
        {L"a%d.png", L"a1%d.png", Listed({5}), false}, // a5 against a15
        {L"a%d.png", L"a1%d.png", Listed({2, 12}), true},
        {L"a%d.png", L"a1%d.png", Every(1, 10), false}, // a0..a9 against a10..a19
        {L"a%d.png", L"a1%d.png", Every(1, 13), true},
        {L"a%03d.png", L"a%d.png", Every(1), true}, // from 100 on both give the same
        {L"a%03d.png", L"a%d.png", Every(1, 100), false},
        {L"a%d-in.png", L"a%d.png", Every(1), false}, // "-in" is no digit
        {L"%d.png", L"1%d.png", Every(1), true},
        {L"in-%d.png", L"out-%d.png", Every(1), false},
        {L"a%d.png", L"a5.png", Every(5), true},
        {L"a%d.png", L"a5.png", Every(2), false},
        {L"a%02d.png", L"a%02d.png", Every(1, 200000000), true},
    };
    for (const ShareCase &c : cases)
    {
        const PatternParts a = CFileNamePattern::Split(c.a), b = CFileNamePattern::Split(c.b);
        EXPECT_EQ(CFileNamePattern::MayShareName(a, b, c.numbers), c.share)
            << testing::PrintToString(std::wstring(c.a)) << " and "
            << testing::PrintToString(std::wstring(c.b));
        // Sharing a name is symmetric, so swapping the patterns must not change the answer.
        EXPECT_EQ(CFileNamePattern::MayShareName(b, a, c.numbers), c.share)
            << testing::PrintToString(std::wstring(c.b)) << " and "
            << testing::PrintToString(std::wstring(c.a));
    }
}

// Endless runs are compared by the patterns' shapes: a name that both can
// give is found whatever the field widths and fixed digits.
TEST(FileNamePattern, EndlessRunsAgreeWithTheNamesTheyWouldWrite)
{
    // Fixed digits can stand in for digits of the number: a11.png is 1 in both a1%d and a%d1. a0%d
    // never meets a%d, which writes no leading zero, but meets a%03d at a010.png.
    const wchar_t *patterns[] = {L"a%d.png",    L"a1%d.png", L"a%03d.png",
                                 L"a1%02d.png", L"a%d1.png", L"a0%d.png"};
    for (const wchar_t *pa : patterns)
        for (const wchar_t *pb : patterns)
        {
            const PatternParts a = CFileNamePattern::Split(pa), b = CFileNamePattern::Split(pb);
            // The expected answer comes from trial: a's numbers are written out one by one, and
            // Produces tells whether some number of b fits, so b needs no loop. No match below
            // 100000 counts as never, which is enough for these short fields; wider ones would
            // need a higher bound.
            bool found = false;
            for (uint64_t n = 0; n < 100000 && !found; ++n)
                found = CFileNamePattern::Produces(b, CFileNamePattern::Expand(a, n), Every(1));
            EXPECT_EQ(CFileNamePattern::MayShareName(a, b, Every(1)), found)
                << testing::PrintToString(std::wstring(pa)) << " and "
                << testing::PrintToString(std::wstring(pb));
        }
}

} // namespace
