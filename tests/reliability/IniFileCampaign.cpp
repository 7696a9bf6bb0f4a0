// INI files with garbage, huge lines, missing or doubled sections and keys,
// odd spacing, numbers of every size: LoadSettingsFromFile against the
// documented reading, SaveSettingsToFile against the documented layout.
#include "Campaign.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "BaseClasses.h"
#include "CampaignChecks.h"
#include "ModuleUnderTest.h"
#include "QXVAddInterfaces.h"
#include "ReferenceIntegrator.h"
#include "Scratch.h"

namespace qxrel
{

namespace
{

const char kSection[] = "QUOR Video Add Filter";
// The position in this list is the index that FieldOf takes and the order that CheckSaved demands.
// The loops and draws below use a literal 15, so a new key means changing them and FieldOf too.
const char *const kKeys[] = {"Frames",  "Factor0",  "Factor1", "Factor2",           "Factor3",
                             "Factor4", "Factor5",  "Factor6", "Factor7",           "Factor8",
                             "Factor9", "CurFrame", "Enable",  "PreserveFrameRate", "Average"};

// Run draws from this list with a literal 5, which has to follow its length, and walks the whole
// list at its end to flush the cached profiles.
const wchar_t *const kFileNames[] = {L"settings.ini", L"with space.ini", L"caf\u00e9.ini", L"x",
                                     L"deep.name.with.dots.ini"};

// Maps a kKeys index to its field: 0 is the frame count, 1 to 10 are nFactors[0] to nFactors[9],
// and the rest are the single settings. Index 10, "Factor9", thus gives nFactors[9]. It returns a
// reference so that ExpectedLoad can store through it and CheckSaved can read through it.
int32_t &FieldOf(_ADDATTRIBUTES &a, int i)
{
    if (i == 0)
        return a.nFrames;
    if (i <= 10)
        return a.nFactors[i - 1];
    switch (i)
    {
    case 11:
        return a.nCurFrame;
    case 12:
        return a.bEnable;
    case 13:
        return a.bPreserveFrameRate;
    default:
        return a.bAverage;
    }
}

// Four of the twelve draws fall to the default and give a plain small number. The others aim at
// the edges of the reading: an empty text or "Error" makes the whole load fail, while the odd
// spellings still have to give a number.
std::string RandomNumberText(CRng &rng)
{
    switch (rng.Below(12))
    {
    case 0:
        return "";
    case 1:
        return "Error";
    case 2:
        return std::string(rng.Range(1, 4), ' ') + std::to_string(rng.EdgyInt32());
    case 3:
        return std::to_string(rng.EdgyInt32()) + "abc";
    case 4:
        return std::to_string(static_cast<long long>(rng.Next() >> rng.Below(40))); // beyond 32 bits
    case 5:
        return "-" + std::to_string(static_cast<long long>(rng.Next() >> rng.Below(40)));
    case 6:
        // A decimal reader stops at the x, so this text counts as 0 whatever digits follow.
        return "0x" + std::to_string(rng.Below(100));
    case 7:
        return "+" + std::to_string(rng.Range(0, 120));
    case 8:
        return std::string(rng.Range(70, 200), '9'); // longer than the 79 characters read
    case 9:
        return "\t" + std::to_string(rng.Range(-5, 12));
    default:
        return std::to_string(rng.Range(-5, 120));
    }
}

// Gives n bytes that form a single line: zero is left out of the draw, and line breaks are
// replaced, so garbage cannot split into extra lines or end the text early.
std::string RandomGarbage(CRng &rng, size_t n)
{
    std::string s(n, ' ');
    for (char &c : s)
    {
        c = static_cast<char>(rng.Range(1, 255));
        if (c == '\n' || c == '\r')
            c = '#';
    }
    return s;
}

// Builds a file from up to five section blocks, each with its own header variant, using one line
// ending throughout. No blocks at all is a valid draw and gives an empty file, or one of pure
// garbage.
std::string RandomFile(CRng &rng)
{
    std::string text;
    const char *eol = rng.Chance(50) ? "\r\n" : "\n";
    auto line = [&](const std::string &s) { text += s + eol; };
    const int blocks = static_cast<int>(rng.Range(0, 5));
    for (int b = 0; b < blocks; ++b)
    {
        switch (rng.Below(10))
        {
        case 0:
            line("[Other Section]");
            break;
        case 1:
            line("[quor video add filter]"); // names compare without case
            break;
        case 2:
            line(std::string("  [") + kSection + "]  ");
            break;
        case 3:
            line(std::string("[") + kSection); // no closing bracket
            break;
        default:
            line(std::string("[") + kSection + "]");
            break;
        }
        for (int k = 0; k < 15; ++k)
        {
            // A skipped key is absent from this block, and a single absent key is enough to fail a
            // load, unless the lookup finds it elsewhere.
            if (!rng.Chance(85))
                continue;
            // One time in ten the name is drawn afresh, which can repeat a key already written and
            // leave out the one whose turn it was.
            const char *key = kKeys[rng.Chance(90) ? k : rng.Below(15)];
            std::string name = key;
            if (rng.Chance(5))
                for (char &c : name)
                    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            const char *eq = rng.Chance(85) ? "=" : rng.Chance(50) ? " = " : " =";
            line(name + eq + RandomNumberText(rng));
            if (rng.Chance(5))
                line(";" + RandomGarbage(rng, rng.Below(40)));
            if (rng.Chance(3))
                line(RandomGarbage(rng, rng.Below(rng.Chance(30) ? 100000 : 200))); // a huge line
        }
    }
    if (rng.Chance(10))
        text += RandomGarbage(rng, rng.Below(300));
    // One byte is dropped: an LF ending disappears whole, a CRLF ending leaves its CR behind, and
    // trailing garbage loses its last character.
    if (rng.Chance(30) && !text.empty())
        text.resize(text.size() - 1); // no newline at the end, or a cut line
    return text;
}

// An existing file is replaced entirely. A write that stores fewer bytes than asked counts as a
// failure.
bool WriteFileBytes(const std::wstring &path, const std::string &bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return written == bytes.size();
}

// A file that cannot be opened reads as an empty string, which CheckSaved then reports as having
// no section header.
std::string ReadFileBytes(const std::wstring &path)
{
    std::string bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(h, nullptr));
    DWORD got = 0;
    ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(h);
    // Trimmed to what was really read, so a short read leaves no zero bytes at the end.
    bytes.resize(got);
    return bytes;
}

// atol as the system's C library reads a number, with values beyond 32 bits
// held at the ends of the range.
int32_t ReadNumber(const char *s)
{
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r')
        ++s;
    bool negative = false;
    // One sign at most is consumed, and the increment happens for a plus as well. A second sign is
    // no digit, so "--5" reads as 0.
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
    {
        // Holding the value at 2147483648 after each digit keeps the next multiplication far
        // inside 64 bits, however many digits follow. That limit is one above the positive maximum
        // because the negative range needs it.
        v = v * 10 + (*s - '0');
        if (v > 0x80000000ll)
            v = 0x80000000ll;
    }
    if (negative)
        v = -v;
    // The positive end is cut here: "4294967296" is held at 2147483648 and becomes 2147483647,
    // while "-4294967296" becomes -2147483648 and fits as it is. "12abc" simply gives 12.
    if (v > 0x7FFFFFFF)
        v = 0x7FFFFFFF;
    return static_cast<int32_t>(v);
}

// The documented load: each key read with the default "Error" and 80
// characters; a missing, empty or "Error" value fails the whole load.
bool ExpectedLoad(const std::string &file, _ADDATTRIBUTES *pRecord)
{
    for (int i = 0; i < 15; ++i)
    {
        char text[80];
        // Asking the system's own profile call leaves the treatment of garbage, doubled sections
        // and spacing to it, so this model adds nothing but the rules on values. A longer value
        // arrives cut to 79 characters plus the terminator.
        GetPrivateProfileStringA(kSection, kKeys[i], "Error", text, sizeof(text), file.c_str());
        // The comparison is exact, so "error" in small letters would pass and read as 0. On this
        // return the record may already be partly filled, and the caller must not use it.
        if (!text[0] || std::strcmp(text, "Error") == 0)
            return false;
        FieldOf(*pRecord, i) = ReadNumber(text);
    }
    return true;
}

std::string Ansi(const std::wstring &w)
{
    std::string s(w.size() * 2 + 1, '\0');
    const int n =
        WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, &s[0], static_cast<int>(s.size()), nullptr, nullptr);
    // The count includes the terminator because the input length was given as -1: "settings.ini"
    // yields 13 and is cut to 12. A failed conversion yields 0 and an empty string.
    s.resize(n > 0 ? n - 1 : 0);
    return s;
}

// The section the filter wrote holds exactly the fifteen keys, in order,
// each with its value in shortest decimal form.
void CheckSaved(CCampaignContext &ctx, const std::string &text, const _ADDATTRIBUTES &record)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // The test includes the end position, so text ending in a line break gives one last empty
    // line: "[A]\r\nB=1\r\n" becomes "[A]", "B=1" and "". It also makes empty text one empty line.
    while (at <= text.size())
    {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        std::string l = text.substr(at, nl - at);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        lines.push_back(l);
        at = nl + 1;
    }
    const std::string header = std::string("[") + kSection + "]";
    size_t i = 0;
    // The header has to match exactly, case included, although a profile read would accept other
    // spellings.
    while (i < lines.size() && lines[i] != header)
        ++i;
    if (!ctx.Answer(i < lines.size(), "no section header after SaveSettingsToFile"))
        return;
    ++i;
    // A copy is needed because FieldOf takes a reference that is not const.
    _ADDATTRIBUTES a = record;
    for (int k = 0; k < 15; ++k, ++i)
    {
        // std::to_string gives no padding, plus sign or leading zeros, which is what makes the
        // expected form the shortest one.
        const std::string want = std::string(kKeys[k]) + "=" + std::to_string(FieldOf(a, k));
        if (!ctx.Answer(i < lines.size() && lines[i] == want, "saved line %d is \"%.60s\", expected \"%s\"",
                        k, i < lines.size() ? lines[i].c_str() : "(none)", want.c_str()))
            return;
    }
    ctx.Answer(i >= lines.size() || lines[i].empty() || lines[i][0] == '[',
               "the section holds more than its keys: \"%.60s\"", lines[i].c_str());
}

void Run(CCampaignContext &ctx)
{
    CRng &rng = ctx.rng;
    CComPtr<IBaseFilter> filter;
    if (!ctx.Answer(SUCCEEDED(CModuleUnderTest::CreateFilter(&filter)), "the filter could not be made"))
        return;
    CComPtr<IQXVAdd> control;
    CComPtr<IQXProcessorControl> processor;
    control.QueryFrom(filter.Get(), IID_IQXVAdd);
    processor.QueryFrom(filter.Get(), IID_IQXProcessorControl);
    // Gives the filter a known valid state, so that the first failing load has settings to leave
    // untouched. Later rounds go on from whatever the previous one left.
    control->SetAddAttributes(RandomValidRecord(rng));

    for (int round = 0; round < 8; ++round)
    {
        const std::wstring path = ScratchFolder() + kFileNames[rng.Below(5)];
        const bool bMissing = rng.Chance(8);
        // Eight rounds share five names, so repeats are certain. Without the deletion a round
        // meant to have no file could load the one from an earlier round.
        DeleteFileW(path.c_str());
        if (!bMissing)
            WriteFileBytes(path, RandomFile(rng));
        _ADDATTRIBUTES before{};
        control->GetAddAttributes(&before);
        _ADDATTRIBUTES loaded{};
        // A missing file is settled without a read. In the other case the model reads the file
        // before the filter does, so both see the same content.
        const bool bLoads = !bMissing && ExpectedLoad(Ansi(path), &loaded);
        BSTR name = SysAllocString(path.c_str());
        ctx.Inputs();
        HRESULT hr = processor->LoadSettingsFromFile(name);
        _ADDATTRIBUTES after{};
        control->GetAddAttributes(&after);
        // A successful load is expected to act like applying the record to a stopped filter, which
        // needs the earlier state as well; a failed one must change nothing.
        const _ADDATTRIBUTES expected = bLoads ? AppliedWhileStopped(before, loaded) : before;
        ctx.Answer(hr == (bLoads ? S_OK : E_FAIL) && SameRecord(after, expected),
                   "LoadSettingsFromFile %s gives %s (%s), expected %s (%s)", bMissing ? "of no file" : "",
                   RecordText(after).c_str(), Hr(hr).c_str(), RecordText(expected).c_str(),
                   bLoads ? "S_OK" : "E_FAIL");

        if (rng.Chance(40))
        {
            // A save: into the garbage file (it must load back the same), or
            // into a tidy file whose layout is then checked line by line.
            control->SetAddAttributes(RandomRecord(rng));
            // The record is read back so that the save is compared with what the filter reports,
            // not with what was offered to it.
            _ADDATTRIBUTES record{};
            control->GetAddAttributes(&record);
            const bool bTidy = rng.Chance(50);
            const bool bOther = rng.Chance(50);
            if (bTidy)
            {
                std::string base = bOther ? "[Other]\r\nKeep=1\r\n" : "";
                // An existing section with an old value and an unknown key: CheckSaved passes only
                // if Stale is gone and Frames=77 has been replaced.
                if (rng.Chance(50))
                    base += std::string("[") + kSection + "]\r\nStale=5\r\nFrames=77\r\n";
                if (bOther && rng.Chance(50))
                    base += "[Last]\r\nKeep=1\r\n";
                WriteFileBytes(path, base);
            }
            ctx.Inputs();
            hr = processor->SaveSettingsToFile(name);
            ctx.Answer(hr == S_OK, "SaveSettingsToFile %s", Hr(hr).c_str());
            if (bTidy)
            {
                CheckSaved(ctx, ReadFileBytes(path), record);
                char keep[8] = "";
                GetPrivateProfileStringA("Other", "Keep", "", keep, sizeof(keep), Ansi(path).c_str());
                // Without the other section there is nothing to keep, so the check passes.
                // Otherwise its value has to be readable through the profile call after the save.
                ctx.Answer(!bOther || std::strcmp(keep, "1") == 0, "another section was lost by the save");
            }
            ctx.Inputs();
            hr = processor->LoadSettingsFromFile(name);
            control->GetAddAttributes(&after);
            ctx.Answer(hr == S_OK && SameRecord(after, record), "a saved file loads back as %s (%s), not %s",
                       RecordText(after).c_str(), Hr(hr).c_str(), RecordText(record).c_str());
        }
        SysFreeString(name);
    }
    // Names that must not reach the system: none, empty, a folder that is not there.
    BSTR empty = SysAllocString(L"");
    BSTR nowhere = SysAllocString((ScratchFolder() + L"no such folder\\x.ini").c_str());
    // Counts the four calls with a null or empty name and the two into the missing folder.
    ctx.Inputs(6);
    ctx.Answer(processor->LoadSettingsFromFile(nullptr) == E_INVALIDARG &&
                   processor->SaveSettingsToFile(nullptr) == E_INVALIDARG &&
                   processor->LoadSettingsFromFile(empty) == E_INVALIDARG &&
                   processor->SaveSettingsToFile(empty) == E_INVALIDARG,
               "a null or empty file name is not refused with E_INVALIDARG");
    // The name itself is well formed here, so the failure has to come from reaching the file, and
    // the code differs from the E_INVALIDARG of a bad name.
    ctx.Answer(processor->LoadSettingsFromFile(nowhere) == E_FAIL &&
                   processor->SaveSettingsToFile(nowhere) == E_FAIL,
               "a file in a missing folder is not E_FAIL");
    SysFreeString(empty);
    SysFreeString(nowhere);
    // The system keeps recently read profiles, those of missing files too:
    // let go of every one this seed touched.
    for (const wchar_t *name : kFileNames)
        WritePrivateProfileStringW(nullptr, nullptr, nullptr, (ScratchFolder() + name).c_str());
    // This name is not in kFileNames, so the loop above does not cover it.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr,
                               (ScratchFolder() + L"no such folder\\x.ini").c_str());
}

} // namespace

const Campaign &IniFileCampaign()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The slot where MediaTypeCampaign passes CWineGraph::Close is null, since no
    // graph is used here.
    static const Campaign campaign = {
        "ini-files",
        "INI files with the settings section missing, doubled, in other case or spacing, without its "
        "bracket, "
        "keys missing, doubled or in capitals, values empty, \"Error\", padded, signed, hexadecimal, beyond "
        "32 "
        "bits or longer than 79 characters, garbage and comment lines, lines of 100 kB, no final newline, LF "
        "or "
        "CRLF, no file at all; saves into files with other sections; null, empty and unreachable names",
        "the documented reading (each key through the system's profile call with the default \"Error\" and "
        "80 "
        "characters, numbers read as atol reads them, any missing value failing the load with nothing "
        "applied) with the engine's apply operation, and the documented layout of a save (the section with "
        "the fifteen keys in order, other sections kept)",
        30000,
        nullptr,
        nullptr,
        Run,
    };
    return campaign;
}

} // namespace qxrel
