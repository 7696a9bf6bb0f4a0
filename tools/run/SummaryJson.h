// The summary of a run as one JSON object (--summary-json): what went in and
// came out, the input's timing and tracks, the settings, and how it ended.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "AddAttributes.h"
#include "Options.h"
#include "Progress.h"
#include "ToolResult.h"

// What the summary object tells besides the summary line.
struct RunFacts
{
    std::optional<_ADDATTRIBUTES> settings; // as the run used them, once applied
    std::wstring reader;                    // "ffmpeg", "avi", "directshow"; empty: no file
    std::wstring deviceName;
    uint64_t expectedFrames = 0;              // input frames expected; 0: not known
    bool probed = false;                      // the tracks below are known
    std::vector<std::wstring> audioTracks;    // codecs, in order
    std::vector<std::wstring> subtitleTracks; // codecs, in order
    std::vector<std::wstring> otherTracks;    // "data", "attachment", ...
};

// The object; `streamed` says whether the frames figures are the run's.
std::string SummaryJson(const RunOptions &options, const RunSummary &summary, bool streamed,
                        const RunFacts &facts, const ToolResult &result);

// Writes the text into FILE, or to standard output for "-"; a failure is kExitOutput.
ToolResult WriteSummaryJson(const std::wstring &target, const std::string &json);
