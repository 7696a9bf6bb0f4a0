// A host for the frame integrator that stands in for the filter: it reports a
// state, a graph state and a geometry, and its delivery step fills an output
// frame with Transform and records it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "FrameIntegrator.h"

namespace qx::test
{

// An input sample as the tests hand it to Receive.
struct TestFrame
{
    int id = 0;
    std::vector<uint8_t> bytes;
};

struct DeliveredFrame
{
    int inputId = 0; // the input frame whose Receive delivered it
    std::vector<uint8_t> bytes;
};

// Exposes the integrator state to the tests.
class TestIntegrator : public CFrameIntegrator
{
  public:
    using CFrameIntegrator::AppendNode;
    using CFrameIntegrator::CFrameIntegrator;
    using CFrameIntegrator::FreeRing;
    using CFrameIntegrator::m_AddAttributes;
    using CFrameIntegrator::m_bClearPending;
    using CFrameIntegrator::m_bRestartWindow;
    using CFrameIntegrator::m_bRingFull;
    using CFrameIntegrator::m_Kernels;
    using CFrameIntegrator::m_nBatchCount;
    using CFrameIntegrator::m_pAccumulator;
    using CFrameIntegrator::m_pFillNode;
    using CFrameIntegrator::m_pRingHead;
    using CFrameIntegrator::m_pRingTail;
    using CFrameIntegrator::RemoveLastNode;
    using CFrameIntegrator::RotateRing;

    std::vector<int32_t> RingFactorIndices()
    {
        std::vector<int32_t> indices;
        for (FrameNode *n = m_pRingHead; n; n = n->pNext)
            indices.push_back(n->nFactorIndex);
        return indices;
    }
};

class TestHost : public IIntegratorHost
{
  public:
    TestHost() = default;
    virtual ~TestHost() = default;

    IntegratorFilterState GetIntegratorFilterState() const override { return state.load(); }
    int32_t GetIntegratorGraphState() override
    {
        ++graphStateQueries;
        return graphState.load();
    }
    FrameGeometry GetIntegratorGeometry() const override { return geometry; }
    HResult DeliverIntegratedFrame(void *pInputSample) override
    {
        auto *in = static_cast<TestFrame *>(pInputSample);
        if (onDeliver)
            onDeliver(*in);
        if (Failed(bufferResult))
            return bufferResult;
        std::vector<uint8_t> out(outputSize ? outputSize : in->bytes.size(), 0xCD);
        const HResult hr = integrator->Transform(in->bytes.data(), in->bytes.size(), out.data(), out.size());
        if (Failed(hr))
            return hr;
        std::lock_guard<std::mutex> lock(deliveredLock);
        delivered.push_back({in->id, std::move(out)});
        return deliveryResult;
    }
    void OnIntegratorFrameDropped() override { ++dropped; }

    std::atomic<IntegratorFilterState> state{IntegratorFilterState::Stopped};
    std::atomic<int32_t> graphState{kGraphStopped};
    std::atomic<int> graphStateQueries{0};
    std::atomic<int> dropped{0};
    FrameGeometry geometry;
    size_t outputSize = 0; // 0: the input frame's size
    HResult deliveryResult = kS_OK;
    HResult bufferResult = kS_OK; // a failure: no output buffer, Transform is not called
    std::function<void(const TestFrame &)> onDeliver;
    TestIntegrator *integrator = nullptr;

    std::mutex deliveredLock;
    std::vector<DeliveredFrame> delivered;
};

// A host with its integrator, streaming frames of `frameSize` bytes.
struct Rig
{
    explicit Rig(int32_t width = 4, int32_t height = 1, int32_t bitCount = 8)
        : integrator(host)
    {
        host.integrator = &integrator;
        host.geometry = {width, height, bitCount};
        frameSize = static_cast<size_t>(FrameSize64(width, height, bitCount));
    }

    _ADDATTRIBUTES Attributes()
    {
        _ADDATTRIBUTES a{};
        integrator.GetAddAttributes(&a);
        return a;
    }

    void Apply(const std::function<void(_ADDATTRIBUTES &)> &change)
    {
        _ADDATTRIBUTES a = Attributes();
        change(a);
        integrator.SetAddAttributes(a);
    }

    HResult Start()
    {
        const HResult hr = integrator.StartIntegration(true, frameSize);
        if (Succeeded(hr))
            host.state = IntegratorFilterState::Running;
        host.graphState = kGraphRunning;
        return hr;
    }

    void Stop()
    {
        integrator.StopIntegration();
        host.state = IntegratorFilterState::Stopped;
        host.graphState = kGraphStopped;
    }

    // Sends a frame whose every byte is `value`.
    HResult SendFill(int id, uint8_t value) { return Send(id, std::vector<uint8_t>(frameSize, value)); }

    HResult Send(int id, std::vector<uint8_t> bytes)
    {
        TestFrame frame{id, std::move(bytes)};
        return integrator.Receive(&frame, frame.bytes.data(), frame.bytes.size());
    }

    TestHost host;
    TestIntegrator integrator;
    size_t frameSize = 0;
};

} // namespace qx::test
