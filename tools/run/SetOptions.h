// The options of runs driven by programs (progress blocks, the JSON summary)
// and of sets of files (--output-dir and the rest): their values and the
// rules between them.
#pragma once

#include <string>

#include "Options.h"
#include "TextOut.h"

// A file, pipe:1 or pipe:2.
ToolResult ParseProgressTarget(const std::wstring &option, const std::wstring &value, std::wstring *pTarget);
// avi, mp4, mkv, mov or webm (a leading dot and any case allowed).
ToolResult ParseFormat(const std::wstring &option, const std::wstring &value, std::wstring *pFormat);
// A plain name with {name} and {ext} fields, no folder.
ToolResult CheckOutputName(const std::wstring &option, const std::wstring &pattern);
// The name --output-name gives an input's output: `baseName` without its
// extension, `extension` without the dot.
std::wstring ExpandOutputName(const std::wstring &pattern, const std::wstring &baseName,
                              const std::wstring &extension);

// The progress and summary files are neither the input nor the output (nor
// one another): checked before either is opened, as both replace what
// their names hold. `output` is empty or "-" when no file is written.
ToolResult CheckReportFiles(const RunOptions &o, const std::wstring &input, const std::wstring &output);

// Where the summary line goes: stdout, unless the video, the JSON or the
// progress blocks go there.
Stream SummaryStream(const RunOptions &o);

// The set's own options, which its runs are not given.
bool OwnedBySet(const OptionRow &row);
// The report options of a single run.
ToolResult CheckReports(const RunOptions &o);
// A set of files: what each run may be given.
ToolResult CheckSetCombination(RunOptions &o, const std::wstring &clipOption);
