/*
 * Works out expected output frames by running the engine's integrator with this object as its
 * host. Receive parks the caller's buffers in members and hands over the input; when an output is
 * due, the integrator calls DeliverIntegratedFrame within that call, and this runs Transform into
 * the parked vector. Start has to come before Receive, because it sets the output size.
 */
#include "ReferenceIntegrator.h"

#include "PixelKernels.h"

namespace qxrel
{

namespace
{

// The reference is the byte rule itself, never a vector kernel.
const bool g_bScalar = [] {
    qx::SetCpuLevelLimit(qx::CpuLevel::Scalar);
    return true;
}();

} // namespace

CReferenceIntegrator::CReferenceIntegrator(const _ADDATTRIBUTES &initial)
    : m_integrator(*this)
{
    (void)g_bScalar;
    m_integrator.InitAddAttributes(initial);
}

void CReferenceIntegrator::Start(size_t cbFrame)
{
    m_cbFrame = cbFrame;
    m_integrator.StartIntegration(true, cbFrame);
    m_bStreaming = true;
}

void CReferenceIntegrator::Stop()
{
    m_integrator.StopIntegration();
    m_bStreaming = false;
}

void CReferenceIntegrator::Apply(const _ADDATTRIBUTES &requested)
{
    m_integrator.SetAddAttributes(requested);
}

_ADDATTRIBUTES CReferenceIntegrator::Record() const
{
    return m_integrator.ReadAddAttributesDirect();
}

bool CReferenceIntegrator::Receive(const uint8_t *pIn, size_t cbIn, std::vector<uint8_t> *pOut)
{
    m_pIn = pIn;
    m_cbIn = cbIn;
    m_pOut = pOut;
    // Cleared for each frame, since the integrator may take one in without delivering; Receive
    // would otherwise report an earlier output again.
    m_bDelivered = false;
    m_integrator.Receive(nullptr, pIn, cbIn);
    return m_bDelivered;
}

qx::IntegratorFilterState CReferenceIntegrator::GetIntegratorFilterState() const
{
    return m_bStreaming ? qx::IntegratorFilterState::Running : qx::IntegratorFilterState::Stopped;
}

int32_t CReferenceIntegrator::GetIntegratorGraphState()
{
    return m_bStreaming ? qx::kGraphRunning : qx::kGraphStopped;
}

qx::FrameGeometry CReferenceIntegrator::GetIntegratorGeometry() const
{
    return {};
}

qx::HResult CReferenceIntegrator::DeliverIntegratedFrame(void *)
{
    // Sized by Start's cbFrame, not by cbIn, and zeroed so that nothing in the caller's vector
    // carries over.
    m_pOut->assign(m_cbFrame, 0);
    m_integrator.Transform(m_pIn, m_cbIn, m_pOut->data(), m_pOut->size());
    m_bDelivered = true;
    return qx::kS_OK;
}

_ADDATTRIBUTES AppliedWhileStopped(const _ADDATTRIBUTES &current, const _ADDATTRIBUTES &requested)
{
    CReferenceIntegrator reference(current);
    reference.Apply(requested);
    return reference.Record();
}

} // namespace qxrel
