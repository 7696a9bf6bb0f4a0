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

// Runs the option parser in-process and checks three things: the values it stores, the words of
// its refusals, and the help text against the option table. The parser tests are driven by tables
// of argument lists, each parsed into a fresh options object, so a row cannot inherit values from
// the one before. The help tests walk OptionTable and HelpText side by side, using the small text
// helpers here to make wrapped text comparable. Narrow only serves to print and compare wide text
// as char, one character for one.
std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

// Cuts spaces only, not tabs. Text made of nothing but spaces has no first character to start
// from, so it is answered with an empty string before substr is reached.
std::wstring Trim(const std::wstring &text)
{
    const size_t first = text.find_first_not_of(L' ');
    return first == std::wstring::npos ? std::wstring()
                                       : text.substr(first, text.find_last_not_of(L' ') + 1 - first);
}

std::vector<std::wstring> Lines(const std::wstring &text)
{
    // getline drops the line breaks, and a break at the very end of the text adds no empty line.
    // Blank lines inside the text stay, which keeps the indexes true to the layout.
    std::vector<std::wstring> lines;
    std::wistringstream in(text);
    for (std::wstring line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct UsageCase
{
    const char *name;
    // Where a row tests a single option, --null is often there to give the run something to do;
    // without it the refusal could be the one for "nothing to write" instead.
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
    {"several inputs without a folder for them", {L"a.mp4", L"b.mp4", L"--null"}, L"need --output-dir DIR"},
    {"a set with one output", {L"a.mp4", L"--output-dir", L"out", L"-o", L"x.mp4"}, L"exclude each other"},
    {"a set with snapshots", {L"a.mp4", L"--output-dir", L"out", L"--png", L"s%d.png"}, L"a single run"},
    {"a set with the clip's options",
     {L"a.mp4", L"--output-dir", L"out", L"--gray"},
     L"a set of files reads"},
    {"a set without files", {L"--output-dir", L"out"}, L"give the files, folders or globs"},
    {"a set's option without a set",
     {L"a.mp4", L"-o", L"x.mp4", L"--format", L"mkv"},
     L"go with --output-dir"},
    {"jobs without a set", {L"a.mp4", L"-o", L"x.mp4", L"--jobs", L"2"}, L"go with --output-dir"},
    {"an unknown output type for a set", {L"a.mp4", L"--output-dir", L"o", L"--format", L"gif"}, L"avi, or"},
    {"a stream as a set's type", {L"a.mp4", L"--output-dir", L"o", L"--format", L"-"}, L"avi, or"},
    {"names that all agree", {L"a.mp4", L"--output-dir", L"o", L"--output-name", L"x.mkv"}, L"needs {name}"},
    {"a name with a folder",
     {L"a.mp4", L"--output-dir", L"o", L"--output-name", L"d\\{name}{ext}"},
     L"folder"},
    {"an unknown name field",
     {L"a.mp4", L"--output-dir", L"o", L"--output-name", L"{name}{n}"},
     L"the fields are"},
    {"no runs at a time", {L"a.mp4", L"--output-dir", L"o", L"--jobs", L"0"}, L"from 1 to 64"},
    {"an unknown pipe", {L"--progress", L"pipe:3", L"--null"}, L"pipe:1 (standard output) and pipe:2"},
    {"progress into the video stream",
     {L"a.mp4", L"-o", L"-", L"--progress", L"pipe:1"},
     L"carries the video"},
    {"the summary into the video stream",
     {L"a.mp4", L"-o", L"-", L"--summary-json", L"-"},
     L"carries the video"},
    {"both reports on stdout",
     {L"--progress", L"pipe:1", L"--summary-json", L"-", L"--null"},
     L"would share"},
    {"an input rate for a video file",
     {L"Z:\\work\\small.mp4", L"--input-rate", L"30", L"--null"},
     L"rate of an image sequence"},
    {"an image sequence through the runtime's source",
     {L"Z:\\work\\seq\\img%03d.png", L"--reader", L"directshow", L"--null"},
     L"is read by ffmpeg"},
    {"an input rate of 0", {L"Z:\\work\\img%d.png", L"--input-rate", L"0", L"--null"}, L"--input-rate"},
    {"cut threshold out of range", {L"--restart-on-cut=256", L"--null"}, L"from 0 to 255"},
    {"clip warning out of range", {L"--clip-warn", L"101", L"--null"}, L"from 0 to 100"},
    {"dark frames without making one", {L"--dark-frames", L"8", L"--null"}, L"goes with --make-dark"},
    {"dark frames out of range",
     {L"--make-dark", L"Z:\\work\\d.png", L"--dark-frames", L"0"},
     L"from 1 to 10000"},
    {"making a dark frame writes nothing else",
     {L"--make-dark", L"Z:\\work\\d.png", L"-o", L"Z:\\work\\x.avi"},
     L"only writes the dark frame"},
    {"making and using a dark frame at once",
     {L"--make-dark", L"Z:\\work\\d.png", L"--dark", L"Z:\\work\\e.png"},
     L"exclude each other"},
    {"formats without the list", {L"--formats"}, L"goes with --list-devices"},
    {"device format without a device", {L"--device-format", L"320x240", L"--null"}, L"goes with --device"},
    {"device pages without a device", {L"--device-settings", L"--preview"}, L"goes with --device"},
    {"snapshot folder without a preview", {L"--snapshots", L"Z:\\work", L"--null"}, L"goes with --preview"},
};

// Each row states all three values, not just the one its option sets, so an option that disturbs
// another's default is caught as well.
struct ValueCase
{
    const char *name;
    std::vector<std::wstring> args;
    double clipWarn;
    // Empty means that no restart was asked for, which is not the same as a threshold of 0: an
    // empty optional never equals one that holds 0.0.
    std::optional<double> restartOnCut;
    uint32_t darkFrames;
};

// What the instruments around the filter take from the command line.
TEST(Options, LiveOptionsTakeTheirValues)
{
    // The threshold is optional and counts only when joined with "=": in "--restart-on-cut --null"
    // the second word stays an option and the threshold becomes 32. --clip-warn needs its value
    // and takes it either way, as the next word or after "=". The last row has no --null, since
    // making a dark frame is enough to do.
    const ValueCase cases[] = {
        {"defaults", {L"--null"}, 1.0, std::nullopt, 32},
        {"restart with the default threshold", {L"--restart-on-cut", L"--null"}, 1.0, 32.0, 32},
        {"restart with a threshold", {L"--restart-on-cut=12.5", L"--null"}, 1.0, 12.5, 32},
        {"restart without cuts", {L"--restart-on-cut=0", L"--null"}, 1.0, 0.0, 32},
        {"clip warning", {L"--clip-warn", L"0.5", L"--null"}, 0.5, std::nullopt, 32},
        {"clip warning off", {L"--clip-warn=0", L"--null"}, 0.0, std::nullopt, 32},
        {"a dark frame of 8",
         {L"--make-dark", L"Z:\\work\\d.png", L"--dark-frames", L"8"},
         1.0,
         std::nullopt,
         8},
    };
    for (const ValueCase &c : cases)
    {
        RunOptions options;
        const ToolResult r = ParseOptions(c.args, &options);
        // Stops at the first row that is refused, as the values below mean nothing after a failed
        // parse.
        ASSERT_TRUE(r.IsOk()) << c.name << ": " << Narrow(r.Message());
        // An exact comparison holds here because 0, 0.5, 1 and 12.5 have exact binary forms; a row
        // with a value such as 0.1 relies on both sides being rounded alike.
        EXPECT_EQ(options.clipWarnPercent, c.clipWarn) << c.name;
        EXPECT_EQ(options.restartOnCut, c.restartOnCut) << c.name;
        EXPECT_EQ(options.darkFrames, c.darkFrames) << c.name;
    }
}

// --device-format as written: what each form chooses, and what is refused.
TEST(Options, DeviceFormatIsReadWhole)
{
    struct Case
    {
        const wchar_t *text;
        bool ok;
        // The numbers and the subtype are compared only in rows that are accepted; in a refused
        // row they are fillers.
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
        // The answer must match in both directions, so a bad form that gets accepted fails just
        // like a good one that is refused.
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
        // The code alone would not show that the right rule refused the line, so a piece of the
        // message is looked for too. It is a part and not the whole, which leaves the rest of the
        // wording free to change.
        EXPECT_EQ(r.Code(), kExitUsage) << c.name;
        EXPECT_NE(r.Message().find(c.words), std::wstring::npos)
            << c.name << ": the message is \"" << Narrow(r.Message()) << "\"";
    }
}

// The words of a text, whatever its line breaks.
std::wstring Words(const std::wstring &text)
{
    // Reading with >> splits at any run of white space, and the words are joined again by single
    // spaces. Text wrapped at different places therefore compares equal, while a missing, added or
    // moved word does not.
    std::wistringstream in(text);
    std::wstring word, words;
    while (in >> word)
        words += (words.empty() ? L"" : L" ") + word;
    return words;
}

// Each row of the table that --help lists: its usage starts a line, its help
// follows word for word (wrapped to the width), and the rows come in table
// order under their groups.
TEST(Options, HelpListsTheTableInOrder)
{
    const std::vector<std::wstring> lines = Lines(HelpText());
    // The first line not yet claimed by a row. It only moves forward, and that is what proves the
    // order: a row listed earlier than its place in the table is not found.
    size_t at = 0;
    // Kept across rows, because a row with an empty help text is looked for on the usage line of
    // the row before it.
    size_t usageLine = 0;
    for (const OptionRow &row : OptionTable())
    {
        // A null help means the row is not listed at all; an empty one, handled below, means that
        // it shares its neighbour's line.
        if (!row.help)
            continue;
        // Rebuilds the usage as the help prints it. With a short name y, a long name force and no
        // value it is "-y, --force"; a required value follows after a space.
        std::wstring usage = row.shortName ? std::wstring(L"-") + row.shortName : std::wstring();
        if (row.longName)
            usage += (usage.empty() ? L"--" : L", --") + std::wstring(row.longName);
        if (row.valueName) // "--restart-on-cut[=T]" when the value may be left out
            usage += row.valueOptional ? L"[=" + std::wstring(row.valueName) + L"]"
                                       : std::wstring(L" ") + row.valueName;
        const std::string name = Narrow(usage);
        if (!*row.help)
        {
            // Told together with the row before: "--off, --on".
            EXPECT_NE(lines[usageLine].find(L", " + usage + L" "), std::wstring::npos) << name;
            continue;
        }
        // The character after the usage must end it. Without that check a usage "--abc" would also
        // be found at a line for "--abcd". A comma is allowed since another row's usage may follow
        // on the same line.
        auto startsLine = [&](const std::wstring &line) {
            const std::wstring text = Trim(line);
            return text.compare(0, usage.size(), usage) == 0 &&
                   (text.size() == usage.size() || text[usage.size()] == L' ' || text[usage.size()] == L',');
        };
        usageLine = at;
        while (usageLine < lines.size() && !startsLine(lines[usageLine]))
            ++usageLine;
        // Has to stop the test, not just note the failure: the next step reads lines[usageLine],
        // which would be past the end.
        ASSERT_LT(usageLine, lines.size()) << name << " is not listed after the row before it";
        // The first help line is beside the usage or under it.
        std::wstring rest = Trim(lines[usageLine]).substr(usage.size());
        // For "--off, --on  Text" what is left after "--off" is ", --on  Text". The search starts
        // at index 2 to pass the space behind the comma, finds the one behind "--on", and leaves
        // the help text alone.
        if (rest.rfind(L", ", 0) == 0) // the rows told together with this one
            rest = rest.substr(rest.find(L' ', 2));
        // The help's lines are those in the help column, up to the next usage.
        size_t next = usageLine + 1;
        std::wstring shown = rest;
        // A help line goes on while the next one has its first character in column 25 or beyond. A
        // blank line, a group's heading or a new usage starts further left or is too short, and
        // ends it. The size is checked first, since a search in a blank line gives npos, which
        // would pass as "beyond 25".
        while (next < lines.size() && lines[next].size() > 25 && lines[next].find_first_not_of(L' ') >= 25)
            shown += L" " + lines[next++];
        EXPECT_EQ(Narrow(Words(shown)), Narrow(Words(row.help))) << name;
        // The next row is searched for from behind this help text, so words inside it cannot be
        // taken for a later usage.
        at = next;
    }
}

// --help fits a terminal of 80 columns, every line of it.
TEST(Options, HelpFitsEightyColumns)
{
    for (const std::wstring &line : Lines(HelpText()))
        EXPECT_LE(line.size(), 80u) << Narrow(line);
}

// Only the options of the wrapper and of a set's runs are left out of --help.
TEST(Options, HelpLeavesOutOnlyTheWrappersOption)
{
    std::set<std::wstring> unlisted;
    // Only a null help counts as left out, not an empty one. Such a row needs a long name, as the
    // set is built from it without a check.
    for (const OptionRow &row : OptionTable())
        if (!row.help)
            unlisted.insert(row.longName);
    EXPECT_EQ(unlisted, (std::set<std::wstring>{L"process-broker", L"interrupt-event"}));
    // The table shows only that the rows are not listed; the prose and the examples could still
    // name them, so the whole text is searched.
    EXPECT_EQ(HelpText().find(L"--process-broker"), std::wstring::npos);
    EXPECT_EQ(HelpText().find(L"--interrupt-event"), std::wstring::npos);
}

TEST(Options, YIsForce)
{
    RunOptions options;
    // --null is there because a line with nothing to write is refused, whatever else it holds.
    ASSERT_TRUE(ParseOptions({L"-y", L"--null"}, &options).IsOk());
    EXPECT_TRUE(options.force);
}

// Each run of a set gets the arguments as they were given, less the inputs
// and the set's own options (and their values, inline or apart).
TEST(Options, ASetsRunsGetAllButTheSetsOwnArguments)
{
    RunOptions options;
    // Mixes the forms that the split has to tell apart: --jobs=2 carries its value inside,
    // --format has it in the next word, and -n 4 is a run's option whose value must not pass for
    // an input. After "--" even "-odd.mp4" is a file.
    const std::vector<std::wstring> args = {
        L"a.mp4",    L"--module",       L"Z:\\m.dll", L"--output-dir",  L"out",           L"-n", L"4",
        L"b\\*.mkv", L"--jobs=2",       L"--average", L"--progress",    L"pipe:2",        L"-y", L"--format",
        L"mkv",      L"--summary-json", L"s.json",    L"--output-name", L"{name}-x{ext}", L"--", L"-odd.mp4"};
    // The second parse runs only if the first fails, to get the message for the report.
    ASSERT_TRUE(ParseOptions(args, &options).IsOk()) << Narrow(ParseOptions(args, &options).Message());
    // Inputs keep the order of the command line, and the glob is still as it was typed: parsing
    // does not expand it.
    EXPECT_EQ(options.inputs, (std::vector<std::wstring>{L"a.mp4", L"b\\*.mkv", L"-odd.mp4"}));
    // --progress and --summary-json are dropped with their values as well, and so is "--". What
    // stays keeps its order, with each value right behind its option.
    EXPECT_EQ(options.runArgs,
              (std::vector<std::wstring>{L"--module", L"Z:\\m.dll", L"-n", L"4", L"--average", L"-y"}));
    // A set fills the list of inputs and leaves the field for a single input empty.
    EXPECT_TRUE(options.input.empty());
    EXPECT_EQ(options.jobs, 2u);
    EXPECT_EQ(options.format, L"mkv");
    EXPECT_EQ(options.outputName, L"{name}-x{ext}");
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
        // Takes letters, digits and dashes, so a name with a dash in it is read whole, and stops
        // at a space, "=", "[" or a comma.
        while (end < text.size() && (iswalnum(text[end]) || text[end] == L'-'))
            ++end;
        const std::wstring name = text.substr(at + 2, end - at - 2);
        // A bare "--" gives an empty name and is allowed, being the mark that ends the options.
        EXPECT_TRUE(name.empty() || names.count(name)) << "--" << Narrow(name);
        // The loop adds 2 before it searches again, so this resumes right at the end of the name.
        // For "--png-every" at 0, end is 11, at becomes 9 and the next search starts at 11.
        at = end - 2;
    }
}

} // namespace
