// IPersistStream on the filter with random, truncated and failing streams:
// Load against the documented stream format, Save byte for byte.
#include "Campaign.h"

#include <cstring>
#include <string>

#include "BaseClasses.h"
#include "CampaignChecks.h"
#include "ModuleUnderTest.h"
#include "QXVAddInterfaces.h"
#include "ReferenceIntegrator.h"
#include "SettingsPaths.h"
#include "TestStream.h"

namespace qxrel
{

namespace
{

const HRESULT kStreamEnded = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
constexpr int kStreamsPerSeed = 30;

// Writes the low byte first, the order in which ExpectedLoad puts characters together; L'0'
// becomes 30 00.
void PutChar(std::vector<BYTE> &bytes, WCHAR c)
{
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
}

// A version header: an optional minus sign, digits, one character after them.
void RandomHeader(CRng &rng, std::vector<BYTE> &bytes)
{
    // Eleven zeros and a space are 24 bytes, which with the 60-byte record make the 84 bytes that
    // SaveOne expects from the filter.
    if (rng.Chance(60))
    {
        for (int i = 0; i < 11; ++i)
            PutChar(bytes, L'0');
        PutChar(bytes, L' ');
        return;
    }
    if (rng.Chance(15))
        PutChar(bytes, L'-');
    // The count may be 0 or far beyond what an integer holds. ExpectedLoad checks only the
    // characters and ignores the number's value, so neither case is an error.
    const int digits = static_cast<int>(rng.Chance(10) ? rng.Range(12, 40) : rng.Range(0, 11));
    for (int i = 0; i < digits; ++i)
        PutChar(bytes, static_cast<WCHAR>(L'0' + rng.Below(10)));
    static const WCHAR kEnds[] = {L' ', L'\0', L'\t', L'\n',  L'\r',  L'x',
                                  L'-', L'+',  L'.',  0x0660, 0xFFFF, 0x2000};
    // The first five ends are valid and the other seven are not, among them a digit and a space
    // from outside ASCII. If nothing was written before it, a final minus counts as the sign, and
    // the record's bytes are then read as further characters.
    PutChar(bytes, rng.Chance(80) ? kEnds[rng.Below(5)] : kEnds[5 + rng.Below(7)]);
}

// The record has meaning only when bApplies is true; otherwise the filter must keep the settings
// it had.
struct Expected
{
    HRESULT hr = S_OK;
    bool bApplies = false;
    _ADDATTRIBUTES record{};
};

bool EndsNumber(WCHAR c)
{
    return c == L'\0' || c == L'\t' || c == L'\n' || c == L'\r' || c == L' ';
}

// Load as the format reads: the header one UTF-16 character at a time, then
// one read of the 60-byte record; a read that reaches the failing offset
// fails with the stream's error, one that comes up short means the end.
Expected ExpectedLoad(const std::vector<BYTE> &bytes, size_t failAt, HRESULT hrFail)
{
    Expected e;
    size_t pos = 0;
    // Only tells whether a read of cb bytes would succeed; the caller moves pos afterwards.
    auto read = [&](size_t cb, HRESULT *pHr) {
        // The failing offset is tested before the end of the data, so the stream's own error wins
        // where both apply. With a 24-byte header and failAt at 25 the header is read normally and
        // the record's read, bytes 24 to 83, fails.
        if (failAt != SIZE_MAX && failAt >= pos && failAt < pos + cb)
        {
            *pHr = hrFail;
            return false;
        }
        if (bytes.size() - pos < cb)
        {
            *pHr = kStreamEnded;
            return false;
        }
        return true;
    };
    bool first = true;
    for (;;)
    {
        if (!read(2, &e.hr))
            return e;
        const WCHAR c = static_cast<WCHAR>(bytes[pos] | (bytes[pos + 1] << 8));
        pos += 2;
        // A minus is taken only as the first character, and a second one falls through to the
        // format error. No digit is required, so a lone terminator, or a minus and a terminator,
        // is a valid header.
        if (first && c == L'-')
        {
        }
        else if (c >= L'0' && c <= L'9')
        {
        }
        else if (EndsNumber(c))
        {
            break;
        }
        else
        {
            e.hr = VFW_E_INVALID_FILE_FORMAT;
            return e;
        }
        first = false;
    }
    // One read covers the whole record, so a partial record applies nothing. Bytes after it are
    // not looked at.
    if (!read(sizeof(_ADDATTRIBUTES), &e.hr))
        return e;
    std::memcpy(&e.record, bytes.data() + pos, sizeof(e.record));
    e.hr = S_OK;
    e.bApplies = true;
    return e;
}

// Runs one Load and compares both its result and the settings left behind with the prediction.
// Kind 0 is raw bytes, kinds 1 and 2 are a good layout cut short, and the rest are whole.
void LoadOne(CCampaignContext &ctx, IPersistStream *persist, IQXVAdd *control)
{
    CRng &rng = ctx.rng;
    std::vector<BYTE> bytes;
    const unsigned kind = static_cast<unsigned>(rng.Below(10));
    if (kind == 0)
    {
        bytes.resize(rng.Below(200));
        rng.Fill(bytes.data(), bytes.size());
    }
    else
    {
        RandomHeader(rng, bytes);
        _ADDATTRIBUTES r = RandomRecord(rng);
        const BYTE *p = reinterpret_cast<const BYTE *>(&r);
        bytes.insert(bytes.end(), p, p + sizeof(r));
        // Extra bytes after the record must make no difference to a stream that is otherwise
        // whole.
        if (rng.Chance(10))
            bytes.resize(bytes.size() + rng.Below(40), 0xAB);
        if (kind == 1 || kind == 2)
            bytes.resize(rng.Below(bytes.size() + 1)); // cut anywhere, even inside a character
    }
    CTestStream *stream = CTestStream::Create(bytes);
    size_t failAt = SIZE_MAX;
    HRESULT hrFail = STG_E_READFAULT;
    // An empty stream has no offset at which to fail, and Below needs a nonzero bound.
    if (rng.Chance(15) && !bytes.empty())
    {
        failAt = rng.Below(bytes.size());
        hrFail = rng.Chance(50) ? STG_E_READFAULT : E_UNEXPECTED;
        stream->FailAt(failAt, hrFail);
    }
    // A short read may be answered either way. The choice is not passed to ExpectedLoad, so the
    // filter has to judge by the number of bytes it got.
    stream->ShortReadAnswer(rng.Chance(50) ? S_OK : S_FALSE);

    // The settings are taken before Load because the expected result depends on them: a failed
    // load must leave them as they were, and a good one is worked out from them and the record.
    _ADDATTRIBUTES before{};
    control->GetAddAttributes(&before);
    const Expected e = ExpectedLoad(bytes, failAt, hrFail);
    ctx.Inputs();
    const HRESULT hr = persist->Load(stream);
    stream->Release();
    _ADDATTRIBUTES after{};
    control->GetAddAttributes(&after);
    const _ADDATTRIBUTES expected = e.bApplies ? AppliedWhileStopped(before, e.record) : before;
    ctx.Answer(hr == e.hr, "Load of %zu bytes (failing at %lld) returned %s, expected %s", bytes.size(),
               failAt == SIZE_MAX ? -1LL : static_cast<long long>(failAt), Hr(hr).c_str(), Hr(e.hr).c_str());
    // The range is checked as well as the match, so an expected record that is itself out of range
    // also shows up.
    ctx.Answer(SameRecord(after, expected) && RecordInRange(after),
               "after Load of %zu bytes the record is %s, expected %s", bytes.size(),
               RecordText(after).c_str(), RecordText(expected).c_str());
}

void SaveOne(CCampaignContext &ctx, IPersistStream *persist, IQXVAdd *control)
{
    CRng &rng = ctx.rng;
    _ADDATTRIBUTES record{};
    control->GetAddAttributes(&record);
    CTestStream *stream = CTestStream::Create({});
    size_t failAt = SIZE_MAX;
    if (rng.Chance(30))
    {
        // Any offset below 84 lies within what a full Save writes, so the write error is sure to
        // be met.
        failAt = rng.Below(84);
        stream->FailAt(failAt, STG_E_WRITEFAULT);
    }
    const HRESULT dirtyBefore = persist->IsDirty();
    const BOOL clear = rng.Chance(50);
    ctx.Inputs();
    const HRESULT hr = persist->Save(stream, clear);
    const HRESULT expected = failAt == SIZE_MAX ? S_OK : STG_E_WRITEFAULT;
    ctx.Answer(hr == expected, "Save failing at %lld returned %s",
               failAt == SIZE_MAX ? -1LL : static_cast<long long>(failAt), Hr(hr).c_str());
    const HRESULT dirty = persist->IsDirty();
    // After a good Save the flag depends on the clear argument alone. A failed Save must leave it
    // as it was, even if clearing was asked for.
    const HRESULT dirtyExpected = SUCCEEDED(expected) ? (clear ? S_FALSE : S_OK) : dirtyBefore;
    ctx.Answer(dirty == dirtyExpected, "IsDirty %s after Save(%d) returned %s", Hr(dirty).c_str(), clear,
               Hr(hr).c_str());
    // Only a complete Save has bytes worth comparing. They are checked against the settings read
    // before the call, so a Save that changed the settings would not go unnoticed when they are
    // loaded back.
    if (failAt == SIZE_MAX)
    {
        BYTE saved[84];
        SavedStreamBytes(record, saved);
        const std::vector<BYTE> &got = stream->Bytes();
        ctx.Answer(got.size() == 84 && std::memcmp(got.data(), saved, 84) == 0,
                   "Save wrote %zu bytes, not the 84 of the format", got.size());
        // What was saved loads back as it was.
        CTestStream *back = CTestStream::Create(got);
        ctx.Inputs();
        const HRESULT hrLoad = persist->Load(back);
        back->Release();
        _ADDATTRIBUTES after{};
        control->GetAddAttributes(&after);
        ctx.Answer(hrLoad == S_OK && SameRecord(after, record),
                   "a saved stream loads back as %s (%s), not %s", RecordText(after).c_str(),
                   Hr(hrLoad).c_str(), RecordText(record).c_str());
    }
    // Released last because got, which may refer to the stream's own bytes, is used until here.
    stream->Release();
}

// One filter serves the whole run and is not started, so each step begins with the settings the
// previous one left, and AppliedWhileStopped is the rule that fits.
void Run(CCampaignContext &ctx)
{
    CComPtr<IBaseFilter> filter;
    if (!ctx.Answer(SUCCEEDED(CModuleUnderTest::CreateFilter(&filter)), "the filter could not be made"))
        return;
    CComPtr<IPersistStream> persist;
    CComPtr<IQXVAdd> control;
    persist.QueryFrom(filter.Get(), IID_IPersistStream);
    control.QueryFrom(filter.Get(), IID_IQXVAdd);
    if (!ctx.Answer(persist && control, "IPersistStream or IQXVAdd missing"))
        return;
    ULARGE_INTEGER size = {};
    // The size is 12 characters of 2 bytes plus the 60-byte record.
    ctx.Answer(persist->GetSizeMax(&size) == S_OK && size.QuadPart == 84, "GetSizeMax %llu",
               static_cast<unsigned long long>(size.QuadPart));
    ctx.Answer(persist->Load(nullptr) == E_POINTER && persist->Save(nullptr, TRUE) == E_POINTER,
               "a null stream is not E_POINTER");
    // Starts from random valid settings, so a failed Load that resets them to defaults can be told
    // from one that leaves them alone.
    control->SetAddAttributes(RandomValidRecord(ctx.rng));
    for (int i = 0; i < kStreamsPerSeed; ++i)
    {
        if (ctx.rng.Chance(80))
            LoadOne(ctx, persist, control);
        else
            SaveOne(ctx, persist, control);
    }
}

} // namespace

const Campaign &PersistStreamCampaign()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const Campaign campaign = {
        "persist-stream",
        "IPersistStream::Load with random bytes, version headers of any length, sign and terminator, records "
        "in and out of range, streams cut anywhere (inside a character too), reads that fail at any offset "
        "and "
        "short reads answered S_OK or S_FALSE; Save with writes failing at any offset, IsDirty, and loading "
        "back what was saved",
        "the documented stream format (UTF-16 version number ended by NUL, tab, LF, CR or space, then the "
        "60-byte record; a stream that ends early loads nothing and says so) and the apply operation's rules "
        "from the engine for the record that results",
        30000,
        nullptr,
        nullptr,
        Run,
    };
    return campaign;
}

} // namespace qxrel
