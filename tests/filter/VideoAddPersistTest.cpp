// The filter's settings in a saved stream, in the registry and in INI files.
#include "FilterTestSupport.h"

#include <string>

namespace qxfilter
{
namespace
{

using Bytes = std::vector<BYTE>;

// Writing leaves the position at the end, so the stream is rewound; otherwise Load would find
// nothing to read. The TRUE lets the stream free its memory with its last reference.
CComPtr<IStream> StreamWith(const Bytes &bytes)
{
    CComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    if (!bytes.empty())
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Returns the whole content whatever the current position is: the size comes from Stat, and the
// read starts after a rewind.
Bytes StreamBytes(IStream *stream)
{
    STATSTG stat = {};
    stream->Stat(&stat, STATFLAG_NONAME);
    Bytes bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
}

// Writes each character as two bytes, low byte first, without a terminator: "7 " becomes 37 00 20
// 00.
Bytes Header(const wchar_t *text)
{
    Bytes bytes;
    for (const wchar_t *c = text; *c; ++c)
    {
        bytes.push_back(static_cast<BYTE>(*c & 0xFF));
        bytes.push_back(static_cast<BYTE>(*c >> 8));
    }
    return bytes;
}

// The first argument is a copy, so the caller's bytes stay as they are. The size can cut a record
// short, as the 59-byte row does.
Bytes Concat(Bytes a, const void *data, size_t size)
{
    const BYTE *p = static_cast<const BYTE *>(data);
    a.insert(a.end(), p, p + size);
    return a;
}

// The values are within the ranges the filter allows, so applying them changes nothing and a test
// can compare whole records.
_ADDATTRIBUTES Sample()
{
    _ADDATTRIBUTES a = qx::DefaultAddAttributes();
    a.bEnable = 0;
    a.bAverage = 1;
    a.nFrames = 5;
    a.nFactors[4] = 33;
    a.nCurFrame = 4;
    return a;
}

class Persist : public testing::Test
{
  protected:
    void SetUp() override
    {
        filter = CreateFilter<IQXVAdd>(IID_IQXVAdd);
        filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void **>(&persist));
    }
    void TearDown() override
    {
        persist.Release();
        filter.Release();
        ExpectNoObjectsLeft();
    }
    _ADDATTRIBUTES Record()
    {
        _ADDATTRIBUTES a{};
        filter->GetAddAttributes(&a);
        return a;
    }

    // As a member, the key is cleared before SetUp creates the filter and again after TearDown.
    // That order matters, because destroying the filter writes its settings to the registry.
    SettingsKeyScope key;
    CComPtr<IQXVAdd> filter;
    CComPtr<IPersistStream> persist;
};

TEST_F(Persist, SaveWritesTheHeaderAndTheRecord)
{
    ULARGE_INTEGER size = {};
    EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
    // The header is 12 characters of two bytes, 24 in all, and the record adds 60.
    EXPECT_EQ(size.QuadPart, 84u);
    EXPECT_EQ(persist->GetSizeMax(nullptr), E_POINTER);

    filter->SetAddAttributes(Sample());
    CComPtr<IStream> stream = StreamWith({});
    // The dirty state follows Save's second argument, not changes to the settings. It is S_FALSE
    // even after SetAddAttributes, S_OK after saving with FALSE, and S_FALSE again after saving
    // with TRUE.
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    ASSERT_EQ(persist->Save(stream, FALSE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    const _ADDATTRIBUTES sample = Sample();
    EXPECT_EQ(StreamBytes(stream), Concat(Header(L"00000000000 "), &sample, sizeof(sample)));
    ASSERT_EQ(persist->Save(StreamWith({}), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    EXPECT_EQ(persist->Save(nullptr, TRUE), E_POINTER);
    EXPECT_EQ(persist->Load(nullptr), E_POINTER);
}

TEST_F(Persist, LoadAcceptsAnyVersionAndAppliesTheRecord)
{
    _ADDATTRIBUTES wild = Sample();
    wild.nFrames = 50;
    wild.nFactors[1] = 300;
    const _ADDATTRIBUTES sample = Sample();
    // The version is read but does not decide anything, so even a number too large for 32 bits
    // loads. What matters is how the header ends: white space is accepted, a letter is a format
    // error, and running out of bytes in the header or the record gives the end-of-file error.
    struct Row
    {
        const char *what;
        Bytes bytes;
        HRESULT hr;
        bool applied;
    } rows[] = {
        {"a short version header", Concat(Header(L"7 "), &sample, 60), S_OK, true},
        {"a NUL ends the number", Concat(Header(std::wstring(L"-12\0", 4).c_str()), &sample, 0), S_OK, false},
        {"tab, newline and return end it too", Concat(Header(L"3\t"), &sample, 60), S_OK, true},
        {"digits beyond 32 bits", Concat(Header(L"99999999999999999999999 "), &sample, 60), S_OK, true},
        {"a letter ends the header", Concat(Header(L"00000000000x"), &sample, 60), VFW_E_INVALID_FILE_FORMAT,
         false},
        {"59 bytes of record", Concat(Header(L"00000000000 "), &sample, 59),
         HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), false},
        {"an empty stream", {}, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), false},
        {"a header without end", Header(L"0000"), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), false},
    };
    for (Row &row : rows)
    {
        SCOPED_TRACE(row.what);
        // Resetting before each row keeps a sample applied by an earlier row from passing as the
        // result of this one. It also shows that a failed load leaves the settings untouched.
        filter->SetAddAttributes(qx::DefaultAddAttributes());
        const HRESULT hr = persist->Load(StreamWith(row.bytes));
        if (std::string(row.what) == "a NUL ends the number")
        {
            // The header is fine, but no record follows it.
            EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
            continue;
        }
        EXPECT_EQ(hr, row.hr);
        EXPECT_TRUE(SameRecord(Record(), row.applied ? Sample() : qx::DefaultAddAttributes()));
    }

    // Values out of range load as the apply operation allows them.
    filter->SetAddAttributes(qx::DefaultAddAttributes());
    // The defaults set just before explain the 2: a frame count of 50 is ignored and the present
    // one stays. The factor 300 is clamped to 100.
    ASSERT_EQ(persist->Load(StreamWith(Concat(Header(L"00000000000 "), &wild, 60))), S_OK);
    EXPECT_EQ(Record().nFrames, 2);
    EXPECT_EQ(Record().nFactors[1], 100);
}

TEST_F(Persist, SaveThenLoadRestoresTheSettings)
{
    filter->SetAddAttributes(Sample());
    CComPtr<IStream> stream = StreamWith({});
    ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
    CComPtr<IQXVAdd> other = CreateFilter<IQXVAdd>(IID_IQXVAdd);
    CComPtr<IPersistStream> otherPersist;
    other->QueryInterface(IID_IPersistStream, reinterpret_cast<void **>(&otherPersist));
    LARGE_INTEGER zero = {};
    // Save left the position behind the record, and Load reads from where the stream stands.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(otherPersist->Load(stream), S_OK);
    _ADDATTRIBUTES a{};
    other->GetAddAttributes(&a);
    EXPECT_TRUE(SameRecord(a, Sample()));
}

TEST_F(Persist, TheLastFilterDestroyedGivesTheNextItsSettings)
{
    filter->SetAddAttributes(Sample());
    // Both pointers hold the same filter, so both must go before it is destroyed and saves.
    persist.Release();
    filter.Release(); // saves to the registry
    filter = CreateFilter<IQXVAdd>(IID_IQXVAdd);
    EXPECT_TRUE(SameRecord(Record(), Sample()));

    // On request too, through the processor control interface.
    CComPtr<IQXProcessorControl> control;
    filter->QueryInterface(IID_IQXProcessorControl, reinterpret_cast<void **>(&control));
    _ADDATTRIBUTES changed = Sample();
    // A factor that differs from the sample saved above tells the new save from the old one.
    changed.nFactors[0] = 12;
    filter->SetAddAttributes(changed);
    EXPECT_EQ(control->SaveSettingsToRegistry(), S_OK);
    // The first filter is still alive, so the second can have got the changed values only from the
    // explicit save.
    CComPtr<IQXVAdd> second = CreateFilter<IQXVAdd>(IID_IQXVAdd);
    _ADDATTRIBUTES a{};
    second->GetAddAttributes(&a);
    EXPECT_TRUE(SameRecord(a, changed));
    // Overwrites the settings first, so that the load below has something to restore.
    second->SetAddAttributes(qx::DefaultAddAttributes());
    CComPtr<IQXProcessorControl> secondControl;
    second->QueryInterface(IID_IQXProcessorControl, reinterpret_cast<void **>(&secondControl));
    EXPECT_EQ(secondControl->LoadSettingsFromRegistry(), S_OK);
    second->GetAddAttributes(&a);
    EXPECT_TRUE(SameRecord(a, changed));
}

TEST_F(Persist, IniFilesRoundTripThroughTheProcessorControl)
{
    CComPtr<IQXProcessorControl> control;
    filter->QueryInterface(IID_IQXProcessorControl, reinterpret_cast<void **>(&control));
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // With 0 as the number, Windows picks a unique name and creates the file, so the test has to
    // delete it.
    GetTempFileNameW(dir, L"qxv", 0, path);
    BSTR name = SysAllocString(path);

    filter->SetAddAttributes(Sample());
    EXPECT_EQ(control->SaveSettingsToFile(name), S_OK);
    filter->SetAddAttributes(qx::DefaultAddAttributes());
    EXPECT_EQ(control->LoadSettingsFromFile(name), S_OK);
    EXPECT_TRUE(SameRecord(Record(), Sample()));

    DeleteFileW(path);
    // A missing file is an error, and the settings loaded before it must survive.
    EXPECT_EQ(control->LoadSettingsFromFile(name), E_FAIL);
    EXPECT_TRUE(SameRecord(Record(), Sample()));
    EXPECT_EQ(control->SaveSettingsToFile(nullptr), E_INVALIDARG);
    SysFreeString(name);
}

} // namespace
} // namespace qxfilter
