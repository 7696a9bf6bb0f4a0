// Which frames become PNG snapshots, and the names they get.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SnapshotOptions
{
    std::wstring outputPattern; // output frames; holds %d, %0Nd or no number
    std::wstring inputPattern;  // the input frame each snapshot was made from
    uint32_t every = 0;         // every K-th output frame (0: not chosen this way)
    std::vector<uint32_t> frames;

    bool Enabled() const { return !outputPattern.empty(); }
    // Output frame `index` is one to snapshot.
    bool Selected(uint64_t index) const;
};
