/*
 * Builds the --help text as one string: a fixed introduction, one section for each group title
 * with its options in two columns, then fixed closing notes. HelpText walks the option table once
 * for each title, so the titles set the order of the sections and the table the order within one.
 * For a listed row, Usage writes the left column, and OptionLines places it and fills the right
 * column with the lines WrappedHelp makes of the row's help. Nothing is kept between calls.
 */
#include "Options.h"

#include <algorithm>
#include <vector>

namespace
{

// Where the options' help text begins. A usage that reaches past it by a
// little keeps its text on its line, two spaces on; a longer one puts it
// below.
constexpr size_t kHelpColumn = 25;
// Counted with its indent, a usage of up to 26 characters still keeps its text on its line: 26 and
// two spaces make 28, which is 25 + 3. One of 27 puts it below.
constexpr size_t kHelpColumnSlack = 3;
// The width of a terminal that has not been made wider.
constexpr size_t kHelpWidth = 80;

// Shown as it stands, without WrappedHelp, so its lines are broken by hand to fit 80 columns. The
// loss named under denoise comes from cutting each share: with N 4 and a level of 103 in each
// frame, a share of 25.75 becomes 25, and four of them make 100, three levels less. The empty line
// at the end parts it from the first section.
const wchar_t kIntro[] = LR"(qxvadd-run: runs a video through the QUOR Video Add Filter, which integrates
consecutive frames (a weighted sum of N frames, in batches or as a sliding
window).

Two uses:
  brighten  the filter's defaults ADD the frames at full weight (factors 100):
            a dark or faint scene gets up to N times brighter (it saturates
            at white)
  denoise   --average divides by N: the brightness stays (less up to N-1
            levels, as each share is cut to a whole level), the noise drops
            (e.g. --sliding -n 4 --average keeps the frame rate and cleans
            the picture)

usage: qxvadd-run [options] [INPUT]
       qxvadd-run [options] --output-dir DIR INPUT...

INPUT is any video file. With ffmpeg available (on PATH, or --ffmpeg PATH)
ffmpeg decodes it (every codec it knows) and its raw frames, RGB24 or 8-bit
gray for gray sources, enter the graph through a source of the tool's own with
the file's own time stamps (variable frame rates are kept). An uncompressed
AVI (RGB24 or 8-bit gray) needs no decoder: its frames are read straight from
the file. Otherwise, or with --reader directshow, the DirectShow runtime's
source, splitters and decoders are used. Without INPUT a built-in clip is
used: a clean moving scene with Gaussian noise, and the run then reports the
PSNR of the noisy input and of the output against the clean scene.

)";

// Ties a section to its heading. A group without an entry in the table below would have its
// options left out of the help without any error.
struct GroupTitle
{
    OptionGroup group;
    const wchar_t *title;
};
// The order here is the order of the sections. Long titles carry their own line breaks, as they
// are not wrapped either.
const GroupTitle kGroupTitles[] = {
    {OptionGroup::Input, L"Input:"},
    {OptionGroup::Output, L"Output (at least one of -o, --png, --preview, --null); the type comes from\n"
                          L"the name:"},
    {OptionGroup::Filter, L"Filter settings (anything not given keeps the filter's stored setting, or\n"
                          L"your own default; the stored settings themselves are left as they were):"},
    {OptionGroup::Clip, L"Built-in clip (only without INPUT or --device):"},
    {OptionGroup::Set, L"Several files (each file its own run, several at a time):"},
    {OptionGroup::Running, L"Running:"},
};

// Also broken by hand. The limits, exit codes and options named here are plain text, not taken
// from constants or from the option table, so they have to be changed by hand together with the
// code they describe.
const wchar_t kClosing[] = LR"(Writing does not hold the stream up: the AVI file is written, the frames go
into ffmpeg's pipe, the snapshots are encoded and the clip's output quality
is measured on threads of their own. Up to 32 output frames, and at most 128
MB of them, wait for those threads (then the filter waits for the disk); up
to four frames (32 MB) wait for ffmpeg's pipe and up to four snapshots for
their encoders, each a copy of its frame.

The summary line goes to stdout (to stderr with -o -, --summary-json - or
--progress pipe:1): frames in, frames out, seconds, frames/s (for ffmpeg's
output, until ffmpeg has ended); frames the source could not decode or
dropped; whether the input's timing was constant or variable; the share of
output bytes clipped at 255 (and at 0 in a sliding window); the window's
restarts; a note when frames were added without averaging; the PSNR figures
for the built-in clip. Progress goes to stderr.
Ctrl+C, Ctrl+Break, closing the console (and SIGTERM or SIGHUP to ./qxvadd) stop
the run: the output holds the frames so far.

Exit codes: 0 done; 1 other failure; 2 bad option or value; 3 input missing,
unreadable or without video; 4 no connection possible; 5 module not found or
not a filter; 6 output not writable (or its encoder failed); 7 output exists
(use --force); 8 ffmpeg needed but not found or not startable; 9 no display
for the preview or the property pages; 70 internal error (the program itself
failed: please report it); 130 interrupted (what was written is kept). No
capture device, an unknown name or index: 3; a device that cannot be
connected: 4.

Examples:
  the built-in clip, in batches of 4; the same, keeping the frame rate:
    qxvadd-run --frames 4 --average -o out.avi
    qxvadd-run --sliding --frames 4 --average -o out.avi
  denoise a video, its sound and times kept; losslessly:
    qxvadd-run phone.mp4 --sliding -n 4 --average -o clean.mp4
    qxvadd-run phone.mp4 --sliding -n 4 --average --codec ffv1 -o clean.mkv
  brighten: 4 frames summed at full weight:
    qxvadd-run dark.mkv -n 4 -o bright.mkv
  snapshots of every 10th output frame of the clip in gray:
    qxvadd-run --gray --noise 30 --sliding -n 6 --average --png shot%03d.png
      --png-every 10
  a file, a weighted sum of 3 frames:
    qxvadd-run movie.avi -n 3 --factors 100,50,25 -o out.avi
  frame 50 before and after:
    qxvadd-run movie.avi --sliding -n 5 --average --png-frames 50
      --png after.png --png-input before.png --null
  settings from an INI file:
    qxvadd-run movie.avi --settings look.ini -o out.avi
  watch and tune it live:
    qxvadd-run --preview --sliding -n 6 --average --properties
  the capture devices; a camera, watched and written:
    qxvadd-run --list-devices
    qxvadd-run --device 0 --sliding -n 4 --average --preview -o cam.avi
  many files, 2 at a time:
    qxvadd-run clips more\*.mov --output-dir clean -j 2 --sliding -n 4
      --average
  for a script:
    qxvadd-run in.mp4 -n 4 -o out.mkv -y --progress pipe:2
      --summary-json run.json
  lens capped: a dark frame (32 frames), then with it taken off each frame:
    qxvadd-run --device 0 --make-dark dark.png
    qxvadd-run --device 0 --dark dark.png --sliding -n 8 --preview
  no sum across a cut:
    qxvadd-run movie.mp4 --sliding -n 5 --average --restart-on-cut -o out.mp4
)";

// "-o, --output FILE.avi", "--reader R", "-o -".
std::wstring Usage(const OptionRow &row)
{
    std::wstring usage;
    // A row may have either name or both; the comma comes only when a long name follows. A row
    // with a short name alone and the value "-" gives "-o -".
    if (row.shortName)
        usage = std::wstring(L"-") + row.shortName + (row.longName ? L", " : L"");
    if (row.longName)
        usage += std::wstring(L"--") + row.longName;
    // An optional value is shown as "[=R]", because it is taken only in the form --name=VALUE; a
    // required one follows after a space.
    if (row.valueName)
        usage += row.valueOptional ? std::wstring(L"[=") + row.valueName + L"]"
                                   : std::wstring(L" ") + row.valueName;
    return usage;
}

// The help's lines as they are to be shown: the lines of a row's help run
// on as one paragraph, wrapped to the width; a line that begins with a space
// (an example) starts a line of its own and keeps its indent.
std::vector<std::wstring> WrappedHelp(const std::wstring &help, size_t firstWidth, size_t width)
{
    std::vector<std::wstring> lines;
    std::wstring line;
    // The first line can have less room than the others, since a usage may reach past the help
    // column. endLine switches to the full width once that line is done.
    size_t lineWidth = firstWidth;
    auto endLine = [&]() {
        lines.push_back(line);
        line.clear();
        lineWidth = width;
    };
    size_t start = 0;
    for (;;)
    {
        const size_t end = help.find(L'\n', start);
        const std::wstring part =
            help.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        const size_t indent = part.find_first_not_of(L' ');
        // An indented or blank part closes the open line; an unindented one runs on in it. A blank
        // part has no words, so it ends a paragraph without leaving an empty line in the output.
        // With nothing open there is nothing to close, which keeps empty lines out at the start.
        if (indent != 0 && !line.empty())
            endLine();
        std::wstring lead = indent == std::wstring::npos ? std::wstring() : part.substr(0, indent);
        size_t at = indent == std::wstring::npos ? part.size() : indent;
        while (at < part.size())
        {
            // The last word has no space after it; min turns the npos of that search into the end
            // of the part.
            const size_t wordEnd = std::min(part.find(L' ', at), part.size());
            const std::wstring word = part.substr(at, wordEnd - at);
            // Skips the whole run of spaces, so several spaces between words come out as one.
            // Columns lined up inside a help text are not kept.
            at = part.find_first_not_of(L' ', wordEnd);
            if (at == std::wstring::npos)
                at = part.size();
            if (word.empty())
                continue;
            // The 1 is the space before the word. The check is left out on an empty line, so a
            // word longer than the width stands whole on a line of its own and runs over, instead
            // of being broken or looping for ever.
            if (!line.empty() && line.size() + 1 + word.size() > lineWidth)
            {
                endLine();
                // A wrapped example goes on two spaces further in.
                if (!lead.empty())
                    lead += L"  ";
            }
            // The indent goes in only with the first word of a line, so it is counted in
            // line.size() at the next check.
            line += line.empty() ? lead + word : L" " + word;
        }
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    // Returns at least one line, even for a help without words, because OptionLines writes the
    // usage only together with a first line. A blank last part leaves the line empty, and it is
    // then dropped.
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

// The usage in the left column (long names aligned whether or not a short
// one comes first), the help's lines in the right one.
std::wstring OptionLines(const std::wstring &usage, bool hasShortName, const std::wstring &help)
{
    // Without a short name the indent is four wider, the width of "-o, ", which puts the long
    // names under each other.
    std::wstring line = (hasShortName ? L"  " : L"      ") + usage;
    std::wstring text;
    // At least two spaces part usage and help. A 23 character line gives column 25; one of 26
    // gives 28 and still fits the slack, leaving 52 characters for the first help line and 55 for
    // the others.
    const size_t column = std::max(kHelpColumn, line.size() + 2);
    if (column > kHelpColumn + kHelpColumnSlack)
    {
        // The usage gets a line to itself, and the help begins on the next one at the normal
        // column with the full 55 characters.
        text = line + L"\n";
        line.assign(kHelpColumn, L' ');
    }
    else
        line.resize(column, L' ');
    // The line is at most 28 characters long here, whichever branch was taken, so the subtraction
    // cannot wrap below zero.
    for (const std::wstring &helpLine : WrappedHelp(help, kHelpWidth - line.size(), kHelpWidth - kHelpColumn))
    {
        text += line + helpLine + L"\n";
        // Only the first help line stands beside the usage; the following ones get blanks in the
        // left column.
        line.assign(kHelpColumn, L' ');
    }
    return text;
}

} // namespace

std::wstring HelpText()
{
    const std::vector<OptionRow> &table = OptionTable();
    std::wstring text = kIntro;
    for (const GroupTitle &group : kGroupTitles)
    {
        text += std::wstring(group.title) + L"\n";
        for (size_t i = 0; i < table.size(); ++i)
        {
            const OptionRow &row = table[i];
            // The null test must come before the look at the first character. Rows with an empty
            // help are passed over here because the row above has already taken them in.
            if (row.group != group.group || !row.help || !*row.help)
                continue;
            // Rows with an empty help are told with this one: "--off, --on".
            std::wstring usage = Usage(row);
            // Takes the rows directly below for as long as their help is empty; a null help or a
            // text ends the run. The group of these rows is not looked at, so they have to stand
            // right after the row that speaks for them.
            for (size_t j = i + 1; j < table.size() && table[j].help && !*table[j].help; ++j)
                usage += L", " + Usage(table[j]);
            // The leading row alone decides the indent, whatever names the joined rows have.
            text += OptionLines(usage, row.shortName != 0, row.help);
        }
        text += L"\n";
    }
    return text + kClosing;
}
