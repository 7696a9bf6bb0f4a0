// The type library QXVAddLib as a client reads it, and late binding through it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "DualDispatch.h"
#include "QXVAddInterfaces.h"

namespace
{

// A null module handle stands for the running program, so the type library under test is the one
// embedded in the test executable's own resources.
std::wstring OwnPath()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// Loads the library anew for each test. A failed assertion in SetUp skips the test body but
// TearDown still runs, which is why the pointer starts null and is checked before its release.
struct TypeLibrary : testing::Test
{
    void SetUp() override { ASSERT_EQ(LoadTypeLib(OwnPath().c_str(), &lib), S_OK); }
    void TearDown() override
    {
        if (lib)
            lib->Release();
    }
    ITypeLib *lib = nullptr;
};

// Reads the name and, on request, the help string of the type at an index; index -1 stands for the
// library itself. Both BSTRs belong to the caller, so they are copied before they are freed. A
// null BSTR reads as an empty string, and SysFreeString accepts null.
std::wstring Name(ITypeLib *lib, int index, std::wstring *help = nullptr)
{
    BSTR name = nullptr, doc = nullptr;
    EXPECT_EQ(lib->GetDocumentation(index, &name, &doc, nullptr, nullptr), S_OK);
    std::wstring result = name ? name : L"";
    if (help)
        *help = doc ? doc : L"";
    SysFreeString(name);
    SysFreeString(doc);
    return result;
}

TEST_F(TypeLibrary, LibraryAttributes)
{
    // The structure is memory of the type library: it goes back through ReleaseTLibAttr, and
    // before TearDown releases the library.
    TLIBATTR *attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_QXVAddLib));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0x0409u);
    lib->ReleaseTLibAttr(attr);
    std::wstring help;
    EXPECT_EQ(Name(lib, -1, &help), L"QXVAddLib");
    EXPECT_EQ(help, L"QUOR Video Add Filter Library");
}

TEST_F(TypeLibrary, ContentsInOrder)
{
    // The position in this table is the type index that is checked, so reordering the types fails
    // the test even when all four are present. The record is expected to carry no GUID of its own,
    // hence GUID_NULL.
    struct Expected
    {
        const wchar_t *name;
        TYPEKIND kind;
        const GUID *guid;
        WORD flags;
        const wchar_t *help;
    } expected[] = {
        {L"_ADDATTRIBUTES", TKIND_RECORD, &GUID_NULL, 0, L""},
        {L"IQXVAdd", TKIND_INTERFACE, &IID_IQXVAdd, 0, L"IQXVAdd interface"},
        {L"IQXVAddDisp", TKIND_DISPATCH, &IID_IQXVAddDisp, TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE,
         L"IQXVAddDisp interface"},
        {L"QXVAdd", TKIND_COCLASS, &CLSID_QXVAdd, TYPEFLAG_FCANCREATE, L"QUOR Video Add Filter"},
    };
    // Asserted rather than expected, because the loop below asks for indices 0 to 3 and uses the
    // pointers it gets back.
    ASSERT_EQ(lib->GetTypeInfoCount(), 4u);
    for (UINT i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        std::wstring help;
        EXPECT_EQ(Name(lib, i, &help), expected[i].name);
        EXPECT_EQ(help, expected[i].help);
        ITypeInfo *info = nullptr;
        ASSERT_EQ(lib->GetTypeInfo(i, &info), S_OK);
        TYPEATTR *attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->typekind, expected[i].kind);
        EXPECT_TRUE(IsEqualGUID(attr->guid, *expected[i].guid));
        // Only the listed bits are required and further flags are tolerated. With expected flags
        // of 0 both sides are 0, so the check passes for the record and for IQXVAdd whatever their
        // flags are.
        EXPECT_EQ(attr->wTypeFlags & expected[i].flags, expected[i].flags);
        if (attr->typekind == TKIND_RECORD)
        {
            // Size and member count together guard the record's layout: an added member changes
            // the count, and a widened one normally changes the 60 bytes.
            EXPECT_EQ(attr->cbSizeInstance, 60u);
            EXPECT_EQ(attr->cVars, 6);
        }
        info->ReleaseTypeAttr(attr);
        info->Release();
    }
}

// The lookup by GUID has to fail for both interfaces. The test of a missing interface further down
// depends on this, as it uses IID_IQXProcessorControl for an interface the library does not
// describe.
TEST_F(TypeLibrary, TitleAndProcessorControlAreNotDescribed)
{
    ITypeInfo *info = nullptr;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IQXFilterTitle, &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IQXProcessorControl, &info), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibrary, DispatchMembersHaveTheirIdsAndHelpStrings)
{
    ITypeInfo *info = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IQXVAddDisp, &info), S_OK);
    // Late-bound clients may keep these numbers and call by them without asking for the name
    // again, so an id must stay with its member when members are added or moved.
    struct Member
    {
        const wchar_t *name;
        DISPID id;
    } members[] = {
        {L"Enabled", 1},
        {L"PreserveFrameRate", 2},
        {L"Average", 3},
        {L"Frames", 4},
        {L"GetFrameFactor", 5},
        {L"SetFrameFactor", 6},
        {L"IsQUORInputPinConnected", 7},
        {L"IsQUOROutputPinConnected", 8},
        {L"InWidth", 9},
        {L"InHeight", 10},
        {L"OutWidth", 11},
        {L"OutHeight", 12},
        {L"InBits", 13},
        {L"OutBits", 14},
    };
    for (const Member &m : members)
    {
        SCOPED_TRACE(m.name);
        LPOLESTR name = const_cast<LPOLESTR>(m.name);
        // Starts at a value that no entry of the table has, so a lookup that succeeds without
        // writing an id fails the comparison.
        DISPID id = -1;
        ASSERT_EQ(info->GetIDsOfNames(&name, 1, &id), S_OK);
        EXPECT_EQ(id, m.id);
        BSTR doc = nullptr;
        ASSERT_EQ(info->GetDocumentation(id, nullptr, &doc, nullptr, nullptr), S_OK);
        // Ids 5 and 6 are the two methods and the rest are properties. The help string is the kind
        // followed by the name, as in "method GetFrameFactor" or "property Enabled".
        const bool method = m.id == 5 || m.id == 6;
        EXPECT_EQ(std::wstring(doc ? doc : L""), std::wstring(method ? L"method " : L"property ") + m.name);
        SysFreeString(doc);
    }
    info->Release();
}

// A stand-in object with the dual interface, to exercise CDualDispatch alone.
class FakeDual : public CDualInterface<IQXVAddDisp>
{
  public:
    FakeDual()
        : CDualInterface<IQXVAddDisp>(IID_IQXVAddDisp)
    {
    }
    // The three interfaces are answered with the same pointer, which keeps COM's identity rule
    // that IUnknown is one address per object. A refused request clears the output, so the caller
    // is not left with a stale pointer.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, IID_IQXVAddDisp))
        {
            *ppv = static_cast<IQXVAddDisp *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Counts only and deletes nothing, since the tests keep the object on the stack. The count
    // starts at 1 and the tests expect 1 again at the end, which reveals a reference that was
    // leaked or released twice.
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }

    STDMETHODIMP get_Enabled(VARIANT_BOOL *p) override { return Get(p, enabled); }
    STDMETHODIMP put_Enabled(VARIANT_BOOL v) override
    {
        enabled = v;
        return S_OK;
    }
    STDMETHODIMP get_PreserveFrameRate(VARIANT_BOOL *p) override { return Get(p, VARIANT_FALSE); }
    STDMETHODIMP put_PreserveFrameRate(VARIANT_BOOL) override { return S_OK; }
    STDMETHODIMP get_Average(VARIANT_BOOL *p) override { return Get(p, VARIANT_FALSE); }
    STDMETHODIMP put_Average(VARIANT_BOOL) override { return S_OK; }
    STDMETHODIMP get_Frames(int *p) override { return Get(p, frames); }
    STDMETHODIMP put_Frames(int v) override
    {
        frames = v;
        return S_OK;
    }
    // Gives a call both a predictable result and a way to fail: index 3 yields 30, while 12 is
    // outside 0 to 9 and yields E_INVALIDARG. The late-bound test uses exactly these two.
    STDMETHODIMP GetFrameFactor(int index, int *p) override
    {
        if (index < 0 || index > 9)
            return E_INVALIDARG;
        return Get(p, index * 10);
    }
    STDMETHODIMP SetFrameFactor(int, int) override { return S_OK; }
    STDMETHODIMP get_IsQUORInputPinConnected(VARIANT_BOOL *p) override { return Get(p, VARIANT_FALSE); }
    STDMETHODIMP get_IsQUOROutputPinConnected(VARIANT_BOOL *p) override { return Get(p, VARIANT_FALSE); }
    STDMETHODIMP get_InWidth(LONG *p) override { return Get(p, -1L); }
    STDMETHODIMP get_InHeight(LONG *p) override { return Get(p, -1L); }
    STDMETHODIMP get_OutWidth(LONG *p) override { return Get(p, -1L); }
    STDMETHODIMP get_OutHeight(LONG *p) override { return Get(p, -1L); }
    STDMETHODIMP get_InBits(LONG *p) override { return Get(p, -1L); }
    STDMETHODIMP get_OutBits(LONG *p) override { return Get(p, 24L); }

    LONG refs = 1;
    VARIANT_BOOL enabled = VARIANT_TRUE;
    int frames = 2;

  private:
    // Shared by the getters: a null output pointer is refused before anything is written, and the
    // cast fits the value to the property's type.
    template <class T, class V> static HRESULT Get(T *p, V v)
    {
        if (!p)
            return E_POINTER;
        *p = static_cast<T>(v);
        return S_OK;
    }
};

TEST(DualDispatch, ServesTypeInformationFromTheModule)
{
    FakeDual dual;
    UINT count = 0;
    EXPECT_EQ(dual.GetTypeInfoCount(nullptr), E_POINTER);
    EXPECT_EQ(dual.GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);

    // A deliberately invalid non-null pointer: the check after the failed call proves that the
    // output is cleared and not merely left alone.
    ITypeInfo *info = reinterpret_cast<ITypeInfo *>(1);
    EXPECT_EQ(dual.GetTypeInfo(1, 0, &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(dual.GetTypeInfo(0, 0, nullptr), E_POINTER);
    ASSERT_EQ(dual.GetTypeInfo(0, 0, &info), S_OK);
    ITypeInfo *again = nullptr;
    ASSERT_EQ(dual.GetTypeInfo(0, 0, &again), S_OK);
    // The same pointer twice shows that the type information is cached. Each call still hands out
    // a reference of its own, hence the two releases, and none of this may touch the count of the
    // object itself.
    EXPECT_EQ(info, again);
    info->Release();
    again->Release();
    EXPECT_EQ(dual.refs, 1);
}

TEST(DualDispatch, LateBoundCallsReachTheVtable)
{
    FakeDual dual;
    IDispatch *disp = &dual;
    LPOLESTR name = const_cast<LPOLESTR>(L"frames"); // names are case-insensitive
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 4);

    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = 7;
    // A property put passes the new value as a named argument with this special id; without it
    // Invoke does not accept the call as an assignment.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put = {&arg, &named, 1, 1};
    ASSERT_EQ(disp->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(dual.frames, 7);

    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    ASSERT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);

    // A failing member comes back as an exception carrying its code.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    VARIANT out;
    VariantInit(&out);
    args[1].vt = VT_I4;
    args[1].lVal = 12; // index (arguments are in reverse order)
    // The method's output parameter is an ordinary by-reference argument here, so the factor
    // arrives in this variable and not in the result variant.
    LONG value = 0;
    args[0].vt = VT_BYREF | VT_I4;
    args[0].plVal = &value;
    DISPPARAMS call = {args, nullptr, 2, 0};
    EXCEPINFO ex = {};
    EXPECT_EQ(disp->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &call, &out, &ex, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(ex.scode, E_INVALIDARG);
    // The strings of a filled EXCEPINFO belong to the caller. Those left null are harmless to
    // free.
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    // Only the index changes: 3 is in range, so the same call now succeeds and writes 3 * 10 = 30
    // through the reference.
    args[1].lVal = 3;
    ASSERT_EQ(disp->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &call, &out, nullptr, nullptr), S_OK);
    EXPECT_EQ(value, 30);

    // The interface argument of Invoke is reserved and has to be IID_NULL; even a real interface
    // id is refused.
    EXPECT_EQ(disp->Invoke(4, IID_IQXVAdd, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(dual.refs, 1);
}

// The count of 1 is reported without the description being found; the failure shows only when the
// type information is needed.
TEST(DualDispatch, InterfaceMissingFromTheLibraryFailsEveryLookup)
{
    CDualDispatch dispatch(IID_IQXProcessorControl);
    UINT count = 0;
    EXPECT_EQ(dispatch.GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo *info = nullptr;
    EXPECT_EQ(dispatch.GetTypeInfo(0, 0, &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info, nullptr);
    LPOLESTR name = const_cast<LPOLESTR>(L"GetFilterTitle");
    DISPID id = 0;
    EXPECT_EQ(dispatch.GetIDsOfNames(IID_NULL, &name, 1, 0, &id), TYPE_E_ELEMENTNOTFOUND);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // A wrong interface argument is reported ahead of the missing description, as the next call
    // shows by differing only in that argument. The object pointer can be null because both calls
    // have to fail before a member is reached.
    EXPECT_EQ(dispatch.Invoke(nullptr, 1, IID_IQXVAdd, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(dispatch.Invoke(nullptr, 1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              TYPE_E_ELEMENTNOTFOUND);
}

TEST(DualDispatch, ConcurrentFirstCallsShareOneCachedInterface)
{
    // The race exists only on the first call of a dispatcher, so every round builds a new one.
    for (int round = 0; round < 20; ++round)
    {
        CDualDispatch dispatch(IID_IQXVAddDisp);
        constexpr int kThreads = 8;
        ITypeInfo *seen[kThreads] = {};
        HRESULT results[kThreads] = {};
        std::vector<std::thread> threads;
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own slots, and these are read after the joins, so the arrays need no lock.
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] { results[i] = dispatch.GetTypeInfo(0, 0, &seen[i]); });
        for (std::thread &t : threads)
            t.join();
        for (int i = 0; i < kThreads; ++i)
        {
            EXPECT_EQ(results[i], S_OK);
            // A thread that loses the race has to return the winner's pointer, not a second copy
            // of its own.
            EXPECT_EQ(seen[i], seen[0]);
        }
        // Every successful call took a reference, even though the pointers are equal, so each slot
        // is released separately.
        for (ITypeInfo *info : seen)
            if (info)
                info->Release();
    }
}

} // namespace
