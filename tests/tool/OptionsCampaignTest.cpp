// The option parser under hostile command lines: seeded mutations of valid
// ones (options from the table, values at and past their limits, huge and
// malformed numbers, long and odd text). Every command line must end in
// options within their ranges or a usage error that says why, the same way
// each time it is parsed.
//
// QX_OPTIONS_CAMPAIGN_SEEDS sets the number of command lines (CI: 20,000;
// scripts/reliability.sh runs many more, in shards that start at
// QX_OPTIONS_CAMPAIGN_FIRST, each within the per-test watchdog).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <random>
#include <string>
#include <unordered_set>

#include "Options.h"

namespace
{

std::string Narrow(const std::wstring &text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow += c >= L' ' && c < 0x7f ? static_cast<char>(c) : '?';
    return narrow;
}

std::wstring Joined(const std::vector<std::wstring> &args)
{
    std::wstring line;
    for (const std::wstring &a : args)
        line += L'[' + a + L']';
    return line;
}

// Command lines the parser accepts, as mutation starting points. Paths are
// never opened by the parser (except --settings, whose file is missing here).
const std::vector<std::vector<std::wstring>> kValidLines = {
    {L"--null"},
    {L"-n", L"4", L"--average", L"-o", L"Z:\\work\\out.avi"},
    {L"Z:\\work\\in.mp4", L"--sliding", L"-n", L"4", L"--average", L"-o", L"Z:\\work\\clean.mp4"},
    {L"--frames", L"4", L"--factors", L"100,50,25,0", L"--null"},
    {L"--gray", L"--noise", L"30", L"--size", L"64x48", L"--rate", L"25", L"--length", L"10", L"--null"},
    {L"--png", L"Z:\\work\\g%03d.png", L"--png-every", L"10", L"--null"},
    {L"Z:\\work\\in.avi", L"-o", L"-", L"--codec", L"ffv1"},
    {L"Z:\\work\\in.avi", L"-o", L"Z:\\work\\x.mp4", L"--quality", L"18", L"--force"},
    {L"--defaults", L"-n", L"3", L"--save-settings", L"Z:\\work\\look.ini", L"--null"},
    {L"--device", L"0", L"--length", L"5", L"--null"},
};

// Values that sit on or past an edge of some option's range or syntax.
const std::vector<std::wstring> kHostileValues = {
    L"",
    L"0",
    L"1",
    L"2",
    L"10",
    L"11",
    L"-1",
    L"-0",
    L"+5",
    L"2147483647",
    L"2147483648",
    L"-2147483649",
    L"4294967296",
    L"99999999999999999999999999",
    L"1e9",
    L"1e309",
    L"nan",
    L"inf",
    L"0x10",
    L"010",
    L" 4",
    L"4 ",
    L"4x",
    L"x4",
    L"16x16",
    L"4096x4096",
    L"4097x16",
    L"0x0",
    L"-16x-16",
    L"1000/1001",
    L"30000/0",
    L"0/1",
    L"25:1",
    L"100,",
    L",100",
    L"100,,50",
    L"1,2,3,4,5,6,7,8,9,10,11",
    L"%d",
    L"%n%s%s",
    L"%0999999d.png",
    L"-",
    L"--",
    L"-o",
    L"--null",
    L"=",
    L"\\\\?\\Z:\\x.avi",
    L"Z:",
    L"NUL",
    L"CON.avi",
    std::wstring(1, L'\0'),
    std::wstring(L"4\0"
                 L"5",
                 3),
    L"\x00e9\x4e2d\xd83d\xde00",
    std::wstring(1, L'\xd800'),
    std::wstring(5000, L'9'),
    std::wstring(70000, L'a'),
};

class CommandLineMutator
{
  public:
    explicit CommandLineMutator(uint32_t seed)
        : m_random(seed)
    {
        for (const OptionRow &row : OptionTable())
        {
            if (!row.longName)
                continue;
            m_options.push_back(std::wstring(L"--") + row.longName);
            if (row.shortName)
                m_options.push_back(std::wstring(L"-") + row.shortName);
        }
    }

    std::vector<std::wstring> Next()
    {
        std::vector<std::wstring> args = kValidLines[Pick(kValidLines.size())];
        const size_t steps = 1 + Pick(4);
        for (size_t i = 0; i < steps; ++i)
            Mutate(args);
        return args;
    }

  private:
    size_t Pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(m_random); }

    std::wstring Value() { return kHostileValues[Pick(kHostileValues.size())]; }

    void Mutate(std::vector<std::wstring> &args)
    {
        const size_t at = args.empty() ? 0 : Pick(args.size());
        switch (Pick(8))
        {
        case 0: // an option of the table, with a hostile value after it
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(at),
                        {m_options[Pick(m_options.size())], Value()});
            break;
        case 1: // a value replaced
            if (!args.empty())
                args[at] = Value();
            break;
        case 2: // an argument dropped (an option loses its value)
            if (!args.empty())
                args.erase(args.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        case 3: // an argument repeated
            if (!args.empty())
                args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), args[at]);
            break;
        case 4: // --name=value
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(at),
                        m_options[Pick(m_options.size())] + L"=" + Value());
            break;
        case 5: // an option alone at the end
            args.push_back(m_options[Pick(m_options.size())]);
            break;
        case 6: // an argument cut short
            if (!args.empty() && !args[at].empty())
                args[at].resize(Pick(args[at].size()));
            break;
        default: // a character changed
            if (!args.empty() && !args[at].empty())
                args[at][Pick(args[at].size())] = static_cast<wchar_t>(Pick(0x80));
            break;
        }
    }

    std::mt19937 m_random;
    std::vector<std::wstring> m_options;
};

// What an accepted command line must hold, whatever it was made from.
void ExpectWithinRanges(const RunOptions &o, const std::string &line)
{
    if (o.filter.frames)
    {
        EXPECT_TRUE(*o.filter.frames >= 2 && *o.filter.frames <= 10) << line;
    }
    EXPECT_LE(o.filter.factors.size(), 10u) << line;
    for (int32_t f : o.filter.factors)
        EXPECT_TRUE(f >= 0 && f <= 100) << line;
    EXPECT_TRUE(o.clip.width >= 16 && o.clip.width <= 4096 && o.clip.height >= 16 && o.clip.height <= 4096)
        << line;
    EXPECT_LE(o.clip.noiseTenths, 1000u) << line;
    if (o.encode.quality)
    {
        EXPECT_LE(*o.encode.quality, 51u) << line;
    }
    const bool writes =
        o.outputKind != OutputKind::None || o.nullOutput || o.preview || o.snapshots.Enabled() || o.FileSet();
    EXPECT_TRUE(writes || o.help || o.listDevices || o.filter.editDefaults ||
                !o.filter.saveSettings.empty() || !o.makeDark.empty())
        << "accepted with nothing to do: " << line;
}

} // namespace

TEST(OptionsCampaign, HostileCommandLinesEndInOptionsOrAReason)
{
    const char *configured = std::getenv("QX_OPTIONS_CAMPAIGN_SEEDS");
    const unsigned long seeds = configured ? std::strtoul(configured, nullptr, 10) : 20000;
    const char *from = std::getenv("QX_OPTIONS_CAMPAIGN_FIRST");
    const unsigned long first = from ? std::strtoul(from, nullptr, 10) : 1;
    std::unordered_set<std::wstring> distinct;
    size_t accepted = 0;
    for (unsigned long seed = first; seed < first + seeds; ++seed)
    {
        CommandLineMutator mutator(static_cast<uint32_t>(seed));
        const std::vector<std::wstring> args = mutator.Next();
        const std::string line = "seed " + std::to_string(seed) + ": " + Narrow(Joined(args)).substr(0, 300);
        distinct.insert(Joined(args));

        RunOptions first;
        const ToolResult r = ParseOptions(args, &first);
        RunOptions second;
        const ToolResult again = ParseOptions(args, &second);
        ASSERT_EQ(r.Code(), again.Code()) << line;
        ASSERT_EQ(r.Message(), again.Message()) << line;
        if (r.IsOk())
        {
            ++accepted;
            ExpectWithinRanges(first, line);
            continue;
        }
        // A refusal is a usage error (the one file it may read is --settings'),
        // with a reason.
        EXPECT_TRUE(r.Code() == kExitUsage || r.Code() == kExitInput) << r.Code() << " " << line;
        EXPECT_FALSE(r.Message().empty()) << line;
        if (HasFailure())
            return;
    }
    std::printf("[ campaign ] seeds %lu..%lu: %zu distinct command lines, %zu accepted\n", first,
                first + seeds - 1, distinct.size(), accepted);
    // The mutations must reach both ends, or the campaign tests nothing.
    EXPECT_GT(accepted, seeds / 50);
    EXPECT_LT(accepted, seeds - seeds / 50);
}
