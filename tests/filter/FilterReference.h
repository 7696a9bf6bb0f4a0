// What the Video Add filter must deliver: the engine driven by a host of its
// own on one thread at the scalar level, frame by frame as the tests send them.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "FrameIntegrator.h"

namespace qxfilter
{

using Bytes = std::vector<uint8_t>;

// Acts as host and engine at once: Send runs Receive on the caller's thread, and a finished frame
// comes back through DeliverIntegratedFrame, which appends it to outputs. Start must come before
// the first Send.
class Reference : public qx::IIntegratorHost
{
  public:
    explicit Reference(size_t frameSize)
        : m_integrator(*this)
        , m_frameSize(frameSize)
    {
        m_integrator.InitAddAttributes(qx::DefaultAddAttributes());
    }
    void Start(const _ADDATTRIBUTES &a)
    {
        m_state = qx::IntegratorFilterState::Stopped;
        m_integrator.SetAddAttributes(a);
        m_integrator.StartIntegration(true, m_frameSize);
        m_state = qx::IntegratorFilterState::Running;
        m_integrator.ForceScalar();
    }
    void Apply(const _ADDATTRIBUTES &a)
    {
        m_integrator.SetAddAttributes(a);
        m_integrator.ForceScalar();
    }
    void Send(int index, const Bytes &frame)
    {
        // Receive gets a null sample, so the delivery callback finds its input through these two
        // members. The pointer is borrowed and needs to stay valid only while Receive runs.
        m_index = index;
        m_frame = &frame;
        m_integrator.Receive(nullptr, frame.data(), frame.size());
    }
    std::vector<std::pair<int, Bytes>> outputs;

  private:
    class Integrator : public qx::CFrameIntegrator
    {
      public:
        using qx::CFrameIntegrator::CFrameIntegrator;
        // Replaces the whole kernel table. Start and Apply call it last, so the scalar routines
        // are in place before the next Send.
        void ForceScalar()
        {
            m_Kernels = {qx::AccumulateFrameScalar, qx::SlideFrameScalar,   qx::AccumulateFrameToScalar,
                         qx::SlideFrameToScalar,    qx::SlideFrameToScalar, qx::CpuLevel::Scalar};
        }
    };

    qx::IntegratorFilterState GetIntegratorFilterState() const override { return m_state; }
    int32_t GetIntegratorGraphState() override { return qx::kGraphRunning; }
    qx::FrameGeometry GetIntegratorGeometry() const override { return {}; }
    qx::HResult DeliverIntegratedFrame(void *) override
    {
        Bytes out(m_frameSize);
        m_integrator.Transform(m_frame->data(), m_frame->size(), out.data(), out.size());
        // The index names the input whose Send caused this output: a batch of inputs 0 and 1 is
        // stored under 1.
        outputs.push_back({m_index, out});
        return qx::kS_OK;
    }
    void OnIntegratorFrameDropped() override {}

    Integrator m_integrator;
    size_t m_frameSize;
    qx::IntegratorFilterState m_state = qx::IntegratorFilterState::Stopped;
    int m_index = 0;
    const Bytes *m_frame = nullptr;
};

// Takes the top eight bits of one generator draw per byte, so equal seeds and sizes repeat the
// same frames.
inline Bytes RandomFrame(std::mt19937 &rng, size_t size)
{
    Bytes frame(size);
    for (uint8_t &b : frame)
        b = static_cast<uint8_t>(rng() >> 24);
    return frame;
}

} // namespace qxfilter
