// Peak signal-to-noise ratio of frames against a reference, over all the
// frames seen: 10 log10(255^2 / MSE), the squared errors summed over every
// pixel byte (row padding excluded) of every frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::tool
{

class CPsnrMeter
{
  public:
    // One frame of `rows` rows of `rowBytes` bytes each, `stride` apart.
    void Add(const uint8_t *pFrame, const uint8_t *pReference, size_t rowBytes, size_t rows, size_t stride);
    // One frame of `bytes` bytes whose squared errors were summed elsewhere.
    void AddSquaredError(uint64_t squaredError, uint64_t bytes);

    uint64_t Frames() const { return m_nFrames; }
    // Decibels; infinite when every byte matched, 0 before any frame.
    double Decibels() const;

  private:
    uint64_t m_nSquaredError = 0;
    uint64_t m_nBytes = 0;
    uint64_t m_nFrames = 0;
};

} // namespace qx::tool
