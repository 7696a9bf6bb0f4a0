/*
 * Turns the text of option values into checked numbers, sizes, rates and lists. Every number goes
 * through ParseUnsigned, so signs, spaces and empty text are refused alike, and list values are
 * first cut up by SplitList. The functions that return a ToolResult build a usage error quoting
 * the option and its value on bad input, and Ok otherwise. Single values, sizes and rates are
 * stored only after all their checks pass; the two list parsers fill the caller's vector as they
 * go.
 */
#include "OptionValues.h"

#include <algorithm>
#include <cwctype>
#include <numeric>

#include "AddAttributes.h"
#include "FileNamePattern.h"
#include "TextOut.h"

namespace
{

constexpr int32_t kMinClipSide = 16;
constexpr int32_t kMaxClipSide = 4096;
constexpr uint32_t kMaxRate = 1000;

} // namespace

ToolResult UsageError(const std::wstring &message)
{
    return ToolResult(kExitUsage, message);
}

// A plain decimal number: digits only, no sign, no spaces.
bool ParseUnsigned(const std::wstring &text, uint64_t *pValue)
{
    // Nineteen digits at most: the largest such number, 9999999999999999999, still fits in 64
    // bits, so the loop below cannot overflow. Leading zeros count towards the limit.
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t value = 0;
    for (wchar_t c : text)
    {
        if (c < L'0' || c > L'9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - L'0');
    }
    *pValue = value;
    return true;
}

// A decimal with at most one digit after the point, in tenths.
bool ParseTenths(const std::wstring &text, uint64_t *pTenths)
{
    const size_t dot = text.find(L'.');
    uint64_t whole = 0;
    if (dot == std::wstring::npos)
    {
        if (!ParseUnsigned(text, &whole))
            return false;
        *pTenths = whole * 10;
        return true;
    }
    uint64_t tenth = 0;
    const std::wstring fraction = text.substr(dot + 1);
    // Exactly one digit must follow the point and at least one must precede it: "2.5" gives 25,
    // while "2.", ".5" and "2.25" are refused.
    if (!ParseUnsigned(text.substr(0, dot), &whole) || fraction.size() != 1 ||
        !ParseUnsigned(fraction, &tenth))
        return false;
    *pTenths = whole * 10 + tenth;
    return true;
}

// Keeps empty items: "1,,2" gives three and an empty text gives one. The number lists rely on
// this, since ParseUnsigned then refuses a stray or trailing comma instead of it being skipped.
std::vector<std::wstring> SplitList(const std::wstring &text)
{
    std::vector<std::wstring> items;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find(L',', start);
        items.push_back(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
        if (comma == std::wstring::npos)
            return items;
        start = comma + 1;
    }
}

// Both bounds are inclusive, and *pValue keeps its old value on failure.
ToolResult ParseInRange(const std::wstring &option, const std::wstring &value, uint64_t low, uint64_t high,
                        const std::wstring &what, uint64_t *pValue)
{
    uint64_t v = 0;
    if (!ParseUnsigned(value, &v) || v < low || v > high)
        return UsageError(Format(L"%ls %ls: %ls is a whole number from %llu to %llu", option.c_str(),
                                 value.c_str(), what.c_str(), static_cast<unsigned long long>(low),
                                 static_cast<unsigned long long>(high)));
    *pValue = v;
    return ToolResult::Ok();
}

ToolResult ParseSize(const std::wstring &option, const std::wstring &value, ClipOptions *pClip)
{
    // Only the first x splits the text; a second one, as in "320x240x2", stays in the height and
    // fails there as a non-digit.
    const size_t x = value.find_first_of(L"xX");
    uint64_t w = 0, h = 0;
    if (x == std::wstring::npos || !ParseUnsigned(value.substr(0, x), &w) ||
        !ParseUnsigned(value.substr(x + 1), &h) || w < kMinClipSide || w > kMaxClipSide || h < kMinClipSide ||
        h > kMaxClipSide)
        return UsageError(Format(L"%ls %ls: the clip size is WIDTHxHEIGHT, each from %d to %d (e.g. 320x240)",
                                 option.c_str(), value.c_str(), kMinClipSide, kMaxClipSide));
    pClip->width = static_cast<int32_t>(w);
    pClip->height = static_cast<int32_t>(h);
    return ToolResult::Ok();
}

// 25, 12.5, 29.97 or 30000/1001.
ToolResult ParseRate(const std::wstring &option, const std::wstring &value, FrameRate *pRate)
{
    uint64_t num = 0, den = 1;
    bool ok = false;
    // The slash is tested first, so a value with both, such as "12.5/1", is taken as a fraction
    // and refused for its point.
    const size_t slash = value.find(L'/');
    const size_t dot = value.find(L'.');
    if (slash != std::wstring::npos)
        ok = ParseUnsigned(value.substr(0, slash), &num) && ParseUnsigned(value.substr(slash + 1), &den);
    else if (dot != std::wstring::npos)
    {
        const std::wstring fraction = value.substr(dot + 1);
        uint64_t whole = 0, part = 0;
        ok = !fraction.empty() && fraction.size() <= 3 && ParseUnsigned(value.substr(0, dot), &whole) &&
             ParseUnsigned(fraction, &part);
        // The count of digits sets the denominator, which keeps the rate exact: "12.5" becomes
        // 125/10 and "29.97" becomes 2997/100.
        den = fraction.size() == 1 ? 10 : fraction.size() == 2 ? 100 : 1000;
        num = whole * den + part;
    }
    else
        ok = ParseUnsigned(value, &num);
    // The test for zero also keeps gcd(0, 0), which is 0, from becoming a divisor for "0/0".
    if (ok && den > 0)
    {
        // Reduced before the limits are checked, so they apply to lowest terms: 125/10 becomes
        // 25/2, and 25000000/1000000 passes as 25/1.
        const uint64_t g = std::gcd(num, den);
        num /= g;
        den /= g;
    }
    // Between 1 and kMaxRate frames per second; a denominator small enough
    // that the time stamps of a long clip stay within 64 bits.
    ok = ok && den > 0 && den <= 100000 && num >= den && num <= den * kMaxRate;
    if (!ok)
        return UsageError(Format(L"%ls %ls: the frame rate is a number of frames per second from 1 to %u "
                                 L"(e.g. 25, 12.5 or 30000/1001)",
                                 option.c_str(), value.c_str(), kMaxRate));
    pRate->num = static_cast<uint32_t>(num);
    pRate->den = static_cast<uint32_t>(den);
    return ToolResult::Ok();
}

ToolResult ParseFactors(const std::wstring &option, const std::wstring &value, std::vector<int32_t> *pFactors)
{
    const std::vector<std::wstring> items = SplitList(value);
    if (items.size() > static_cast<size_t>(qx::kFactorSlots))
        return UsageError(Format(L"%ls %ls: at most %d factors, one per frame slot", option.c_str(),
                                 value.c_str(), qx::kFactorSlots));
    // Emptied only once the count is accepted; a bad item later leaves the factors before it in
    // the vector.
    pFactors->clear();
    for (const std::wstring &item : items)
    {
        uint64_t f = 0;
        if (!ParseUnsigned(item, &f) || f > static_cast<uint64_t>(qx::kMaxFactor))
            return UsageError(
                Format(L"%ls %ls: each factor is a percentage from %d to %d, separated by commas "
                       L"(e.g. 100,50,25)",
                       option.c_str(), value.c_str(), qx::kMinFactor, qx::kMaxFactor));
        pFactors->push_back(static_cast<int32_t>(f));
    }
    return ToolResult::Ok();
}

ToolResult ParseFrameList(const std::wstring &option, const std::wstring &value,
                          std::vector<uint32_t> *pFrames)
{
    pFrames->clear();
    for (const std::wstring &item : SplitList(value))
    {
        uint64_t f = 0;
        // The largest 32-bit value, 0xFFFFFFFF, is refused as a frame number; everything below it
        // fits the cast.
        if (!ParseUnsigned(item, &f) || f > 0xFFFFFFFEu)
            return UsageError(
                Format(L"%ls %ls: output frame numbers, counted from 0, separated by commas (e.g. 0,10,20)",
                       option.c_str(), value.c_str()));
        pFrames->push_back(static_cast<uint32_t>(f));
    }
    // unique drops only neighbouring duplicates, so the sort must come first: "20,0,10,0" ends as
    // 0, 10, 20.
    std::sort(pFrames->begin(), pFrames->end());
    pFrames->erase(std::unique(pFrames->begin(), pFrames->end()), pFrames->end());
    return ToolResult::Ok();
}

// Only checks the pattern and stores nothing; the reason shown to the user comes from
// CFileNamePattern::Check.
ToolResult CheckPattern(const std::wstring &option, const std::wstring &pattern)
{
    std::wstring reason;
    if (pattern.empty())
        return UsageError(option + L": a file name is needed");
    if (!CFileNamePattern::Check(pattern, &reason))
        return UsageError(Format(L"%ls %ls: %ls", option.c_str(), pattern.c_str(), reason.c_str()));
    return ToolResult::Ok();
}
