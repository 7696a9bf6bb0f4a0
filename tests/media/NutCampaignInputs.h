// The inputs of the NUT campaign: valid streams to start from, and the
// damage done to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::campaign
{

// splitmix64: the same inputs for the same seed on every machine.
class CRng
{
  public:
    explicit CRng(uint64_t seed)
        : m_State(seed)
    {
    }
    uint64_t Next()
    {
        uint64_t z = (m_State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (n > 0).
    uint64_t Below(uint64_t n) { return Next() % n; }

  private:
    uint64_t m_State;
};

// Streams our muxer writes (RGB and gray, steady and irregular times, odd
// sizes), and, when ffmpeg is on the PATH, streams of ffmpeg's own with
// audio beside the video and frames dropped from the time line.
std::vector<std::vector<uint8_t>> NutBaseStreams();

// Byte damage of any kind: bits and bytes, numbers made huge, ranges cut,
// repeated or inserted, the end cut off; 1 to 4 of them.
void DamageBytes(std::vector<uint8_t> &bytes, CRng &rng);

// ffmpeg's output for the arguments (before its output options -f ...), or
// nothing when ffmpeg is not there or fails.
std::vector<uint8_t> FfmpegOutput(const char *arguments, const char *format);

// Damages the stream in place: bits and bytes, numbers made huge, ranges cut,
// repeated or inserted, the end cut off. Most of the time the packets'
// checksums are computed again afterwards, so that the damage reaches the
// parsers behind them.
void MutateNut(std::vector<uint8_t> &bytes, CRng &rng);

// Puts every packet's checksums right (the header's where it has one).
void FixNutChecksums(std::vector<uint8_t> &bytes);

} // namespace qx::campaign
