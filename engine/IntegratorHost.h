// What the filter that owns a frame integrator supplies to it.
#pragma once

#include <cstdint>

#include "HResult.h"

namespace qx
{

enum class IntegratorFilterState
{
    Stopped,
    Paused,
    Running,
};

// Width, signed height (negative for a top-down frame) and bit count of the
// connected input type; all 0 while the input is not connected.
struct FrameGeometry
{
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nBitCount = 0;
};

// Graph run state values, as IMediaControl::GetState reports them.
constexpr int32_t kGraphStopped = 0;
constexpr int32_t kGraphPaused = 1;
constexpr int32_t kGraphRunning = 2;

class IIntegratorHost
{
  public:
    // The filter's own state. Called by the settings operations while a state
    // change may be holding the filter's locks: must not take them.
    virtual IntegratorFilterState GetIntegratorFilterState() const = 0;

    // The filter graph's run state (kGraphPaused when paused); may wait up to
    // a second for the graph. Never called on the thread inside Receive.
    virtual int32_t GetIntegratorGraphState() = 0;

    virtual FrameGeometry GetIntegratorGeometry() const = 0;

    // The delivery step for the input sample handed to Receive: obtains an
    // output sample, copies the input's times and flags, calls Transform and
    // delivers downstream. Returns the downstream result.
    virtual HResult DeliverIntegratedFrame(void *pInputSample) = 0;

    // A sample too short to hold a frame was dropped without output.
    virtual void OnIntegratorFrameDropped() = 0;

  protected:
    ~IIntegratorHost() = default;
};

} // namespace qx
