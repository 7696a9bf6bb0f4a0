/*
 * Builds file names from a pattern and answers whether a given name, or two patterns, can come out
 * of such an expansion. Scan does all the parsing: it validates the pattern and locates its number
 * field, and Check, HasNumber and Split are built on it. Split turns the pattern into
 * PatternParts, which Expand puts together again and Produces matches against a name in reverse.
 * MayShareName tries real names while the numbers are few, and otherwise compares digit positions
 * through ShapesAgree and CDigitConstraints.
 */
#include "FileNamePattern.h"

#include <algorithm>
#include <numeric>

namespace
{

// Position and padding of the number field in the raw pattern, where "%%" still counts as two
// characters. Scan leaves it untouched when there is no field, so start is valid only with a count
// of 1.
struct Field
{
    size_t start = std::wstring::npos;
    size_t length = 0;
    int width = 0;
};

// Walks the pattern once: finds the number fields and checks every '%'.
bool Scan(const std::wstring &pattern, Field *pField, int *pCount, std::wstring *pReason)
{
    *pCount = 0;
    // For "img%05d.png" the field is found at i = 3 and j stops on the 'd' at 6, which gives start
    // 3, length 4 and width 5.
    for (size_t i = 0; i < pattern.size(); ++i)
    {
        if (pattern[i] != L'%')
            continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == L'%')
        {
            // Steps over the second '%' of the pair, so that in "%%d" it does not start a number
            // field.
            ++i;
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        if (j < pattern.size() && pattern[j] == L'0')
        {
            // A '0' must be followed by one digit from 1 to 9. "%0d" and "%00d" fail here, while
            // "%010d" takes width 1 and then fails the test for 'd' below.
            ++j;
            if (j < pattern.size() && pattern[j] >= L'1' && pattern[j] <= L'9')
                width = pattern[j++] - L'0';
            else
            {
                if (pReason)
                    *pReason = L"a number field is %d or %0Nd with N from 1 to 9";
                return false;
            }
        }
        if (j >= pattern.size() || pattern[j] != L'd')
        {
            if (pReason)
                *pReason = L"a '%' starts %d, %0Nd or %% (a percent sign)";
            return false;
        }
        ++*pCount;
        if (*pCount > 1)
        {
            if (pReason)
                *pReason = L"only one number field (%d) is allowed";
            return false;
        }
        pField->start = i;
        pField->length = j + 1 - i;
        pField->width = width;
        // Resumes on the 'd'; the loop's own increment moves past it.
        i = j;
    }
    return true;
}

// Takes pairs from left to right, as Scan does, so "%%%%" becomes "%%". A single '%' is kept as it
// is, which matters for the rejected patterns that Split passes in.
std::wstring Unescape(const std::wstring &text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        out += text[i];
        if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] == L'%')
            ++i;
    }
    return out;
}

} // namespace

bool CFileNamePattern::Check(const std::wstring &pattern, std::wstring *pReason)
{
    Field field;
    int count = 0;
    return Scan(pattern, &field, &count, pReason);
}

// A pattern that Scan rejects counts as having no number, the same view that Split takes.
bool CFileNamePattern::HasNumber(const std::wstring &pattern)
{
    Field field;
    int count = 0;
    return Scan(pattern, &field, &count, nullptr) && count == 1;
}

std::wstring CFileNamePattern::Expand(const std::wstring &pattern, uint64_t number)
{
    return Expand(Split(pattern), number);
}

// Never fails: a pattern that is invalid or has no field becomes a fixed name in `before`, with
// hasNumber false. Callers that must tell the two apart use Check first.
PatternParts CFileNamePattern::Split(const std::wstring &pattern)
{
    Field field;
    int count = 0;
    PatternParts parts;
    if (!Scan(pattern, &field, &count, nullptr) || count == 0)
    {
        parts.before = Unescape(pattern);
        return parts;
    }
    // Cutting before unescaping is needed because the field's offsets refer to the raw text. Scan
    // consumes "%%" in pairs, so the cut never splits one: "%%%d" gives "%%" and the field, hence
    // `before` is "%".
    parts.before = Unescape(pattern.substr(0, field.start));
    parts.after = Unescape(pattern.substr(field.start + field.length));
    parts.width = field.width;
    parts.hasNumber = true;
    return parts;
}

std::wstring CFileNamePattern::Expand(const PatternParts &parts, uint64_t number)
{
    if (!parts.hasNumber)
        return parts.before;
    std::wstring digits = std::to_wstring(number);
    // The test also keeps the unsigned subtraction from wrapping. With width 5, 42 becomes 00042,
    // while 123456 stays whole because the width is a minimum.
    if (static_cast<int>(digits.size()) < parts.width)
        digits.insert(0, parts.width - digits.size(), L'0');
    return parts.before + digits + parts.after;
}

bool PatternNumbers::Contains(uint64_t number) const
{
    // With every = 25 and limit = 100 the set is 0, 25, 50 and 75. `listed` counts only when
    // `every` is 0, and the binary search relies on its order.
    if (every)
        return number % every == 0 && (!limit || number < limit);
    return std::binary_search(listed.begin(), listed.end(), number);
}

namespace
{

// Digits of the largest number (UINT64_MAX has 20).
constexpr size_t kMaxDigits = 20;
// Beyond this many numbers, patterns are compared by their shape alone.
constexpr uint64_t kMaxEnumerated = 1u << 20;

// Widths 0 and 1 both give 1, since even the number 0 prints one digit.
size_t ShortestDigits(const PatternParts &parts)
{
    return parts.width > 1 ? static_cast<size_t>(parts.width) : 1;
}

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// Digit slots of two patterns' numbers laid over one name, with the digits
// they must be and the slots that must be equal.
class CDigitConstraints
{
  public:
    // Union-find over the slots: each starts as its own root, and a pinned value of 0 means that
    // no digit is required yet.
    explicit CDigitConstraints(size_t slots)
        : m_parent(slots)
        , m_pinned(slots, 0)
    {
        std::iota(m_parent.begin(), m_parent.end(), 0);
    }
    // The digit is stored at the root, so it holds for every slot joined to this one. False means
    // that two different digits are demanded.
    bool Pin(size_t slot, wchar_t digit)
    {
        wchar_t &pinned = m_pinned[Root(slot)];
        if (pinned && pinned != digit)
            return false;
        pinned = digit;
        return true;
    }
    bool Join(size_t a, size_t b)
    {
        const size_t ra = Root(a), rb = Root(b);
        if (ra == rb)
            return true;
        if (m_pinned[ra] && m_pinned[rb] && m_pinned[ra] != m_pinned[rb])
            return false;
        // rb becomes the root, so a digit known only to ra must move there before the link is
        // made; Root would no longer reach it afterwards.
        if (!m_pinned[rb])
            m_pinned[rb] = m_pinned[ra];
        m_parent[ra] = rb;
        return true;
    }
    bool PinnedToZero(size_t slot) { return m_pinned[Root(slot)] == L'0'; }

  private:
    size_t Root(size_t slot)
    {
        // Halves the path on the way up by pointing each visited slot at its grandparent, which
        // keeps later lookups short.
        while (m_parent[slot] != slot)
            slot = m_parent[slot] = m_parent[m_parent[slot]];
        return slot;
    }
    std::vector<size_t> m_parent;
    std::vector<wchar_t> m_pinned;
};

// A name of `length` characters that both patterns can give, each with a
// number of any value: every character both fix agrees, a character one
// fixes where the other has a digit is a digit, and an unpadded number does
// not start with 0.
bool ShapesAgree(const PatternParts &a, const PatternParts &b, size_t length)
{
    // `length` must leave room for the fixed text of both patterns, or these unsigned differences
    // wrap; MayShareName checks that before the call. Slots 0 to digitsA - 1 belong to a, those
    // from digitsA on to b.
    const size_t digitsA = length - a.before.size() - a.after.size();
    const size_t digitsB = length - b.before.size() - b.after.size();
    CDigitConstraints constraints(digitsA + digitsB);
    // The character at `at`: a fixed one, or the slot of a digit.
    auto at = [](const PatternParts &p, size_t digits, size_t offset, size_t i, wchar_t *pFixed,
                 size_t *pSlot) {
        if (i < p.before.size())
            *pFixed = p.before[i];
        else if (i < p.before.size() + digits)
        {
            *pSlot = offset + i - p.before.size();
            return false;
        }
        else
            *pFixed = p.after[i - p.before.size() - digits];
        return true;
    };
    // Take "f%d" and "f1%d" at length 3: the 'f's agree, a's first digit is pinned to '1', and its
    // second is joined to b's only digit, so a shared name exists.
    for (size_t i = 0; i < length; ++i)
    {
        wchar_t fixedA = 0, fixedB = 0;
        size_t slotA = 0, slotB = 0;
        const bool bFixedA = at(a, digitsA, 0, i, &fixedA, &slotA);
        const bool bFixedB = at(b, digitsB, digitsA, i, &fixedB, &slotB);
        if (bFixedA && bFixedB)
        {
            if (fixedA != fixedB)
                return false;
        }
        else if (bFixedA || bFixedB)
        {
            const wchar_t fixed = bFixedA ? fixedA : fixedB;
            if (!IsDigit(fixed) || !constraints.Pin(bFixedA ? slotB : slotA, fixed))
                return false;
        }
        else if (!constraints.Join(slotA, slotB))
            return false;
    }
    // A leading zero is possible only at the shortest length, as padding or as the number 0
    // itself. With "f%d" and "f0%d" at length 3, a's two digits would have to start with 0, so the
    // shapes do not agree.
    if (digitsA > ShortestDigits(a) && constraints.PinnedToZero(0))
        return false;
    if (digitsB > ShortestDigits(b) && constraints.PinnedToZero(digitsA))
        return false;
    return true;
}

} // namespace

bool CFileNamePattern::Produces(const PatternParts &parts, const std::wstring &name,
                                const PatternNumbers &numbers)
{
    if (!parts.hasNumber)
        return name == parts.before;
    const size_t fixed = parts.before.size() + parts.after.size();
    // The size test demands at least one digit and keeps `before` and `after` from overlapping:
    // with "aa" on both sides, "aaa" would otherwise match both comparisons.
    if (name.size() <= fixed || name.compare(0, parts.before.size(), parts.before) != 0 ||
        name.compare(name.size() - parts.after.size(), parts.after.size(), parts.after) != 0)
        return false;
    const std::wstring digits = name.substr(parts.before.size(), name.size() - fixed);
    if (digits.size() > kMaxDigits || !std::all_of(digits.begin(), digits.end(), IsDigit))
        return false;
    // Padding gives exactly `width` digits; a longer number has no leading zero.
    if (digits.size() < ShortestDigits(parts) || (digits.size() > ShortestDigits(parts) && digits[0] == L'0'))
        return false;
    uint64_t number = 0;
    for (wchar_t d : digits)
    {
        const uint64_t digit = static_cast<uint64_t>(d - L'0');
        // Tests before multiplying, since 20 digits can exceed 64 bits: 18446744073709551615 still
        // passes, and one more is refused at its last digit.
        if (number > (UINT64_MAX - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    return numbers.Contains(number);
}

bool CFileNamePattern::MayShareName(const PatternParts &a, const PatternParts &b,
                                    const PatternNumbers &numbers)
{
    // A pattern without a field has one name, so the question becomes whether the other pattern
    // produces it.
    if (!a.hasNumber)
        return b.hasNumber ? Produces(b, a.before, numbers) : a.before == b.before;
    if (!b.hasNumber)
        return Produces(a, b.before, numbers);
    if (numbers.Finite())
    {
        // Few enough numbers: each of a's names is tried against b.
        if (!numbers.every)
            return std::any_of(numbers.listed.begin(), numbers.listed.end(),
                               [&](uint64_t n) { return Produces(b, Expand(a, n), numbers); });
        // The quotient is one less than the count of numbers: limit 100 and every 25 give 3 for
        // the four numbers 0 to 75. Finite() guarantees a nonzero limit here. Larger sets fall
        // through to the comparison by shape, where a yes may rest on numbers outside the set.
        if ((numbers.limit - 1) / numbers.every < kMaxEnumerated)
        {
            for (uint64_t n = 0; n < numbers.limit; n += numbers.every)
                if (Produces(b, Expand(a, n), numbers))
                    return true;
            return false;
        }
    }
    // Choosing a's digit count fixes the length of the name and with it b's digit count. For "f%d"
    // and "f%05d", lengths 2 to 5 are skipped as too short for b, and length 6 is the first one
    // compared.
    for (size_t digitsA = ShortestDigits(a); digitsA <= kMaxDigits; ++digitsA)
    {
        const size_t length = a.before.size() + digitsA + a.after.size();
        if (length < b.before.size() + b.after.size() + ShortestDigits(b) ||
            length > b.before.size() + b.after.size() + kMaxDigits)
            continue;
        if (ShapesAgree(a, b, length))
            return true;
    }
    return false;
}
