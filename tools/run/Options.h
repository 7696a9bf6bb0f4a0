// The command line of qxvadd-run: what it runs, how the filter is set, what it
// writes. Every value is checked here, before anything is built.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ClipOptions.h"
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
    ClipOptions clip;
    FilterOptions filter;
    SnapshotOptions snapshots;

    bool Synthetic() const { return input.empty() && device.empty(); }
    bool Device() const { return !device.empty(); }
    // The output goes to standard output, so the summary goes to stderr.
    bool OutputOnStdout() const { return outputKind == OutputKind::Stream; }
};

// The sections of --help, in the order it lists them.
enum class OptionGroup
{
    Input,
    Output,
    Filter,
    Clip, // the options of the built-in clip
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

    bool TakesValue() const { return valueName != nullptr; }
};

// Every option, in the order --help lists them.
const std::vector<OptionRow> &OptionTable();

// Parses and checks argv (without the program name). A failure carries
// kExitUsage and a message that names the option and its range.
ToolResult ParseOptions(const std::vector<std::wstring> &args, RunOptions *pOptions);

// The --help text.
std::wstring HelpText();
