// QXVAdd.dll as a client meets it: class objects, unloading, registration
// with regsvr32, and the filter listed by the system device enumerator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>
#include <dshow.h>

#include "ComPtr.h"
#include "QXVAddGuids.h"
#include "QXVAddInterfaces.h"
#include "RegistryKey.h"
#include "SettingsRegistry.h"
#include "TestMediaTypes.h"
#include "RuntimeChain.h"

namespace
{

// Tests the DLL by two routes that share this path helper. The Module fixture loads the file
// directly and calls its two exports through function pointers, so its tests need no registration;
// after each test body it asks whether the module could unload, which means a test must drop its
// references and locks before it returns. The registration test instead runs regsvr32 in a child
// process, checks the registry and the device enumerator, creates the filter by CLSID and streams
// through it, then unregisters and checks what is left. Both routes touch the machine-wide
// settings key, which the tests delete.
std::wstring ModulePath()
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    // Adding 1 keeps the separator: C:\t\test.exe gives C:\t\QXVAdd.dll. With no separator,
    // find_last_of returns npos, which wraps to 0, leaving the bare file name.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"QXVAdd.dll";
}

// The module loaded straight from its file, without registration.
class Module : public testing::Test
{
  protected:
    void SetUp() override
    {
        module = LoadLibraryW(ModulePath().c_str());
        ASSERT_NE(module, nullptr);
        // GetProcAddress returns a generic function type, so the cast goes through void * to the
        // type of the member. The exported function must match that declared signature, since
        // nothing checks it here.
        getClassObject = reinterpret_cast<decltype(getClassObject)>(
            reinterpret_cast<void *>(GetProcAddress(module, "DllGetClassObject")));
        canUnloadNow = reinterpret_cast<decltype(canUnloadNow)>(
            reinterpret_cast<void *>(GetProcAddress(module, "DllCanUnloadNow")));
        ASSERT_NE(getClassObject, nullptr);
        ASSERT_NE(canUnloadNow, nullptr);
    }
    void TearDown() override
    {
        // Runs after the test body's smart pointers have gone out of scope, so S_FALSE here means
        // a leaked reference or an unbalanced LockServer. It must precede FreeLibrary, because the
        // pointer leads into the module's code.
        EXPECT_EQ(canUnloadNow(), S_OK) << "no object of the module may be left";
        FreeLibrary(module);
    }

    HMODULE module = nullptr;
    HRESULT(STDAPICALLTYPE *getClassObject)(REFCLSID, REFIID, void **) = nullptr;
    HRESULT(STDAPICALLTYPE *canUnloadNow)() = nullptr;
};

TEST_F(Module, ClassObjectsForEachClassAndOnlyForThem)
{
    struct Row
    {
        // The last two rows pass a filter category and an interface ID where a class is expected;
        // both must be refused as unknown classes, whatever interface is asked for.
        const CLSID *clsid;
        const IID *iid;
        HRESULT hr;
    } rows[] = {
        {&CLSID_QXVAdd, &IID_IClassFactory, S_OK},
        {&CLSID_QXVAdd, &IID_IUnknown, S_OK},
        {&CLSID_QXVAdd, &IID_IDispatch, E_NOINTERFACE},
        {&CLSID_QXVAddSettingsPage, &IID_IClassFactory, S_OK},
        {&CLSID_QXAboutPage, &IID_IClassFactory, S_OK},
        {&CLSID_QXAboutPage, &IID_IPropertyPage, E_NOINTERFACE},
        {&CLSID_QXSPVideoProcessors, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&IID_IQXVAdd, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Row &row : rows)
    {
        // Starts as a non-null value that is not a real object, so the null check below proves
        // that a failing call cleared the output and did not merely leave it alone.
        IUnknown *object = reinterpret_cast<IUnknown *>(1);
        EXPECT_EQ(getClassObject(*row.clsid, *row.iid, reinterpret_cast<void **>(&object)), row.hr);
        if (SUCCEEDED(row.hr))
            object->Release();
        else
            EXPECT_EQ(object, nullptr);
    }
}

TEST_F(Module, StaysLoadedWhileAnObjectOrALockExists)
{
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_QXVAdd, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
    // No filter exists yet, so the reference to the class object alone must keep the module
    // loaded.
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "the class object itself";
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void **>(&filter)), S_OK);
    // COM lets a new aggregate be asked only for IUnknown, so an outer object together with
    // IID_IBaseFilter has to be refused. The outer passed here is just the address of a local
    // pointer, so the refusal must come before any call on it.
    IUnknown *aggregated = reinterpret_cast<IUnknown *>(1);
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown *>(&filter), IID_IBaseFilter,
                                      reinterpret_cast<void **>(&aggregated)),
              E_NOINTERFACE);
    EXPECT_EQ(aggregated, nullptr);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // With the factory and the filter both released, only the lock count can account for the
    // S_FALSE that follows.
    factory.Release();
    filter.Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "locked";
    // The lock belongs to the module, not to the factory that took it, so a newly obtained class
    // object can undo it. Without this unlock TearDown would report the module as still in use.
    CComPtr<IClassFactory> again;
    ASSERT_EQ(getClassObject(CLSID_QXVAdd, IID_IClassFactory, reinterpret_cast<void **>(&again)), S_OK);
    EXPECT_EQ(again->LockServer(FALSE), S_OK);
}

// Busy blocks and their bytes in every heap of the process (the C runtime's
// allocations included, which the module shares with this program).
struct HeapUse
{
    // Signed, so that a later snapshot with fewer blocks gives a negative difference and not a
    // huge one.
    long long blocks = 0;
    long long bytes = 0;
};

HeapUse ProcessHeapUse()
{
    HeapUse use;
    // The first call only returns the number of heaps. The 16 spare slots leave room for heaps
    // created before the second call, whose result then trims the vector to the handles actually
    // written.
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    for (HANDLE heap : heaps)
    {
        // The lock keeps other threads from changing the heap during the walk. A heap that cannot
        // be locked is left out of the totals. The loop body must not allocate, since that could
        // alter the heap being walked.
        if (!HeapLock(heap))
            continue;
        // HeapWalk starts at the beginning of the heap only when lpData is null, so the entry is
        // zeroed afresh for each heap.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heap, &entry))
        {
            // The walk also reports free blocks, regions and uncommitted ranges; only allocated
            // blocks carry this flag. cbData leaves out the heap's own overhead.
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            {
                ++use.blocks;
                use.bytes += entry.cbData;
            }
        }
        HeapUnlock(heap);
    }
    return use;
}

// Each filter object gives back everything it allocated, the runtime's
// lazily made state of its locks included: a long-running host that creates
// filters again and again must not grow.
TEST_F(Module, FilterObjectsLeaveNoHeapBlocksBehind)
{
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_QXVAdd, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
    // A lifetime that takes every lock of the filter: settings read and
    // applied, pins made.
    auto lifetime = [&] {
        // An ASSERT inside the lambda returns from the lambda only, so a failed step marks the
        // test as failed but the loops below carry on.
        CComPtr<IQXVAdd> filter;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQXVAdd, reinterpret_cast<void **>(&filter)), S_OK);
        _ADDATTRIBUTES a{};
        ASSERT_EQ(filter->GetAddAttributes(&a), S_OK);
        ASSERT_EQ(filter->SetAddAttributes(a), S_OK);
        CComPtr<IBaseFilter> base;
        base.QueryFrom(filter.Get(), IID_IBaseFilter);
        CComPtr<IPin> pin;
        ASSERT_EQ(base->FindPin(L"Out", &pin), S_OK);
    };
    // These rounds run before the first snapshot, so that one-time allocations are not counted as
    // growth.
    for (int i = 0; i < 20; ++i) // first-use allocations of the runtime and the registry
        lifetime();
    constexpr int kLifetimes = 300;
    const HeapUse before = ProcessHeapUse();
    for (int i = 0; i < kLifetimes; ++i)
        lifetime();
    const HeapUse after = ProcessHeapUse();
    // A handful of blocks may come and go with the runtime's own caches; one
    // block left per object would be 300.
    EXPECT_LT(after.blocks - before.blocks, kLifetimes / 30)
        << (after.bytes - before.bytes) << " bytes more after " << kLifetimes << " filters";
    // Removes the whole settings key, including values that were there before the test ran.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
}

// Runs regsvr32 on the module and returns its exit code.
DWORD Regsvr32(const wchar_t *flags)
{
    // The quotes keep a path with spaces as one argument, and /s suppresses the message boxes that
    // would otherwise wait for a user.
    std::wstring command = L"regsvr32.exe /s " + std::wstring(flags) + L" \"" + ModulePath() + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into its command line, hence the pointer to the string's own
    // modifiable buffer. The result for a failed start, 0xFFFFFFFF, cannot be mistaken for the 0
    // the tests expect.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return static_cast<DWORD>(-1);
    // After 60 seconds the wait ends without stopping the child. GetExitCodeProcess then yields
    // STILL_ACTIVE (259), which the tests see as a failure.
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

std::wstring StringValue(HKEY root, const wchar_t *key, const wchar_t *name)
{
    wchar_t value[MAX_PATH] = {};
    // The size is in bytes, not characters: 260 wide characters make 520. A null name reads the
    // key's default value. A value of another type, or one too long for the buffer, also comes
    // back as <missing>.
    DWORD size = sizeof(value);
    if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return value;
}

// The friendly names of the filters the device enumerator lists in a category.
std::vector<std::wstring> ListedFilters(REFCLSID category)
{
    // Only entries with our filter's CLSID are kept, so other filters installed on the machine do
    // not affect the comparisons. An unavailable enumerator also gives an empty list, just like a
    // category without our filter.
    std::vector<std::wstring> names;
    CComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void **>(&devices))))
        return names;
    CComPtr<IEnumMoniker> monikers;
    // An empty or unknown category yields S_FALSE, which SUCCEEDED would accept, and no enumerator
    // to call; hence the comparison with S_OK.
    if (devices->CreateClassEnumerator(category, &monikers, 0) != S_OK)
        return names;
    IMoniker *moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK)
    {
        CComPtr<IPropertyBag> bag;
        if (SUCCEEDED(
                moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag))))
        {
            VARIANT name, clsid;
            VariantInit(&name);
            VariantInit(&clsid);
            if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) &&
                SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR &&
                _wcsicmp(clsid.bstrVal, L"{E2B7DB1F-38C5-11D5-91F6-00104BDB8FF9}") == 0)
                names.push_back(name.bstrVal);
            // Reading the properties allocates their strings. push_back has copied the name by
            // now, so both can be freed whether or not the entry matched.
            VariantClear(&name);
            VariantClear(&clsid);
        }
        // Next hands over a reference with each moniker, so each one is released here, after the
        // bag has gone out of scope.
        moniker->Release();
    }
    return names;
}

void ExpectLateBoundFramesProperty(IBaseFilter *filter)
{
    CComPtr<IDispatch> disp;
    ASSERT_EQ(filter->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&disp)), S_OK);
    // GetIDsOfNames takes non-const strings although it only reads them, hence the cast.
    LPOLESTR name = const_cast<LPOLESTR>(L"Frames");
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    // Scripts and compiled clients may hold on to dispatch IDs, so the exact number is checked,
    // not just that the name resolves.
    EXPECT_EQ(id, 4);
    VARIANT value;
    VariantInit(&value);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    ASSERT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr), S_OK);
    // Two is also the number of frames the streaming check sends to get its single output, so that
    // check depends on this value.
    EXPECT_EQ(value.lVal, 2);

    ITypeLib *library = nullptr;
    ASSERT_EQ(LoadTypeLib(ModulePath().c_str(), &library), S_OK);
    EXPECT_EQ(library->GetTypeInfoCount(), 4u);
    library->Release();
}

// Two frames of 10 and 20 in, one frame of 30 out, with the second's times.
void ExpectBatchOfTwoStreams(IBaseFilter *filter)
{
    qxtest::CRuntimeChain chain(qxtest::MakeRgb24(16, 8), filter);
    ASSERT_EQ(chain.connected, S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    EXPECT_EQ(chain.source->Send(qxtest::FrameSample(0, 10)), S_OK);
    EXPECT_EQ(chain.source->Send(qxtest::FrameSample(1, 20)), S_OK);
    chain.control->Stop();
    const std::vector<qxtest::ReceivedSample> samples = chain.sink->Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].tStart, 400000);
    // A row of 16 RGB24 pixels is 48 bytes, already a multiple of 4, so there is no padding and
    // the frame has 48 * 8 = 384 bytes.
    EXPECT_EQ(samples[0].data.size(), 16u * 3 * 8);
    EXPECT_EQ(samples[0].data[5], 30);
}

const wchar_t kFilterKey[] = L"CLSID\\{E2B7DB1F-38C5-11D5-91F6-00104BDB8FF9}";
const wchar_t kServerKey[] = L"CLSID\\{E2B7DB1F-38C5-11D5-91F6-00104BDB8FF9}\\InprocServer32";
// Each pair holds a property page's class key and the text expected as that key's default value.
const std::pair<const wchar_t *, const wchar_t *> kPageKeys[] = {
    {L"CLSID\\{E2B7DB21-38C5-11D5-91F6-00104BDB8FF9}", L"QUOR Video Add Property Page"},
    {L"CLSID\\{E2B7DB44-38C5-11D5-91F6-00104BDB8FF9}", L"QUOR About Property Page"},
};
// The wide spelling of kSettingsKey. The test deletes through one and reads through the other, so
// both must name the same key.
const wchar_t kSettingsKeyW[] = L"SOFTWARE\\Quorvane Imaging, Inc.\\DShow\\Filters\\Add";

TEST(Registration, Regsvr32RegistersAndUnregistersTheModule)
{
    // Clears settings from earlier runs, so the values checked and counted below come from this
    // one. The test needs rights to write the machine-wide registry, and a fatal failure before
    // the /u step leaves the module registered.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
    // Registering twice leaves one registration.
    ASSERT_EQ(Regsvr32(L""), 0u);
    ASSERT_EQ(Regsvr32(L""), 0u);
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kFilterKey, nullptr), L"QUOR Video Add Filter");
    // Windows paths ignore case, so the registered path may differ from ours in case alone.
    EXPECT_EQ(_wcsicmp(StringValue(HKEY_CLASSES_ROOT, kServerKey, nullptr).c_str(), ModulePath().c_str()), 0);
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kServerKey, L"ThreadingModel"), L"Both");
    for (const auto &page : kPageKeys)
    {
        EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, page.first, nullptr), page.second);
        EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, (std::wstring(page.first) + L"\\InprocServer32").c_str(),
                              L"ThreadingModel"),
                  L"Both");
    }
    {
        CComPtr<IPropertyPage> page;
        EXPECT_EQ(CoCreateInstance(CLSID_QXAboutPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void **>(&page)),
                  S_OK);
    }
    EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kSettingsKeyW, L"Version"), L"Release");
    // Comparing whole lists also checks the double registration: a second entry for the filter
    // would make the list two long.
    EXPECT_EQ(ListedFilters(CLSID_LegacyAmFilterCategory),
              std::vector<std::wstring>{L"QUOR Video Add Filter"});
    EXPECT_EQ(ListedFilters(CLSID_QXSPVideoProcessors), std::vector<std::wstring>{L"QUOR Video Add Filter"});

    // Created by CLSID, the filter streams in the runtime's graph and is
    // controlled late-bound through the module's own type library.
    {
        CComPtr<IBaseFilter> filter;
        ASSERT_EQ(CoCreateInstance(CLSID_QXVAdd, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void **>(&filter)),
                  S_OK);
        ExpectLateBoundFramesProperty(filter);
        ExpectBatchOfTwoStreams(filter);
    }
    // Read again to show that creating and running the filter did not change the value that
    // registration wrote.
    EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kSettingsKeyW, L"Version"), L"Release");

    ASSERT_EQ(Regsvr32(L"/u"), 0u);
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, kFilterKey, nullptr), L"<missing>");
    for (const auto &page : kPageKeys)
        EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, page.first, nullptr), L"<missing>");
    EXPECT_TRUE(ListedFilters(CLSID_LegacyAmFilterCategory).empty());
    EXPECT_TRUE(ListedFilters(CLSID_QXSPVideoProcessors).empty());
    CComPtr<IQXVAdd> gone;
    EXPECT_EQ(CoCreateInstance(CLSID_QXVAdd, nullptr, CLSCTX_INPROC_SERVER, IID_IQXVAdd,
                               reinterpret_cast<void **>(&gone)),
              REGDB_E_CLASSNOTREG);
    // The settings stay; only the registration's own value goes.
    EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kSettingsKeyW, L"Version"), L"<missing>");
    CRegistryKey settings;
    // Opening the key at all shows that it survived unregistration. The Version value has just
    // been found missing, so it is not among the values counted here.
    ASSERT_EQ(settings.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ), ERROR_SUCCESS);
    DWORD values = 0;
    RegQueryInfoKeyA(settings.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                     nullptr, nullptr, nullptr);
    EXPECT_EQ(values, 15u);

    // Unregistering a module that is not registered completes.
    EXPECT_EQ(Regsvr32(L"/u"), 0u);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
}

} // namespace
