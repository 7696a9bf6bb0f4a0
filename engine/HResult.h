// Result codes the engine reports, with the values the COM layer gives them.
#pragma once

#include <cstdint>

namespace qx
{

using HResult = int32_t;

constexpr HResult kS_OK = 0;
constexpr HResult kS_FALSE = 1;
constexpr HResult kE_POINTER = static_cast<HResult>(0x80004003u);
constexpr HResult kE_FAIL = static_cast<HResult>(0x80004005u);
constexpr HResult kE_OUTOFMEMORY = static_cast<HResult>(0x8007000Eu);
// "The buffer is not big enough": an output sample smaller than one frame.
constexpr HResult kVFW_E_BUFFER_OVERFLOW = static_cast<HResult>(0x8004020Du);
// "The filter is in the wrong state": a frame while no integration buffers exist.
constexpr HResult kVFW_E_WRONG_STATE = static_cast<HResult>(0x80040227u);

constexpr bool Succeeded(HResult hr)
{
    return hr >= 0;
}
constexpr bool Failed(HResult hr)
{
    return hr < 0;
}

} // namespace qx
