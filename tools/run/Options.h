// The command line of qxvadd-run: what it runs, how the filter is set, what it
// writes. Every value is checked here, before anything is built.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ClipOptions.h"
#include "FfmpegCommands.h"
#include "SnapshotOptions.h"
#include "ToolResult.h"

// Changes to the filter's settings; anything not given keeps the filter's own value.
struct FilterOptions
{
    std::optional<int32_t> frames;
    std::vector<int32_t> factors; // from slot 0 on; a single value sets every slot
    std::optional<bool> average;
    std::optional<bool> sliding; // preserve frame rate
    std::optional<bool> enable;
    bool fromDefaults = false; // start from the filter's defaults, not its stored settings
    std::wstring loadSettings; // INI file loaded before the flags apply
    std::wstring saveSettings; // INI file the settings in use are saved to
    bool showProperties = false;
    // Only open the pages on a filter of its own, so that what they leave
    // becomes the stored settings; no run.
    bool editDefaults = false;
    // Runs leave the user's own defaults file (%APPDATA%\QXVAdd\defaults.ini) alone.
    bool noUserDefaults = false;
    std::wstring modulePath; // load the filter from this module instead of by CLSID
};

// Which reader turns an input file into frames.
enum class ReaderChoice
{
    Auto,       // ffmpeg when it is available, else the runtime's own source
    DirectShow, // the graph's own source filters, splitters and decoders
    Ffmpeg,     // ffmpeg decodes; its raw frames enter the graph through a source of ours
};

// What -o names, told by its extension.
enum class OutputKind
{
    None,    // no -o
    Avi,     // .avi: our own writer, uncompressed
    Encoded, // .mp4, .mkv, .mov, .webm: encoded by ffmpeg
    Stream,  // -: a NUT stream on standard output, through ffmpeg when it is there
};

// How ffmpeg encodes an encoded output or a stream.
struct EncodeOptions
{
    std::wstring codec;              // an ffmpeg encoder or alias; empty: the container's default
    std::optional<uint32_t> quality; // the encoder's constant-quality value (lower is better)
    // Further encoder options as ffmpeg arguments, in order: "-name", "value", ...
    std::vector<std::wstring> extra;
    bool noAudio = false;
    bool noSubtitles = false;
};

struct RunOptions
{
    std::wstring input;  // empty: the built-in clip, or a device
    std::wstring device; // a capture device by index or name (--device)
    std::wstring output;
    bool preview = false;        // the output in a window, in real time
    bool listDevices = false;    // only list the capture devices
    bool listFormats = false;    // ... and the formats of each
    std::wstring deviceFormat;   // --device-format WIDTHxHEIGHT[@FPS][:SUBTYPE], as given
    bool deviceSettings = false; // the device's own property pages while it runs
    std::wstring snapshotFolder; // where the preview's S key writes; empty: beside the output
    bool lengthGiven = false;    // --length: for a device, the number of frames taken
    OutputKind outputKind = OutputKind::None;
    std::wstring outputExtension; // lower case, without the dot ("mp4"); "-" for a stream
    ReaderChoice reader = ReaderChoice::Auto;
    std::wstring ffmpegPath; // --ffmpeg: the ffmpeg program (ffprobe is taken from beside it)
    // Set by the Linux wrapper: the folder through which a process of its own
    // starts ffmpeg for this program under Wine.
    std::wstring brokerFolder;
    EncodeOptions encode;
    bool nullOutput = false;
    bool force = false;
    bool realtime = false;
    bool quiet = false;
    bool help = false;
    // For programs that run the tool: key=value progress blocks (a file,
    // pipe:1 or pipe:2) and the summary as JSON (a file, or - for stdout).
    std::wstring progressTarget;
    std::wstring summaryJson;
    // A set of files (--output-dir): every INPUT as given (a file, folder or
    // glob), each run on its own by a run of this program.
    std::vector<std::wstring> inputs;
    std::wstring outputDir;
    std::wstring outputName = L"{name}{ext}";
    std::wstring format; // the outputs' extension, lower case; empty: from the input
    uint32_t jobs = 0;   // runs at a time; 0: as many as the cores sustain
    // Set by the run of a set for each of its runs: the named event that
    // ends it as Ctrl+C does.
    std::wstring interruptEvent;
    // The arguments as given, less the inputs and the set's own options:
    // what each run of a set is given.
    std::vector<std::wstring> runArgs;
    // Clipping of the output: a warning once above this share of a frame's
    // bytes at 255, in percent; 0: none.
    double clipWarnPercent = 1.0;
    // --restart-on-cut: the cut threshold (0: cuts left out, the other
    // causes kept); unset: the window restarts only on request.
    std::optional<double> restartOnCut;
    std::wstring darkFrame;   // --dark: subtracted from every input frame
    std::wstring makeDark;    // --make-dark: the mean of the first input frames, written here
    uint32_t darkFrames = 32; // --dark-frames
    bool darkFramesGiven = false;
    ClipOptions clip;
    FilterOptions filter;
    SnapshotOptions snapshots;
    // The input names images by a pattern, and the rate they are read at
    // (--input-rate, when it is given).
    ImageSequence sequence;
    std::optional<FrameRate> inputRate;

    bool Synthetic() const { return input.empty() && device.empty(); }
    bool Device() const { return !device.empty(); }
    // The output goes to standard output, so the summary goes to stderr.
    bool OutputOnStdout() const { return outputKind == OutputKind::Stream; }
    bool FileSet() const { return !outputDir.empty(); }
};

// The sections of --help, in the order it lists them.
enum class OptionGroup
{
    Input,
    Output,
    Filter,
    Clip, // the options of the built-in clip
    Set,  // several files at once
    Running,
};

// One row of the option table: how the option is written, what --help says
// of it, and how its value is read.
struct OptionRow
{
    OptionGroup group;
    const wchar_t *longName;  // null: a further form of the option above, in --help only
    wchar_t shortName;        // 0: none
    const wchar_t *valueName; // the value as --help names it; null: a flag, which takes none
    // Lines separated by \n. Null: not listed (set by the Linux wrapper);
    // empty: listed beside the row above, which says what both do.
    const wchar_t *help;
    std::function<ToolResult(const std::wstring &option, const std::wstring &value, RunOptions &o)> apply;

    // The value only as --name=VALUE; --name alone gives the apply an empty value.
    bool valueOptional = false;

    bool TakesValue() const { return valueName != nullptr; }
};

// Every option, in the order --help lists them.
const std::vector<OptionRow> &OptionTable();

// Parses and checks argv (without the program name). A failure carries
// kExitUsage and a message that names the option and its range.
ToolResult ParseOptions(const std::vector<std::wstring> &args, RunOptions *pOptions);

// The --help text.
std::wstring HelpText();
