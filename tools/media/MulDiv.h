// value * num / den, exactly: the product may need 128 bits, which neither
// build has as a type (the 32-bit one has no __int128).
#pragma once

#include <cstdint>

namespace qx
{

// Rounded to nearest, or truncated; UINT64_MAX when the result does not fit
// in 64 bits or den is 0.
uint64_t MulDiv(uint64_t value, uint64_t num, uint32_t den, bool roundToNearest);

} // namespace qx
