// PNG files written by the tool itself, fast enough to keep up with the
// stream: each row with the filter (Sub, Up or Paeth) whose output has the
// smallest magnitude, then deflate with Huffman codes made for each block and
// runs of a repeated byte; no search for longer matches, which is where
// general-purpose compressors spend their time on noisy video. Portable (no
// Windows header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::tool
{

struct PngImage
{
    uint32_t width = 0;
    uint32_t height = 0;
    bool gray = false;             // 8-bit gray levels; else 24-bit colour
    bool bgr = false;              // colour bytes in the order blue, green, red (as in a DIB)
    const uint8_t *pTop = nullptr; // the top row
    ptrdiff_t stride = 0;          // bytes from one row to the next one down (negative for bottom-up memory)
};

struct PngToken
{
    uint16_t symbol; // a literal byte, or a deflate length code
    uint16_t extra;  // the length's extra bits
};

// Keeps its work space from one image to the next: a thread that writes
// many snapshots uses one.
class CPngEncoder
{
  public:
    // The whole file into *pPng (its memory is reused too).
    void Encode(const PngImage &image, std::vector<uint8_t> *pPng);

  private:
    void Deflate(const std::vector<uint8_t> &data, std::vector<uint8_t> &out);

    std::vector<uint8_t> m_Filtered, m_Previous, m_Current;
    std::vector<PngToken> m_Tokens;
};

// The whole file.
std::vector<uint8_t> EncodePng(const PngImage &image);

// The checksums the file needs (exposed for tests).
uint32_t Crc32(const uint8_t *p, size_t n, uint32_t crc = 0);
uint32_t Adler32(const uint8_t *p, size_t n, uint32_t adler = 1);

} // namespace qx::tool
