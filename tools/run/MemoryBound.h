// Whether the frames of a run fit in the memory the program can have, said
// before the graph allocates any of them.
#pragma once

#include "AddAttributes.h"
#include "ToolResult.h"
#include "VideoFormat.h"

// The memory the frames of a run take: the filter's sum and window, its
// output, and the buffers of the stages around it.
uint64_t FrameMemoryNeeded(const VideoGeometry &geometry, const _ADDATTRIBUTES &settings);

// kExitInput, with the figures, when the frames need more than is free (or,
// in a 32-bit process, more than it can still address).
ToolResult CheckFrameMemory(const VideoGeometry &geometry, const _ADDATTRIBUTES &settings);
