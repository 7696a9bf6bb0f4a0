#include "Options.h"

#include <algorithm>

namespace
{

// Where the options' help text begins. A usage that reaches past it by a
// little keeps its text on its line, two spaces on; a longer one puts it
// below.
constexpr size_t kHelpColumn = 25;
constexpr size_t kHelpColumnSlack = 3;

const wchar_t kIntro[] = LR"(qxvadd-run: runs a video through the QUOR Video Add Filter, which integrates
consecutive frames (a weighted sum of N frames, in batches or as a sliding window).

Two uses:
  brighten  the filter's defaults ADD the frames at full weight (factors 100):
            a dark or faint scene gets up to N times brighter (it saturates at white)
  denoise   --average divides by N: the brightness stays (less up to N-1 levels,
            as each share is cut to a whole level), the noise drops
            (e.g. --sliding -n 4 --average keeps the frame rate and cleans the picture)

usage: qxvadd-run [options] [INPUT]

INPUT is any video file. With ffmpeg available (on PATH, or --ffmpeg PATH) ffmpeg
decodes it (every codec it knows) and its raw frames, RGB24 or 8-bit gray for gray
sources, enter the graph through a source of the tool's own with the file's own
time stamps (variable frame rates are kept). An uncompressed AVI (RGB24 or 8-bit
gray) needs no decoder: its frames are read straight from the file. Otherwise, or
with --reader directshow, the DirectShow runtime's source, splitters and decoders
are used. Without INPUT a built-in clip is used: a clean moving scene with Gaussian
noise, and the run then reports the PSNR of the noisy input and of the output
against the clean scene.

)";

struct GroupTitle
{
    OptionGroup group;
    const wchar_t *title;
};
const GroupTitle kGroupTitles[] = {
    {OptionGroup::Input, L"Input:"},
    {OptionGroup::Output,
     L"Output (at least one of -o, --png, --preview, --null); the type comes from the name:"},
    {OptionGroup::Filter, L"Filter settings (anything not given keeps the filter's stored setting; the\n"
                          L"stored settings themselves are left as they were):"},
    {OptionGroup::Clip, L"Built-in clip (only without INPUT or --device):"},
    {OptionGroup::Running, L"Running:"},
};

const wchar_t kClosing[] = LR"(Writing does not hold the stream up: the AVI file is written, the frames go
into ffmpeg's pipe, the snapshots are encoded and the clip's output quality
is measured on threads of their own. Up to 32 output frames, and at most 128
MB of them, wait for those threads (then the filter waits for the disk); up
to four frames (32 MB) wait for ffmpeg's pipe and up to four snapshots for
their encoders, each a copy of its frame.

The summary line goes to stdout (to stderr with -o -): frames in, frames out,
seconds, frames/s (for ffmpeg's output, until ffmpeg has ended); frames the
source could not decode or dropped; whether the input's timing was constant or
variable; a note when frames were added without averaging; the PSNR figures
for the built-in clip. Progress goes to stderr.
Ctrl+C, Ctrl+Break, closing the console (and SIGTERM or SIGHUP to ./qxvadd) stop
the run: the output holds the frames so far.

Exit codes: 0 done; 1 other failure; 2 bad option or value; 3 input missing or
unreadable; 4 no connection possible; 5 module not found or not a filter;
6 output not writable (or its encoder failed); 7 output exists (use --force);
8 ffmpeg needed but not found or not startable; 9 no display for the preview
or the property pages; 70 internal error (the program itself failed: please
report it); 130 interrupted (what was written is kept). No capture device, an
unknown name or index: 3; a device that cannot be connected: 4.

Examples:
  qxvadd-run --frames 4 --average -o out.avi                 the built-in clip, batches of 4
  qxvadd-run --sliding --frames 4 --average -o out.avi       the same, keeping the frame rate
  qxvadd-run phone.mp4 --sliding -n 4 --average -o clean.mp4 denoise a video, sound and times kept
  qxvadd-run dark.mkv -n 4 -o bright.mkv                     brighten: 4 frames summed at full weight
  qxvadd-run phone.mp4 --sliding -n 4 --average --codec ffv1 -o clean.mkv   lossless
  qxvadd-run --gray --noise 30 --sliding -n 6 --average --png shot%03d.png --png-every 10
  qxvadd-run movie.avi -n 3 --factors 100,50,25 -o out.avi   a file, weighted sum of 3 frames
  qxvadd-run movie.avi --sliding -n 5 --average --png-frames 50 --png after.png --png-input before.png --null
  qxvadd-run movie.avi --settings look.ini -o out.avi        settings from an INI file
  qxvadd-run --preview --sliding -n 6 --average --properties  watch and tune it live
  qxvadd-run --list-devices                                  the capture devices
  qxvadd-run --device 0 --sliding -n 4 --average --preview -o cam.avi   a camera, watched and written
)";

// "-o, --output FILE.avi", "--reader R", "-o -".
std::wstring Usage(const OptionRow &row)
{
    std::wstring usage;
    if (row.shortName)
        usage = std::wstring(L"-") + row.shortName + (row.longName ? L", " : L"");
    if (row.longName)
        usage += std::wstring(L"--") + row.longName;
    if (row.valueName)
        usage += std::wstring(L" ") + row.valueName;
    return usage;
}

// The usage in the left column (long names aligned whether or not a short
// one comes first), the help's lines in the right one.
std::wstring OptionLines(const std::wstring &usage, bool hasShortName, const std::wstring &help)
{
    std::wstring line = (hasShortName ? L"  " : L"      ") + usage;
    std::wstring text;
    const size_t column = std::max(kHelpColumn, line.size() + 2);
    if (column > kHelpColumn + kHelpColumnSlack)
    {
        text = line + L"\n";
        line.assign(kHelpColumn, L' ');
    }
    else
        line.resize(column, L' ');
    size_t start = 0;
    for (;;)
    {
        const size_t end = help.find(L'\n', start);
        text +=
            line + help.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start) + L"\n";
        if (end == std::wstring::npos)
            return text;
        start = end + 1;
        line.assign(kHelpColumn, L' ');
    }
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
            if (row.group != group.group || !row.help || !*row.help)
                continue;
            // Rows with an empty help are told with this one: "--off, --on".
            std::wstring usage = Usage(row);
            for (size_t j = i + 1; j < table.size() && table[j].help && !*table[j].help; ++j)
                usage += L", " + Usage(table[j]);
            text += OptionLines(usage, row.shortName != 0, row.help);
        }
        text += L"\n";
    }
    return text + kClosing;
}
