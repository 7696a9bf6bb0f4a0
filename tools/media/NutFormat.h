// The NUT container's building blocks, as the format defines them:
// start codes, frame flags, variable-length numbers, the CRC-32 of its
// checksums. The tool speaks NUT with ffmpeg on both sides of the graph:
// raw frames with their exact time stamps, whatever the frame rate does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::nut
{

constexpr char kFileId[] = "nut/multimedia container"; // followed by a zero byte
constexpr size_t kFileIdBytes = sizeof(kFileId);       // with the zero byte

constexpr uint64_t StartCode(char c, uint64_t low48)
{
    return low48 + ((((uint64_t)'N' << 8) + (uint64_t)(unsigned char)c) << 48);
}
constexpr uint64_t kMainStartCode = StartCode('M', 0x7A561F5F04ADull);
constexpr uint64_t kStreamStartCode = StartCode('S', 0x11405BF2F9DBull);
constexpr uint64_t kSyncpointStartCode = StartCode('K', 0xE4ADEECA4569ull);
constexpr uint64_t kIndexStartCode = StartCode('X', 0xDD672F23E64Eull);
constexpr uint64_t kInfoStartCode = StartCode('I', 0xAB68B596BA78ull);

// Packets larger than this carry a checksum of their header.
constexpr uint64_t kHeaderChecksumThreshold = 4096;

enum FrameFlag : uint32_t
{
    kFlagKey = 1u << 0,
    kFlagEndOfRelevance = 1u << 1,
    kFlagCodedPts = 1u << 3,
    kFlagStreamId = 1u << 4,
    kFlagSizeMsb = 1u << 5,
    kFlagChecksum = 1u << 6,
    kFlagReserved = 1u << 7,
    kFlagSideMetaData = 1u << 8,
    kFlagHeaderIndex = 1u << 10,
    kFlagMatchTime = 1u << 11,
    kFlagCoded = 1u << 12,
    kFlagInvalid = 1u << 13,
};

enum StreamClass : uint32_t
{
    kClassVideo = 0,
    kClassAudio = 1,
};

// CRC-32 with the generator 0x104C11DB7, most significant bit first, from
// `crc` (the format starts from zero).
uint32_t Crc32(const uint8_t *pData, size_t cb, uint32_t crc = 0);

// Appends the variable-length unsigned (v) and signed (s) numbers and the
// big-endian fixed-width fields.
void PutV(std::vector<uint8_t> &out, uint64_t value);
void PutS(std::vector<uint8_t> &out, int64_t value);
void PutU32(std::vector<uint8_t> &out, uint32_t value);
void PutU64(std::vector<uint8_t> &out, uint64_t value);
// A vb field: the length, then the bytes.
void PutBytes(std::vector<uint8_t> &out, const void *pData, size_t cb);

// value * num / den rounded to nearest, exactly (the product may need 128
// bits); UINT64_MAX when the result does not fit or den is 0.
uint64_t MulDivRound(uint64_t value, uint64_t num, uint32_t den);

} // namespace qx::nut
