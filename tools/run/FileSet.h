// The files of a set (--output-dir): each INPUT as given expanded (a folder
// to its video files, a glob to its matches), and each file's output name.
#pragma once

#include <string>
#include <vector>

#include "Options.h"

struct SetFile
{
    std::wstring input;
    std::wstring output;
};

// Every file, in the order given; a folder's files and a glob's matches by
// name. A folder without videos or a glob without matches is kExitInput; a
// plain name is kept as it is, found or not (its run reports it).
ToolResult ExpandInputs(const std::vector<std::wstring> &given, std::vector<std::wstring> *pFiles);

// The output type of one input: --format, else the input's container when
// the tool encodes into it by default with H.264, else mkv.
std::wstring OutputExtensionFor(const RunOptions &options, const std::wstring &input);

// Each file's output in --output-dir; two files that would get one name
// are kExitUsage.
ToolResult NameOutputs(const RunOptions &options, const std::vector<std::wstring> &files,
                       std::vector<SetFile> *pSet);
