// The options for what -o writes: its kind, told by its name, and how ffmpeg
// encodes it (--codec, --quality, --encoder-option), checked before a run.
#pragma once

#include <string>
#include <vector>

#include "Options.h"

// NAME=VALUE (or NAME alone) into the ffmpeg arguments -NAME VALUE.
ToolResult ParseEncoderOption(const std::wstring &option, const std::wstring &value,
                              std::vector<std::wstring> *pExtra);
// Sets outputKind and outputExtension from the output's name; a usage
// failure for a name of no known kind.
ToolResult ClassifyOutput(RunOptions &o);
// The encoder options fit the output and the encoder they name.
ToolResult CheckEncodeOptions(const RunOptions &o);
