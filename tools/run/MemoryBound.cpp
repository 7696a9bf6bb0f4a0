#include "MemoryBound.h"

#include <windows.h>

#include "TextOut.h"

namespace
{

// Besides the filter's own: the source's buffers, the writer's and the
// preview's least queue, one frame in hand at each stage, and the two frames
// the encoder's writer thread queues at the least.
constexpr uint64_t kStageFrames = 8;
// The program, the runtime and the decoder's own buffers, and the 32 MiB up
// to which the encoder's writer queues more frames.
constexpr uint64_t kMargin = 96ull << 20;

double MiB(uint64_t cb)
{
    return static_cast<double>(cb) / (1024.0 * 1024.0);
}

} // namespace

uint64_t FrameMemoryNeeded(const VideoGeometry &geometry, const _ADDATTRIBUTES &settings)
{
    // The sum, the window in sliding mode, the filter's output.
    const uint64_t filterFrames =
        2 + (settings.bPreserveFrameRate ? static_cast<uint64_t>(settings.nFrames) : 0);
    return static_cast<uint64_t>(geometry.frameSize) * (filterFrames + kStageFrames) + kMargin;
}

ToolResult CheckFrameMemory(const VideoGeometry &geometry, const _ADDATTRIBUTES &settings)
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return ToolResult::Ok(); // nothing to judge by: the allocations will tell
    const uint64_t needed = FrameMemoryNeeded(geometry, settings);
    const bool addressBound = status.ullAvailVirtual < status.ullAvailPhys;
    const uint64_t available = addressBound ? status.ullAvailVirtual : status.ullAvailPhys;
    if (needed <= available)
        return ToolResult::Ok();
    const std::wstring what =
        Format(L"frames of %dx%d take %.0f MiB each, and the run needs about %.0f MiB for them (%ls)",
               geometry.width, geometry.Rows(), MiB(geometry.frameSize), MiB(needed),
               settings.bPreserveFrameRate ? Format(L"a sliding window of %d", settings.nFrames).c_str()
                                           : L"batches");
    if (addressBound)
        return ToolResult(
            kExitInput, what + Format(L", more than the %.0f MiB this %d-bit program can still address; use "
                                      L"the 64-bit build, a smaller -n, or a smaller picture",
                                      MiB(available), static_cast<int>(sizeof(void *) * 8)));
    return ToolResult(kExitInput, what + Format(L", more than the %.0f MiB of memory free; use a smaller -n "
                                                L"or a smaller picture",
                                                MiB(available)));
}
