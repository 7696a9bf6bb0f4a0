/*
 * Creates a Win32 event that starts unsignalled and closes its handle only once.
 */
#include "Locks.h"

CAMEvent::CAMEvent(BOOL fManualReset)
    : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr))
{
}

CAMEvent::~CAMEvent()
{
    Close();
}

void CAMEvent::Close()
{
    if (m_hEvent)
    {
        CloseHandle(m_hEvent);
        m_hEvent = nullptr;
    }
}
