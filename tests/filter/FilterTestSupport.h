// Helpers shared by the Video Add filter's tests: creating the filter
// and the settings key.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ComPtr.h"
#include "RegistryKey.h"
#include "QXVAddInterfaces.h"
#include "SettingsRegistry.h"
#include "VideoAddFilter.h"

namespace qxfilter
{

// A new filter, held through the interface asked for.
template <class T> CComPtr<T> CreateFilter(REFIID riid)
{
    HRESULT hr = S_OK;
    CUnknown *inner = CVideoAddFilter::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    CComPtr<T> result;
    if (!inner)
        return result;
    inner->NonDelegatingAddRef();
    EXPECT_EQ(inner->NonDelegatingQueryInterface(riid, reinterpret_cast<void **>(&result)), S_OK);
    inner->NonDelegatingRelease();
    return result;
}

// Every object of the kit made by the test has gone.
inline void ExpectNoObjectsLeft()
{
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0) << "objects still alive";
}

// Deletes the settings key before and after a test.
class SettingsKeyScope
{
  public:
    SettingsKeyScope() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey); }
    ~SettingsKeyScope() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey); }
};

inline bool SameRecord(const _ADDATTRIBUTES &a, const _ADDATTRIBUTES &b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

} // namespace qxfilter
