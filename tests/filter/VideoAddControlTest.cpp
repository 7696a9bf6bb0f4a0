// The control interfaces of the filter: the dual interface early and late
// bound, and the processor control interface.
#include "FilterTestSupport.h"

namespace qxfilter
{
namespace
{

// Holds one filter through four of its interfaces, so a test can write through one and check the
// effect through another. The record read through IQXVAdd is the common reference for what the
// filter really stored.
class Control : public testing::Test
{
  protected:
    void SetUp() override
    {
        filter = CreateFilter<IQXVAdd>(IID_IQXVAdd);
        // A fatal failure here makes gtest skip the test body, which would otherwise use null
        // pointers.
        ASSERT_TRUE(filter);
        filter->QueryInterface(IID_IQXVAddDisp, reinterpret_cast<void **>(&dual));
        filter->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&disp));
        filter->QueryInterface(IID_IQXProcessorControl, reinterpret_cast<void **>(&processor));
    }
    void TearDown() override
    {
        // Each of the four pointers keeps the filter alive, so they must be let go before the
        // object count is checked. Left to the fixture's destructor, they would go too late and
        // the count would not be zero.
        processor.Release();
        disp.Release();
        dual.Release();
        filter.Release();
        ExpectNoObjectsLeft();
    }

    _ADDATTRIBUTES Record()
    {
        _ADDATTRIBUTES a{};
        filter->GetAddAttributes(&a);
        return a;
    }

    // Looks the name up through IDispatch, as a script host would. The id starts as
    // DISPID_UNKNOWN, so a failed lookup returns a defined value as well as failing the check.
    DISPID IdOf(const wchar_t *name)
    {
        LPOLESTR n = const_cast<LPOLESTR>(name);
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        return id;
    }

    HRESULT Put(DISPID id, VARIANT value)
    {
        // IDispatch requires the new value of a property put to be a named argument called
        // DISPID_PROPERTYPUT; hence one argument, one name.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params = {&value, &named, 1, 1};
        return disp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    }

    VARIANT Get(DISPID id)
    {
        VARIANT result;
        VariantInit(&result);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        EXPECT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
                  S_OK);
        return result;
    }

    // A method call with two int arguments, the way a script host makes it;
    // returns the HRESULT the method gave (unwrapped from DISP_E_EXCEPTION).
    HRESULT CallFactor(DISPID id, LONG index, VARIANT second)
    {
        VARIANT args[2];
        args[0] = second; // arguments in reverse order
        VariantInit(&args[1]);
        args[1].vt = VT_I4;
        args[1].lVal = index;
        DISPPARAMS params = {args, nullptr, 2, 0};
        EXCEPINFO ex = {};
        HRESULT hr = disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &ex, nullptr);
        if (hr == DISP_E_EXCEPTION)
        {
            // Invoke may report a method's failure as an exception, with the real code in scode.
            // Returning that lets the tests compare against the method's own HRESULT. The strings
            // in EXCEPINFO belong to the caller and must be freed here.
            hr = ex.scode;
            SysFreeString(ex.bstrSource);
            SysFreeString(ex.bstrDescription);
            SysFreeString(ex.bstrHelpFile);
        }
        return hr;
    }

    static VARIANT Int(LONG v)
    {
        VARIANT var;
        VariantInit(&var);
        var.vt = VT_I4;
        var.lVal = v;
        return var;
    }
    static VARIANT Bool(VARIANT_BOOL v)
    {
        VARIANT var;
        VariantInit(&var);
        var.vt = VT_BOOL;
        var.boolVal = v;
        return var;
    }

    CComPtr<IQXVAdd> filter;
    CComPtr<IQXVAddDisp> dual;
    CComPtr<IDispatch> disp;
    CComPtr<IQXProcessorControl> processor;
};

TEST_F(Control, BooleanPropertiesReadAnyNonZeroAsTrueAndStoreOne)
{
    _ADDATTRIBUTES a = Record();
    // The whole-record setter keeps the 5 as it is, and the getter turns it into VARIANT_TRUE,
    // which is -1. Writing through the property stores 1 instead, so the record does not take over
    // the -1.
    a.bEnable = 5;
    filter->SetAddAttributes(a);
    VARIANT_BOOL enabled = 0;
    EXPECT_EQ(dual->get_Enabled(&enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE);
    EXPECT_EQ(dual->get_Enabled(nullptr), E_POINTER);
    EXPECT_EQ(dual->put_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_EQ(Record().bEnable, 1);
    EXPECT_EQ(dual->put_Average(VARIANT_TRUE), S_OK);
    EXPECT_EQ(Record().bAverage, 1);
    EXPECT_EQ(dual->put_Average(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Record().bAverage, 0);
}

TEST_F(Control, FramesAndFactorsFollowTheApplyRules)
{
    // The rows depend on their order, because a frame count outside the range is ignored, not
    // clamped, and still returns S_OK. 11 and 1 leave the starting value 2, 10 and 4 are stored,
    // and 0 leaves the 4 from the row before.
    struct FramesRow
    {
        int written, stored;
    } frames[] = {{11, 2}, {1, 2}, {10, 10}, {4, 4}, {0, 4}};
    for (const FramesRow &row : frames)
    {
        EXPECT_EQ(dual->put_Frames(row.written), S_OK);
        int value = 0;
        EXPECT_EQ(dual->get_Frames(&value), S_OK);
        EXPECT_EQ(value, row.stored) << "after writing " << row.written;
    }
    // Factors, unlike frame counts, are clamped to 0..100: 150 becomes 100 and -7 becomes 0. An
    // index outside 0..9 is refused. A stored value of -1 marks the refused rows.
    struct FactorRow
    {
        int index, written;
        HRESULT hr;
        int stored;
    } factors[] = {{3, 150, S_OK, 100},
                   {3, -7, S_OK, 0},
                   {9, 55, S_OK, 55},
                   {10, 50, E_INVALIDARG, -1},
                   {-1, 50, E_INVALIDARG, -1}};
    for (const FactorRow &row : factors)
    {
        SCOPED_TRACE(row.index);
        const _ADDATTRIBUTES before = Record();
        EXPECT_EQ(dual->SetFrameFactor(row.index, row.written), row.hr);
        // A refused write must leave the whole record as it was, and reading the same index must
        // be refused too.
        if (row.stored < 0)
        {
            EXPECT_TRUE(SameRecord(before, Record()));
            int value = 0;
            EXPECT_EQ(dual->GetFrameFactor(row.index, &value), E_INVALIDARG);
            continue;
        }
        int value = -1;
        EXPECT_EQ(dual->GetFrameFactor(row.index, &value), S_OK);
        EXPECT_EQ(value, row.stored);
    }
    // Every slot can be read, also beyond the frame count.
    dual->put_Frames(2);
    // The 55 was written by the third row of the table; lowering the frame count to 2 must not
    // clear it.
    int slot9 = 0;
    EXPECT_EQ(dual->GetFrameFactor(9, &slot9), S_OK);
    EXPECT_EQ(slot9, 55);
    EXPECT_EQ(dual->GetFrameFactor(0, nullptr), E_POINTER);
}

TEST_F(Control, LateBindingReachesEveryMember)
{
    // Callers may use these ids as plain numbers, as the calls below do, so renumbering a member
    // breaks them.
    EXPECT_EQ(IdOf(L"Frames"), 4);
    EXPECT_EQ(IdOf(L"GetFrameFactor"), 5);
    EXPECT_EQ(IdOf(L"OutBits"), 14);

    EXPECT_EQ(Put(4, Int(7)), S_OK);
    VARIANT frames = Get(4);
    EXPECT_EQ(frames.vt, VT_I4);
    EXPECT_EQ(frames.lVal, 7);
    // The lower-case name must find the Enabled property too. Id 1 then reads back what was
    // written through the looked-up id.
    EXPECT_EQ(Put(IdOf(L"enabled"), Bool(VARIANT_FALSE)), S_OK);
    EXPECT_EQ(Record().bEnable, 0);
    VARIANT enabled = Get(1);
    EXPECT_EQ(enabled.vt, VT_BOOL);
    EXPECT_EQ(enabled.boolVal, VARIANT_FALSE);
    // Nothing is connected, so the width reads as -1, not as an error.
    VARIANT width = Get(9);
    EXPECT_EQ(width.lVal, -1);

    EXPECT_EQ(CallFactor(6, 2, Int(40)), S_OK);
    EXPECT_EQ(Record().nFactors[2], 40);
    EXPECT_EQ(CallFactor(6, 12, Int(40)), E_INVALIDARG);
    LONG out = 0;
    VARIANT ref;
    VariantInit(&ref);
    // A late-bound caller receives an output value through a by-reference VARIANT; the method
    // writes through plVal into out.
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &out;
    EXPECT_EQ(CallFactor(5, 2, ref), S_OK);
    EXPECT_EQ(out, 40);
    EXPECT_EQ(CallFactor(5, -1, ref), E_INVALIDARG);

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    // Invoke's second parameter is reserved and must be IID_NULL. Another IID is refused even
    // though id 4 and the arguments are valid.
    EXPECT_EQ(disp->Invoke(4, IID_IQXVAdd, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    UINT count = 0;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // The pointer starts as a non-null dummy so that the last check proves GetTypeInfo clears it
    // on failure. Index 1 is past the end, as there is one type info.
    ITypeInfo *info = reinterpret_cast<ITypeInfo *>(1);
    EXPECT_EQ(disp->GetTypeInfo(1, 0, &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info, nullptr);
}

TEST_F(Control, ProcessorControlKeepsItsOwnRecordOrder)
{
    _ADDSETTINGS s{};
    LONG size = 0;
    // With a null record the call reports the size alone, so a caller can ask how much room it
    // needs. Leaving out both pointers is an error.
    EXPECT_EQ(processor->GetSettings(nullptr, &size), S_OK);
    EXPECT_EQ(size, 60);
    EXPECT_EQ(processor->GetSettings(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(processor->SetSettings(nullptr), E_POINTER);

    ASSERT_EQ(processor->GetSettings(&s, nullptr), S_OK);
    // The record is edited as raw bytes at fixed offsets, which pins the binary layout: nFrames
    // must be at 0 and bEnable at 48. A reordered struct would still compile, but the checks
    // through Record would fail.
    BYTE raw[60];
    memcpy(raw, &s, 60);
    const int32_t four = 4, zero = 0;
    memcpy(raw + 0, &four, 4);  // nFrames
    memcpy(raw + 48, &zero, 4); // bEnable
    memcpy(&s, raw, 60);
    EXPECT_EQ(processor->SetSettings(&s), S_OK);
    EXPECT_EQ(Record().nFrames, 4);
    EXPECT_EQ(Record().bEnable, 0);
    _ADDSETTINGS back{};
    ASSERT_EQ(processor->GetSettings(&back, &size), S_OK);
    // Reading back must give the same 60 bytes, so the conversion to and from the filter's own
    // record loses nothing.
    EXPECT_EQ(memcmp(&back, raw, 60), 0);

    s.nFrames = 12; // ignored by the apply operation
    EXPECT_EQ(processor->SetSettings(&s), S_OK);
    EXPECT_EQ(Record().nFrames, 4);
}

TEST_F(Control, ProcessorControlPinQueries)
{
    LONG value = 0;
    EXPECT_EQ(processor->GetInputPinCount(&value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(processor->GetOutputPinCount(&value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(processor->GetInputPinCount(nullptr), E_POINTER);

    BSTR name = nullptr;
    // These checks must come before FindPin below, since they cover the state in which the pins do
    // not exist.
    EXPECT_EQ(processor->GetInputPinName(0, &name), E_FAIL) << "pins not created yet";
    VARIANT_BOOL connected = 3;
    // The 3 is neither VARIANT_TRUE nor VARIANT_FALSE, so finding it again shows that the call did
    // not write a result.
    EXPECT_EQ(processor->IsInputPinConnected(0, &connected), S_FALSE);
    EXPECT_EQ(connected, 3);

    CComPtr<IBaseFilter> base;
    filter->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&base));
    CComPtr<IPin> pin;
    // Asking for a pin makes the filter create its pins, which the queries below need.
    base->FindPin(L"In", &pin);

    // The eight queries share a signature, so one loop can check them through member pointers.
    // Index 0 is the one valid pin on either side; 1 and -1 must be refused.
    struct Row
    {
        const char *what;
        HRESULT (STDMETHODCALLTYPE IQXProcessorControl::*method)(LONG, LONG *);
        LONG expected;
    } rows[] = {
        {"input flag", &IQXProcessorControl::GetInputPinFlag, 1},
        {"output flag", &IQXProcessorControl::GetOutputPinFlag, 1},
        {"input width", &IQXProcessorControl::GetInputWidth, -1},
        {"input height", &IQXProcessorControl::GetInputHeight, -1},
        {"output width", &IQXProcessorControl::GetOutputWidth, -1},
        {"output height", &IQXProcessorControl::GetOutputHeight, -1},
        {"input bits", &IQXProcessorControl::GetInputBitCount, -1},
        {"output bits", &IQXProcessorControl::GetOutputBitCount, -1},
    };
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.what);
        value = 0;
        EXPECT_EQ((processor.Get()->*row.method)(0, &value), S_OK);
        EXPECT_EQ(value, row.expected);
        EXPECT_EQ((processor.Get()->*row.method)(1, &value), E_INVALIDARG);
        EXPECT_EQ((processor.Get()->*row.method)(-1, &value), E_INVALIDARG);
        EXPECT_EQ((processor.Get()->*row.method)(0, nullptr), E_POINTER);
    }

    // The pin found as "In" reports the name "XForm In": its id and its name differ. The returned
    // string belongs to the caller.
    ASSERT_EQ(processor->GetInputPinName(0, &name), S_OK);
    EXPECT_STREQ(name, L"XForm In");
    SysFreeString(name);
    ASSERT_EQ(processor->GetOutputPinName(0, &name), S_OK);
    EXPECT_STREQ(name, L"XForm Out");
    SysFreeString(name);
    EXPECT_EQ(processor->GetOutputPinName(1, &name), E_INVALIDARG);
    // A null name pointer gives E_FAIL here, not the E_POINTER of the numeric queries.
    EXPECT_EQ(processor->GetOutputPinName(0, nullptr), E_FAIL);
    // Now that the pins exist, the answer is S_OK with VARIANT_FALSE, where it was S_FALSE with no
    // value before.
    EXPECT_EQ(processor->IsOutputPinConnected(0, &connected), S_OK);
    EXPECT_EQ(connected, VARIANT_FALSE);
    EXPECT_EQ(processor->IsOutputPinConnected(2, &connected), E_INVALIDARG);
}

TEST_F(Control, ProcessorControlTitleStateAndReservedMethods)
{
    BSTR title = nullptr;
    ASSERT_EQ(processor->GetFilterTitle(&title), S_OK);
    EXPECT_STREQ(title, L"QUOR Video Add Filter");
    SysFreeString(title);
    // Starting from -5 shows that the 0 was written by the call.
    LONG state = -5;
    EXPECT_EQ(processor->GetGraphState(&state), S_OK);
    EXPECT_EQ(state, 0) << "in no graph";
    EXPECT_EQ(processor->GetGraphState(nullptr), E_POINTER);
    for (LONG a : {0L, 1L, -1L})
    {
        EXPECT_EQ(processor->Reserved1(a, a), E_NOTIMPL);
        EXPECT_EQ(processor->Reserved2(a, 7), E_NOTIMPL);
        EXPECT_EQ(processor->Reserved3(7, a), E_NOTIMPL);
        EXPECT_EQ(processor->Reserved4(a, a), E_NOTIMPL);
    }
    // Its dispatch part has no type information of its own.
    CComPtr<IDispatch> pcDisp;
    // The query names the processor control's own IID because IID_IDispatch would return the dual
    // interface instead. The pointer is then used for its IDispatch methods.
    processor->QueryInterface(IID_IQXProcessorControl, reinterpret_cast<void **>(&pcDisp));
    UINT count = 0;
    EXPECT_EQ(pcDisp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo *info = nullptr;
    // The count says 1, yet index 0 is not found; callers must cope with both answers together.
    EXPECT_EQ(pcDisp->GetTypeInfo(0, 0, &info), TYPE_E_ELEMENTNOTFOUND);
}

} // namespace
} // namespace qxfilter
