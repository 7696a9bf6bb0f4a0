// QXVAdd.dll as a client meets it: loaded from beside this program through
// its own exports, the filter made by its class factory. The module's
// allocations are watched (AllocationHooks).
#pragma once

#include <windows.h>
#include <dshow.h>

namespace qxrel
{

class CModuleUnderTest
{
  public:
    // Loads the module once per process; false (with a message on stderr)
    // when it or its exports are missing.
    static bool Load();
    static HMODULE Handle();
    // A new filter through the class factory (IBaseFilter).
    static HRESULT CreateFilter(IBaseFilter **ppFilter);
    // The class factory itself, for aggregation and locking cases.
    static HRESULT ClassFactory(IClassFactory **ppFactory);
    // S_OK when no object of the module is alive and no lock is held.
    static HRESULT CanUnloadNow();
    // True when the address lies inside the module's image.
    static bool Contains(const void *p);
};

// Busy blocks in the C runtime's heap and in the process heap, and the C
// runtime blocks the module holds.
struct HeapCensus
{
    long crtBlocks = 0;
    long processBlocks = 0;
    long moduleBlocks = 0;
    long Total() const { return crtBlocks + processBlocks; }
};

HeapCensus TakeHeapCensus();

} // namespace qxrel
