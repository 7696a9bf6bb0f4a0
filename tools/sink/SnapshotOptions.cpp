/*
 * Tells from a frame's index whether it is chosen, by interval before list.
 */
#include "SnapshotOptions.h"

#include <algorithm>

bool SnapshotOptions::Selected(uint64_t index) const
{
    if (!Enabled())
        return false;
    if (every)
        return index % every == 0;
    // The search needs frames in ascending order; a larger index is clamped, not wrapped, to 32
    // bits.
    return std::binary_search(frames.begin(), frames.end(),
                              static_cast<uint32_t>(std::min<uint64_t>(index, 0xFFFFFFFFu)));
}
