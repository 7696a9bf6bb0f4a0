// The settings key holding values of every type and length: what a new
// filter starts with, what LoadSettingsFromRegistry applies, and what the
// filter writes back (on request and when it is released).
#include "Campaign.h"

#include <cstring>
#include <string>

#include "BaseClasses.h"
#include "CampaignChecks.h"
#include "ModuleUnderTest.h"
#include "QXVAddInterfaces.h"
#include "ReferenceIntegrator.h"

namespace qxrel
{

namespace
{

// HKEY_LOCAL_MACHINE is this process's own (see Scratch.h).
const char kKey[] = "SOFTWARE\\Quorvane Imaging, Inc.\\DShow\\Filters\\Add";

// One settings value: its name under the key, and the number its field gets when the key is absent
// or the value can't be read as four bytes.
struct StoredValue
{
    const char *name;
    int32_t defaultValue;
};
// The position in this table is the field number that FieldOf takes: 0 to 2 for the first three, 3
// to 12 for the ten factors, 13 and 14 for the last two. "Frames" has to stand before "CurFrame",
// because ExpectedLoad goes through the table in order and clamps the second against the first.
const StoredValue kValues[] = {
    {"Enable", 1},    {"Frames", 2},    {"CurFrame", 0},  {"Factor0", 100},         {"Factor1", 100},
    {"Factor2", 100}, {"Factor3", 100}, {"Factor4", 100}, {"Factor5", 100},         {"Factor6", 100},
    {"Factor7", 100}, {"Factor8", 100}, {"Factor9", 100}, {"PreserveFrameRate", 0}, {"Average", 0},
};

// Maps a position in kValues to its field, so that loading and checking can each be one loop. i
// has to be 0 to 14; the default branch takes 3 to 12, so 7 ("Factor4") gives nFactors[4].
int32_t &FieldOf(_ADDATTRIBUTES &a, int i)
{
    switch (i)
    {
    case 0:
        return a.bEnable;
    case 1:
        return a.nFrames;
    case 2:
        return a.nCurFrame;
    case 13:
        return a.bPreserveFrameRate;
    case 14:
        return a.bAverage;
    default:
        return a.nFactors[i - 3];
    }
}

void WriteRandomValue(CRng &rng, HKEY hKey, const char *name)
{
    static const DWORD kTypes[] = {REG_DWORD, REG_DWORD,     REG_DWORD,         REG_NONE,
                                   REG_SZ,    REG_EXPAND_SZ, REG_BINARY,        REG_DWORD_BIG_ENDIAN,
                                   REG_LINK,  REG_MULTI_SZ,  REG_RESOURCE_LIST, REG_QWORD};
    // One time in twenty the type is any number from 0 to 65535. Otherwise REG_DWORD, listed three
    // times among twelve, comes up a quarter of the time.
    const DWORD type = rng.Chance(5) ? static_cast<DWORD>(rng.Below(0x10000)) : rng.Pick(kTypes);
    size_t cb = 4;
    // Of the ten draws, 0 and 1 give 0 to 8 bytes, 2 gives 9 to 300, and 3 gives 64 KiB one time
    // in ten; the rest keep the four bytes that a field holds.
    const unsigned len = static_cast<unsigned>(rng.Below(10));
    if (len < 2)
        cb = rng.Below(9);
    else if (len == 2)
        cb = rng.Range(9, 300);
    else if (len == 3 && rng.Chance(10))
        cb = 64 * 1024;
    std::vector<BYTE> data(cb);
    // Four-byte data is mostly a number biased towards edges, so the range limits are met more
    // often than random bytes would meet them.
    if (cb == 4 && rng.Chance(70))
    {
        const int32_t v = rng.EdgyInt32();
        std::memcpy(data.data(), &v, 4);
    }
    else
    {
        rng.Fill(data.data(), data.size());
    }
    if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && rng.Chance(60))
    {
        // Text as a program would write it: digits, a sign, garbage, through the A or W call.
        std::string text = rng.Chance(50) ? std::to_string(rng.EdgyInt32()) : std::string("x");
        // The new length is anything from 0 to one more than the text has: "100" can become empty,
        // "1" or "10", stay as it is, or grow to "1007".
        text.resize(rng.Below(text.size() + 2), '7');
        if (rng.Chance(50))
        {
            // Four times in five the length includes the terminating zero; otherwise the string is
            // stored without one.
            RegSetValueExA(hKey, name, 0, type, reinterpret_cast<const BYTE *>(text.c_str()),
                           static_cast<DWORD>(text.size() + (rng.Chance(80) ? 1 : 0)));
        }
        else
        {
            std::wstring wide(text.begin(), text.end());
            RegSetValueExW(hKey, std::wstring(name, name + std::strlen(name)).c_str(), 0, type,
                           reinterpret_cast<const BYTE *>(wide.c_str()),
                           static_cast<DWORD>((wide.size() + (rng.Chance(80) ? 1 : 0)) * sizeof(wchar_t)));
        }
        return;
    }
    RegSetValueExA(hKey, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// The value as a four-byte read sees it: the data the A call gives, if it
// fits in four bytes (a shorter value fills the low bytes), else nothing.
bool ReadFourBytes(HKEY hKey, const char *name, int32_t *pValue)
{
    // The size is asked for first, as data longer than four bytes counts as a failed read. On
    // failure *pValue is left alone, which is how ExpectedLoad keeps its default.
    DWORD cb = 0;
    if (RegQueryValueExA(hKey, name, nullptr, nullptr, nullptr, &cb) != ERROR_SUCCESS || cb > 4)
        return false;
    // The extra byte keeps data() a real pointer for an empty value; given a null pointer, the
    // call would only report the size.
    std::vector<BYTE> data(cb + 1);
    DWORD got = cb;
    if (RegQueryValueExA(hKey, name, nullptr, nullptr, data.data(), &got) != ERROR_SUCCESS || got > 4)
        return false;
    // Starting from zero supplies the missing high bytes: the two bytes 05 01 read as 261, and an
    // empty value reads as 0, not as the default.
    int32_t v = 0;
    std::memcpy(&v, data.data(), got);
    *pValue = v;
    return true;
}

// The documented load: each value or its default, "Frames" at least 2,
// "CurFrame" clamped against it.
_ADDATTRIBUTES ExpectedLoad(HKEY hKey)
{
    _ADDATTRIBUTES a{};
    for (int i = 0; i < 15; ++i)
    {
        int32_t v = kValues[i].defaultValue;
        if (hKey)
            ReadFourBytes(hKey, kValues[i].name, &v);
        FieldOf(a, i) = v;
        // Only the lower limit belongs to the load. A stored 50 stays 50 here and is left to
        // InRange or to the apply operation.
        if (i == 1 && a.nFrames < 2)
            a.nFrames = 2;
        if (i == 2)
        {
            // "Frames" is settled by now and at least 2, so the upper limit is at least 1. With 5
            // frames a stored 9 becomes 4, and -3 becomes 0.
            if (a.nCurFrame > a.nFrames - 1)
                a.nCurFrame = a.nFrames - 1;
            if (a.nCurFrame < 0)
                a.nCurFrame = 0;
        }
    }
    return a;
}

// At construction values out of range are brought in as the apply operation would.
_ADDATTRIBUTES InRange(_ADDATTRIBUTES a)
{
    // Too many frames fall back to 2, not to 10. This has to come before the nCurFrame clamp: 50
    // frames with current frame 30 end as 2 and 1.
    if (a.nFrames < 2 || a.nFrames > 10)
        a.nFrames = 2;
    for (int32_t &f : a.nFactors)
        f = f < 0 ? 0 : f > 100 ? 100 : f;
    a.nCurFrame = a.nCurFrame < 0 ? 0 : a.nCurFrame > a.nFrames - 1 ? a.nFrames - 1 : a.nCurFrame;
    return a;
}

// Every value the filter writes is a four-byte REG_DWORD of the record; the
// values it does not own are as they were.
void CheckWritten(CCampaignContext &ctx, const _ADDATTRIBUTES &record, const char *when,
                  const std::vector<std::pair<std::string, std::vector<BYTE>>> &others)
{
    HKEY hKey = nullptr;
    if (!ctx.Answer(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &hKey) == ERROR_SUCCESS,
                    "no settings key %s", when))
        return;
    _ADDATTRIBUTES a = record;
    for (int i = 0; i < 15; ++i)
    {
        // Room for eight bytes where four are expected, so that a longer value shows up as a wrong
        // length or a failed read.
        DWORD type = 0, cb = 8;
        BYTE data[8] = {};
        const LONG r = RegQueryValueExA(hKey, kValues[i].name, nullptr, &type, data, &cb);
        int32_t v = 0;
        std::memcpy(&v, data, 4);
        ctx.Answer(r == ERROR_SUCCESS && type == REG_DWORD && cb == 4 && v == FieldOf(a, i),
                   "%s: \"%s\" is type %lu, %lu bytes, %ld; expected REG_DWORD %ld", when, kValues[i].name,
                   static_cast<unsigned long>(type), static_cast<unsigned long>(cb), static_cast<long>(v),
                   static_cast<long>(FieldOf(a, i)));
    }
    for (const auto &other : others)
    {
        DWORD cb = 0;
        RegQueryValueExA(hKey, other.first.c_str(), nullptr, nullptr, nullptr, &cb);
        std::vector<BYTE> data(cb);
        RegQueryValueExA(hKey, other.first.c_str(), nullptr, nullptr, data.data(), &cb);
        ctx.Answer(data == other.second, "%s: the value \"%s\" of someone else changed", when,
                   other.first.c_str());
    }
    RegCloseKey(hKey);
}

void Run(CCampaignContext &ctx)
{
    CRng &rng = ctx.rng;
    HKEY hKey = nullptr;
    std::vector<std::pair<std::string, std::vector<BYTE>>> others;
    // In 8 runs of 100 there is no key: hKey stays null, every default is expected, and the checks
    // on saving need the filter to create the key itself.
    if (rng.Chance(92))
    {
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr);
        for (int i = 0; i < 15; ++i)
        {
            if (rng.Chance(75))
            {
                WriteRandomValue(rng, hKey, kValues[i].name);
                ctx.Inputs();
            }
        }
        // Values of others under the same key (registration keeps "Version" there).
        for (const char *name : {"Version", "Frames2", "Factor10", "Factor-1", ""})
        {
            if (!rng.Chance(20))
                continue;
            WriteRandomValue(rng, hKey, name);
            // The bytes are read back, not remembered from the write, because text passed through
            // the A or W call need not come back as the bytes that went in.
            DWORD cb = 0;
            RegQueryValueExA(hKey, name, nullptr, nullptr, nullptr, &cb);
            std::vector<BYTE> data(cb);
            RegQueryValueExA(hKey, name, nullptr, nullptr, data.data(), &cb);
            others.push_back({name, data});
        }
    }
    // Taken before the filter exists, while the key still holds just what was written above.
    const _ADDATTRIBUTES stored = ExpectedLoad(hKey);
    if (hKey)
        RegCloseKey(hKey);

    _ADDATTRIBUTES record{};
    {
        CComPtr<IBaseFilter> filter;
        ctx.Inputs();
        if (!ctx.Answer(SUCCEEDED(CModuleUnderTest::CreateFilter(&filter)), "the filter could not be made"))
            return;
        CComPtr<IQXVAdd> control;
        CComPtr<IQXProcessorControl> processor;
        control.QueryFrom(filter.Get(), IID_IQXVAdd);
        processor.QueryFrom(filter.Get(), IID_IQXProcessorControl);
        control->GetAddAttributes(&record);
        const _ADDATTRIBUTES expected = InRange(stored);
        ctx.Answer(SameRecord(record, expected), "a new filter starts with %s; stored %s, expected %s",
                   RecordText(record).c_str(), RecordText(stored).c_str(), RecordText(expected).c_str());
        if (rng.Chance(50))
        {
            // On request the stored values go through the apply operation.
            control->SetAddAttributes(RandomValidRecord(rng));
            // The reference starts from the record the filter really holds. It is given the plain
            // load, not the result of InRange, because the apply operation has its own treatment
            // of values out of range.
            _ADDATTRIBUTES before{};
            control->GetAddAttributes(&before);
            ctx.Inputs();
            // This has to come before the save below, which would replace the stored values that
            // the expectation was worked out from.
            const HRESULT hr = processor->LoadSettingsFromRegistry();
            control->GetAddAttributes(&record);
            const _ADDATTRIBUTES applied = AppliedWhileStopped(before, stored);
            ctx.Answer(hr == S_OK && SameRecord(record, applied),
                       "LoadSettingsFromRegistry (%s) gives %s, expected %s", Hr(hr).c_str(),
                       RecordText(record).c_str(), RecordText(applied).c_str());
        }
        if (rng.Chance(50))
        {
            control->SetAddAttributes(RandomRecord(rng));
            // The request may be out of range, so the record is read back: the key is compared
            // with what the filter holds, not with what it was asked for.
            control->GetAddAttributes(&record);
            ctx.Inputs();
            ctx.Answer(processor->SaveSettingsToRegistry() == S_OK, "SaveSettingsToRegistry failed");
            CheckWritten(ctx, record, "after SaveSettingsToRegistry", others);
        }
        // Another random record, so that the save on release can normally be told from the
        // explicit save above. It is read back while the filter is alive, since the end of this
        // block releases it.
        control->SetAddAttributes(RandomRecord(rng));
        control->GetAddAttributes(&record);
    }
    // Released: the filter has written its settings.
    CheckWritten(ctx, record, "after the filter was released", others);
}

} // namespace

const Campaign &RegistryCampaign()
{
    static const Campaign campaign = {
        "registry",
        "the settings key with each of its fifteen values missing or of any type (REG_DWORD, strings written "
        "through the A and W calls, binary, big-endian, QWORD, multi-string, unknown types) and any length "
        "(0 to 300 bytes, 64 KiB), other programs' values beside them, or no key at all; a new filter, "
        "LoadSettingsFromRegistry, SaveSettingsToRegistry and the save on release",
        "the documented load (four bytes read straight into each field whatever the type, a default when the "
        "read fails, Frames at least 2, CurFrame within it; out-of-range values brought in at construction; "
        "the apply operation from the engine on request) and the documented save (fifteen REG_DWORD values, "
        "nothing else touched)",
        30000,
        nullptr,
        nullptr,
        Run,
    };
    return campaign;
}

} // namespace qxrel
