// The command line, in-process: what the option parser refuses and why, and
// --help against the option table it is made from.
#include <gtest/gtest.h>

#include <cwctype>
#include <set>
#include <sstream>

#include "CaptureFormats.h"
#include "Options.h"

namespace
{

std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

std::wstring Trim(const std::wstring &text)
{
    const size_t first = text.find_first_not_of(L' ');
    return first == std::wstring::npos ? std::wstring()
                                       : text.substr(first, text.find_last_not_of(L' ') + 1 - first);
}

std::vector<std::wstring> Lines(const std::wstring &text)
{
    std::vector<std::wstring> lines;
    std::wistringstream in(text);
    for (std::wstring line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct UsageCase
{
    const char *name;
    std::vector<std::wstring> args;
    const wchar_t *words; // what the message must hold
};

// Paths as the Linux wrapper passes them; none of them is opened here.
const UsageCase kUsageCases[] = {
    {"frames out of range", {L"--frames", L"11", L"--null"}, L"from 2 to 10"},
    {"factor out of range", {L"--factors", L"100,150", L"--null"}, L"from 0 to 100"},
    {"too many factors", {L"--factors", L"1,2,3,4,5,6,7,8,9,10,11", L"--null"}, L"at most 10"},
    {"clip too small", {L"--size", L"8x8", L"--null"}, L"from 16 to 4096"},
    {"rate out of range", {L"--rate", L"0", L"--null"}, L"from 1 to 1000"},
    {"noise out of range", {L"--noise", L"101", L"--null"}, L"from 0 to 100"},
    {"nothing to write", {}, L"nothing to write"},
    {"nothing to write but the module", {L"--module", L"Z:\\build\\bin\\QXVAdd.dll"}, L"nothing to write"},
    {"clip option with a file", {L"Z:\\work\\small.avi", L"--gray", L"--null"}, L"only when no input file"},
    {"pattern without a number", {L"--png", L"Z:\\work\\a.png", L"--null"}, L"needs a number field"},
    {"editing the stored settings runs nothing", {L"--edit-defaults", L"--null"}, L"runs nothing"},
    {"preview or nothing", {L"--preview", L"--null"}, L"exclude each other"},
    {"unknown output type", {L"-o", L"Z:\\work\\x.mp5"}, L"the output's type comes from its name"},
    {"no output type", {L"-o", L"Z:\\dev\\stdout"}, L"- for a stream on standard output"},
    {"encoder options with an AVI",
     {L"-o", L"Z:\\work\\x.avi", L"--codec", L"h264"},
     L"go with an output that ffmpeg encodes"},
    {"quality out of range", {L"-o", L"Z:\\work\\x.mp4", L"--quality", L"52"}, L"0 (best) to 51"},
    {"unknown reader",
     {L"Z:\\work\\small.avi", L"--reader", L"vlc", L"-o", L"Z:\\work\\x.avi"},
     L"directshow or ffmpeg"},
    {"device and a file", {L"--device", L"0", L"Z:\\work\\x.avi", L"--null"}, L"one input at a time"},
    {"a clip option with a device",
     {L"--device", L"0", L"--gray", L"--null"},
     L"only when no input file or device"},
    {"listing runs nothing", {L"--list-devices", L"--null"}, L"only lists"},
    {"formats without the list", {L"--formats"}, L"goes with --list-devices"},
    {"device format without a device", {L"--device-format", L"320x240", L"--null"}, L"goes with --device"},
    {"device pages without a device", {L"--device-settings", L"--preview"}, L"goes with --device"},
    {"snapshot folder without a preview", {L"--snapshots", L"Z:\\work", L"--null"}, L"goes with --preview"},
};

// --device-format as written: what each form chooses, and what is refused.
TEST(Options, DeviceFormatIsReadWhole)
{
    struct Case
    {
        const wchar_t *text;
        bool ok;
        long width, height;
        double rate;
        const wchar_t *subtype;
    };
    const Case kCases[] = {
        {L"320x240", true, 320, 240, 0, L""},
        {L"320x240@15", true, 320, 240, 15, L""},
        {L"160x120@29.97:RGB24", true, 160, 120, 29.97, L"RGB24"},
        {L"160x120:yuy2", true, 160, 120, 0, L"yuy2"},
        {L"160x", false, 0, 0, 0, L""},
        {L"x120", false, 0, 0, 0, L""},
        {L"160x120@", false, 0, 0, 0, L""},
        {L"160x120@0", false, 0, 0, 0, L""},
        {L"160x120@fast", false, 0, 0, 0, L""},
        {L"160x120:", false, 0, 0, 0, L""},
        {L"160x120:RGB 24", false, 0, 0, 0, L""},
        {L"160x120x3", false, 0, 0, 0, L""},
        {L"0x120", false, 0, 0, 0, L""},
        {L"1234567x2", false, 0, 0, 0, L""},
    };
    for (const Case &c : kCases)
    {
        DeviceFormatChoice choice;
        ASSERT_EQ(ParseDeviceFormat(c.text, &choice), c.ok) << Narrow(c.text);
        if (!c.ok)
            continue;
        EXPECT_EQ(choice.width, c.width) << Narrow(c.text);
        EXPECT_EQ(choice.height, c.height) << Narrow(c.text);
        EXPECT_DOUBLE_EQ(choice.rate, c.rate) << Narrow(c.text);
        EXPECT_EQ(choice.subtype, c.subtype) << Narrow(c.text);
    }
}

TEST(Options, RefusedCommandLinesSayWhy)
{
    for (const UsageCase &c : kUsageCases)
    {
        RunOptions options;
        const ToolResult r = ParseOptions(c.args, &options);
        EXPECT_EQ(r.Code(), kExitUsage) << c.name;
        EXPECT_NE(r.Message().find(c.words), std::wstring::npos)
            << c.name << ": the message is \"" << Narrow(r.Message()) << "\"";
    }
}

// Each row of the table that --help lists: its usage starts a line, its help
// follows line by line, and the rows come in table order under their groups.
TEST(Options, HelpListsTheTableInOrder)
{
    const std::vector<std::wstring> lines = Lines(HelpText());
    size_t at = 0;
    size_t usageLine = 0;
    for (const OptionRow &row : OptionTable())
    {
        if (!row.help)
            continue;
        std::wstring usage = row.shortName ? std::wstring(L"-") + row.shortName : std::wstring();
        if (row.longName)
            usage += (usage.empty() ? L"--" : L", --") + std::wstring(row.longName);
        if (row.valueName)
            usage += std::wstring(L" ") + row.valueName;
        const std::string name = Narrow(usage);
        if (!*row.help)
        {
            // Told together with the row before: "--off, --on".
            EXPECT_NE(lines[usageLine].find(L", " + usage + L" "), std::wstring::npos) << name;
            continue;
        }
        auto startsLine = [&](const std::wstring &line) {
            const std::wstring text = Trim(line);
            return text.compare(0, usage.size(), usage) == 0 &&
                   (text.size() == usage.size() || text[usage.size()] == L' ' || text[usage.size()] == L',');
        };
        usageLine = at;
        while (usageLine < lines.size() && !startsLine(lines[usageLine]))
            ++usageLine;
        ASSERT_LT(usageLine, lines.size()) << name << " is not listed after the row before it";
        // The first help line is beside the usage or under it.
        std::wstring rest = Trim(lines[usageLine]).substr(usage.size());
        if (rest.rfind(L", ", 0) == 0) // the rows told together with this one
            rest = rest.substr(rest.find(L' ', 2));
        size_t next = usageLine + 1;
        if (Trim(rest).empty())
        {
            ASSERT_LT(next, lines.size()) << name;
            rest = lines[next++];
        }
        std::wistringstream help(row.help);
        std::wstring expected;
        std::getline(help, expected);
        EXPECT_EQ(Narrow(Trim(rest)), Narrow(Trim(expected))) << name;
        while (std::getline(help, expected))
        {
            ASSERT_LT(next, lines.size()) << name;
            EXPECT_EQ(Narrow(Trim(lines[next++])), Narrow(Trim(expected))) << name;
        }
        at = next;
    }
}

// Only the wrapper's own option is left out of --help.
TEST(Options, HelpLeavesOutOnlyTheWrappersOption)
{
    std::set<std::wstring> unlisted;
    for (const OptionRow &row : OptionTable())
        if (!row.help)
            unlisted.insert(row.longName);
    EXPECT_EQ(unlisted, std::set<std::wstring>{L"process-broker"});
    EXPECT_EQ(HelpText().find(L"--process-broker"), std::wstring::npos);
}

// The prose and the examples name only options that exist.
TEST(Options, HelpMentionsOnlyRealOptions)
{
    std::set<std::wstring> names;
    for (const OptionRow &row : OptionTable())
        if (row.longName)
            names.insert(row.longName);
    const std::wstring text = HelpText();
    for (size_t at = text.find(L"--"); at != std::wstring::npos; at = text.find(L"--", at + 2))
    {
        size_t end = at + 2;
        while (end < text.size() && (iswalnum(text[end]) || text[end] == L'-'))
            ++end;
        const std::wstring name = text.substr(at + 2, end - at - 2);
        EXPECT_TRUE(name.empty() || names.count(name)) << "--" << Narrow(name);
        at = end - 2;
    }
}

} // namespace
