// The expected output: the engine's integrator at the scalar level (the byte
// rule written as it reads), driven by a host of its own through the same
// frames and settings changes that the filter gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "AddAttributes.h"
#include "FrameIntegrator.h"

namespace qxrel
{

class CReferenceIntegrator : private qx::IIntegratorHost
{
  public:
    explicit CReferenceIntegrator(const _ADDATTRIBUTES &initial);

    // Streaming starts (the filter pauses from stopped) with frames of cbFrame bytes.
    void Start(size_t cbFrame);
    // Streaming ends (the filter stops).
    void Stop();
    bool Streaming() const { return m_bStreaming; }
    // The apply operation, as the filter runs it in its current state.
    void Apply(const _ADDATTRIBUTES &requested);
    _ADDATTRIBUTES Record() const;

    // One input frame of cbIn bytes. True when an output frame is due; it is
    // then in *pOut.
    bool Receive(const uint8_t *pIn, size_t cbIn, std::vector<uint8_t> *pOut);

  private:
    qx::IntegratorFilterState GetIntegratorFilterState() const override;
    int32_t GetIntegratorGraphState() override;
    qx::FrameGeometry GetIntegratorGeometry() const override;
    qx::HResult DeliverIntegratedFrame(void *pInputSample) override;
    void OnIntegratorFrameDropped() override {}

    qx::CFrameIntegrator m_integrator;
    bool m_bStreaming = false;
    size_t m_cbFrame = 0;
    const uint8_t *m_pIn = nullptr;
    size_t m_cbIn = 0;
    std::vector<uint8_t> *m_pOut = nullptr;
    bool m_bDelivered = false;
};

// The apply operation on a stopped filter: what a record becomes.
_ADDATTRIBUTES AppliedWhileStopped(const _ADDATTRIBUTES &current, const _ADDATTRIBUTES &requested);

} // namespace qxrel
