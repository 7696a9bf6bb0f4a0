/*
 * Pools squared byte differences and byte counts over the frames added, so the result in decibels
 * rates the whole run and is not a mean of per-frame figures. Add measures a frame itself and
 * AddSquaredError takes sums made elsewhere; both feed the same totals and may be mixed.
 */
#include "Psnr.h"

#include <cmath>
#include <limits>

namespace qx::tool
{

void CPsnrMeter::Add(const uint8_t *pFrame, const uint8_t *pReference, size_t rowBytes, size_t rows,
                     size_t stride)
{
    uint64_t sum = 0;
    for (size_t r = 0; r < rows; ++r)
    {
        const uint8_t *a = pFrame + r * stride;
        const uint8_t *b = pReference + r * stride;
        uint32_t rowSum = 0; // at most 65025 per byte: a row of 60000 bytes still fits
        for (size_t i = 0; i < rowBytes; ++i)
        {
            const int32_t d = static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
            rowSum += static_cast<uint32_t>(d * d);
        }
        sum += rowSum;
    }
    m_nSquaredError += sum;
    m_nBytes += static_cast<uint64_t>(rowBytes) * rows;
    ++m_nFrames;
}

void CPsnrMeter::AddSquaredError(uint64_t squaredError, uint64_t bytes)
{
    m_nSquaredError += squaredError;
    m_nBytes += bytes;
    ++m_nFrames;
}

double CPsnrMeter::Decibels() const
{
    // Tested first: without bytes the error is zero too and would read as a perfect match.
    if (m_nBytes == 0)
        return 0.0;
    if (m_nSquaredError == 0)
        return std::numeric_limits<double>::infinity();
    const double mse = static_cast<double>(m_nSquaredError) / static_cast<double>(m_nBytes);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace qx::tool
