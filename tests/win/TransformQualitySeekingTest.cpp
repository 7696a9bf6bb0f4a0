// Quality messages and seeking through the transform base's pins: where a
// message goes upstream, and what the output pin's IMediaSeeking answers.
#include "TransformFixture.h"

using namespace qxtest;

namespace
{

class TransformQualityAndSeeking : public TransformChain
{
};

// Stands in for a quality manager: it keeps the last message with its sender and counts the calls,
// so a test can tell whether a message came here or went upstream.
class QualityRecorder
    : public CUnknown
    , public IQualityControl
{
  public:
    QualityRecorder()
        : CUnknown("QualityRecorder", nullptr)
    {
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP Notify(IBaseFilter *pSelf, Quality q) override
    {
        // Kept for comparing addresses; no reference is taken, so it must not be used to call the
        // filter later.
        m_pSender = pSelf;
        m_q = q;
        ++m_cCalls;
        return S_OK;
    }
    STDMETHODIMP SetSink(IQualityControl *) override { return E_NOTIMPL; }
    IBaseFilter *m_pSender = nullptr;
    Quality m_q = {};
    int m_cCalls = 0;
};

// A message from the sink enters at the output pin, passes through the filter and leaves by the
// input pin, either to the sink set there or to the upstream peer. The running counts show which
// way each one took.
TEST_F(TransformQualityAndSeeking, QualityMessagesGoToTheSinkOrUpstream)
{
    Create();
    Quality q = {Flood, 1200, 300, 800000};
    IQualityControl *pInputQuality = nullptr, *pOutputQuality = nullptr;
    ASSERT_HR(S_OK, m_pFilter->InputPin()->QueryInterface(IID_IQualityControl,
                                                          reinterpret_cast<void **>(&pInputQuality)));
    ASSERT_HR(S_OK, m_pFilter->OutputPin()->QueryInterface(IID_IQualityControl,
                                                           reinterpret_cast<void **>(&pOutputQuality)));
    EXPECT_HR(S_OK, pInputQuality->Notify(m_pSink, q)) << "accepted and ignored";
    // Without an input connection there is no peer to pass the message to, and the output pin
    // reports that instead of swallowing it.
    EXPECT_HR(VFW_E_NOT_FOUND, pOutputQuality->Notify(m_pSink, q)) << "nobody upstream";

    ConnectInput();
    ConnectOutput();
    EXPECT_HR(S_OK, m_pSink->SendQuality(q));
    EXPECT_EQ(1u, m_pSource->QualityMessages().size());

    // A sink set on the input pin takes the messages instead; one set on the
    // output pin changes nothing.
    QualityRecorder recorder;
    EXPECT_HR(S_OK, pOutputQuality->SetSink(&recorder));
    EXPECT_HR(S_OK, m_pSink->SendQuality(q));
    EXPECT_EQ(2u, m_pSource->QualityMessages().size());
    // SetSink on the output succeeds but is not consulted: the source's count goes from 1 to 2 and
    // the recorder stays at 0.
    EXPECT_EQ(0, recorder.m_cCalls);
    EXPECT_HR(S_OK, pInputQuality->SetSink(&recorder));
    EXPECT_HR(S_OK, m_pSink->SendQuality(q));
    // Still 2, so the recorder replaces the source as the receiver and does not merely listen in.
    EXPECT_EQ(2u, m_pSource->QualityMessages().size());
    EXPECT_EQ(1, recorder.m_cCalls);
    // The sender named to the receiver is the transform filter, not the sink that raised the
    // message.
    EXPECT_EQ(static_cast<IBaseFilter *>(m_pFilter), recorder.m_pSender);
    EXPECT_EQ(1200, recorder.m_q.Proportion);
    // The recorder is a local object, so the input pin has to forget it before the test returns.
    pInputQuality->SetSink(nullptr);
    pInputQuality->Release();
    pOutputQuality->Release();
}

// The seeking pointer is taken before the input is connected and used again afterwards, so the
// pass-through must look for its upstream peer at call time and not remember that there was none.
TEST_F(TransformQualityAndSeeking, SeekingInterfacesOfTheOutputPin)
{
    Create();
    IPin *pOutput = m_pFilter->OutputPin();
    // Without an upstream peer the pass-through has nobody to ask.
    IMediaSeeking *pSeeking = nullptr, *pAgain = nullptr;
    ASSERT_HR(S_OK, pOutput->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&pSeeking)));
    ASSERT_HR(S_OK, pOutput->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&pAgain)));
    // The second query must give the same object; a new pass-through for each query would show up
    // here.
    EXPECT_EQ(pSeeking, pAgain);
    pAgain->Release();
    LONGLONG duration = 0;
    EXPECT_HR(E_NOTIMPL, pSeeking->GetDuration(&duration));

    // IMediaPosition is the pass-through's own; it answers for the pin.
    IMediaPosition *pPosition = nullptr;
    ASSERT_HR(S_OK, pOutput->QueryInterface(IID_IMediaPosition, reinterpret_cast<void **>(&pPosition)));
    // Compared as raw addresses: the two interfaces are distinct, yet queries made through
    // IMediaPosition below lead back to the pin and its IMediaSeeking.
    EXPECT_NE(static_cast<void *>(pSeeking), static_cast<void *>(pPosition));
    IMediaSeeking *pViaPosition = nullptr;
    ASSERT_HR(S_OK, pPosition->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&pViaPosition)));
    EXPECT_EQ(pSeeking, pViaPosition);
    pViaPosition->Release();
    IPin *pPinViaPosition = nullptr;
    ASSERT_HR(S_OK, pPosition->QueryInterface(IID_IPin, reinterpret_cast<void **>(&pPinViaPosition)));
    EXPECT_EQ(pOutput, pPinViaPosition);
    pPinViaPosition->Release();
    pPosition->Release();

    ConnectInput();
    LONGLONG upstream = 0;
    IMediaSeeking *pUpstream = nullptr;
    // The source's own answer serves as the reference, so the test needs no fixed duration.
    ASSERT_HR(S_OK,
              m_pSource->Pin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&pUpstream)));
    EXPECT_HR(S_OK, pUpstream->GetDuration(&upstream));
    EXPECT_HR(S_OK, pSeeking->GetDuration(&duration));
    EXPECT_EQ(upstream, duration);
    GUID format = GUID_NULL;
    EXPECT_HR(S_OK, pSeeking->QueryPreferredFormat(&format));
    EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, format);
    EXPECT_HR(S_FALSE, pSeeking->IsFormatSupported(&TIME_FORMAT_SAMPLE));
    pUpstream->Release();
    pSeeking->Release();
}

} // namespace
