/*
 * Builds, rotates and frees the linked list of frame buffers behind sliding-window mode. The list
 * ends in null rather than closing on itself; rotation moves the contents, so the head node holds
 * the oldest frame once the window is full.
 */
#include <new>

#include "FrameIntegrator.h"
#include "FrameMemory.h"

namespace qx
{

HResult CFrameIntegrator::AllocateRing(size_t frameSize)
{
    FreeRing(); // never leak a ring that is still there
    // The count comes from the record, so a caller changing it must store the new count first.
    const int32_t count = m_AddAttributes.nFrames;
    for (int32_t i = 0; i < count; ++i)
    {
        FrameNode *node = AllocationShouldFail() ? nullptr : new (std::nothrow) FrameNode;
        uint8_t *buffer = node ? AllocateFrameBuffer(frameSize) : nullptr;
        if (!buffer)
        {
            // This node is not in the list yet, so FreeRing would miss it; delete accepts null
            // when the node itself failed.
            delete node;
            FreeRing();
            return kE_OUTOFMEMORY;
        }
        node->pFrame = buffer;
        node->nFactorIndex = i;
        AppendNode(node);
    }
    m_cbRingFrame = frameSize;
    m_pFillNode = m_pRingHead;
    return kS_OK;
}

void CFrameIntegrator::FreeRing()
{
    while (FrameNode *node = RemoveLastNode())
    {
        FreeFrameBuffer(node->pFrame);
        delete node;
    }
    m_pFillNode = nullptr;
    m_cbRingFrame = 0;
}

void CFrameIntegrator::AppendNode(FrameNode *pNode)
{
    pNode->pNext = nullptr;
    if (!m_pRingTail)
    {
        m_pRingHead = m_pRingTail = pNode;
        return;
    }
    m_pRingTail->pNext = pNode;
    m_pRingTail = pNode;
}

FrameNode *CFrameIntegrator::RemoveLastNode()
{
    FrameNode *last = m_pRingTail;
    if (!last)
        return nullptr;
    if (m_pRingHead == last)
    {
        m_pRingHead = m_pRingTail = nullptr;
        return last;
    }
    FrameNode *before = m_pRingHead;
    // The list has no back links, so the new tail is found by walking from the head.
    while (before->pNext != last)
        before = before->pNext;
    before->pNext = nullptr;
    m_pRingTail = before;
    return last;
}

void CFrameIntegrator::RotateRing()
{
    if (!m_pRingHead || m_pRingHead == m_pRingTail)
        return;
    uint8_t *headFrame = m_pRingHead->pFrame;
    const int32_t headIndex = m_pRingHead->nFactorIndex;
    // Nodes stay linked as they are while each buffer moves with its factor slot: A0 B1 C2 becomes
    // B1 C2 A0. No pixels are copied.
    for (FrameNode *node = m_pRingHead; node->pNext; node = node->pNext)
    {
        node->pFrame = node->pNext->pFrame;
        node->nFactorIndex = node->pNext->nFactorIndex;
    }
    m_pRingTail->pFrame = headFrame;
    m_pRingTail->nFactorIndex = headIndex;
}

} // namespace qx
