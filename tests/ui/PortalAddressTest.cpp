// The About page's texts: the narrow title and the portal address built from it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "PortalAddress.h"

namespace
{

constexpr char kPortal[] = "https://portal.test/p/index.htm";

// Builds an address in a buffer of cbOut bytes and checks that the byte after it keeps its filler.
// The array has one byte more than MAX_PATH for that, so cbOut may be MAX_PATH at most.
std::string Address(const wchar_t *pszTitle, size_t cbOut = MAX_PATH)
{
    char szOut[MAX_PATH + 1];
    std::memset(szOut, '#', sizeof(szOut));
    BuildPortalAddress(kPortal, pszTitle, szOut, cbOut);
    EXPECT_EQ(szOut[cbOut], '#') << "nothing written past the buffer";
    return szOut;
}

// The expected address around an already encoded title.
std::string Query(const char *pszTitlePart)
{
    return std::string(kPortal) + "?SrcOrigin=" + pszTitlePart + "&Dest=/video-codec.htm";
}

} // namespace

TEST(PortalAddress, TitleIsPercentEncodedInTheQuery)
{
    struct Case
    {
        const wchar_t *pszTitle;
        const char *pszEncoded;
    };
    // Letters, digits and "-._~" stay as they are; other characters become one escape for each
    // UTF-8 byte. So U+00E9 gives two escapes, U+20AC three, and the surrogate pair of U+1F600 is
    // joined first and gives four.
    const Case kCases[] = {
        {L"QUOR Video Add Filter", "QUOR%20Video%20Add%20Filter"},
        {L"QUOR Multimedia Processor", "QUOR%20Multimedia%20Processor"},
        {L"AZaz09-._~", "AZaz09-._~"},
        {L"a&b=c?d#e/f%g+h", "a%26b%3Dc%3Fd%23e%2Ff%25g%2Bh"},
        {L"\"<x>\"", "%22%3Cx%3E%22"},
        {L"caf\u00e9 \u20ac \U0001F600", "caf%C3%A9%20%E2%82%AC%20%F0%9F%98%80"},
        {L"", ""},
    };
    for (const Case &c : kCases)
        EXPECT_EQ(Address(c.pszTitle), Query(c.pszEncoded));
}

TEST(PortalAddress, LongTitleIsCutBeforeTheFirstCharacterThatDoesNotFit)
{
    // The length with an empty title. Adding one for the terminator and then cbRoom sets exactly
    // how many bytes the title may use.
    const size_t cbFixed = Query("").size();
    struct Case
    {
        const char *pszName;
        const wchar_t *pszTitle;
        size_t cbRoom; // bytes for the encoded title
        const char *pszEncoded;
    };
    // For "a b" with room for 3, "a" leaves 2 bytes but "%20" needs 3. The title ends there, and
    // "b" is not tried although it would fit.
    const Case kCases[] = {
        {"plain text", L"abcdefg", 5, "abcde"},
        {"an escape is not split", L"a b", 3, "a"},
        {"an escape that fits", L"a b", 4, "a%20"},
        {"a two-byte character is not split", L"a\u00e9", 6, "a"},
        {"a two-byte character that fits", L"a\u00e9", 7, "a%C3%A9"},
        {"a surrogate pair is not split", L"\U0001F600x", 11, ""},
        {"a surrogate pair is one character", L"\U0001F600x", 12, "%F0%9F%98%80"},
        {"no room", L"abc", 0, ""},
    };
    for (const Case &c : kCases)
    {
        SCOPED_TRACE(c.pszName);
        const std::string address = Address(c.pszTitle, cbFixed + 1 + c.cbRoom);
        EXPECT_EQ(address, Query(c.pszEncoded));
    }

    // A very long title still gives a whole address within MAX_PATH.
    const std::wstring huge(5000, L'\u00e9');
    const std::string address = Address(huge.c_str());
    EXPECT_LT(address.size(), size_t(MAX_PATH));
    // The title gives way, not what follows it: encoded in full it would take 30000 bytes, yet the
    // 22 characters of the tail are all there.
    EXPECT_EQ(address.substr(address.size() - 22), "&Dest=/video-codec.htm");
}

TEST(PortalAddress, AddressThatCannotFitIsEmpty)
{
    // The portal address alone has 31 characters. The "x" shows that the failing call empties the
    // buffer rather than leaving it untouched.
    char szOut[16] = "x";
    EXPECT_FALSE(BuildPortalAddress(kPortal, L"t", szOut, sizeof(szOut)));
    EXPECT_STREQ(szOut, "");
}

TEST(PortalAddress, NarrowTitleKeepsWholeCharactersAndItsTerminator)
{
    struct Case
    {
        const char *pszName;
        UINT nCodePage;
        const wchar_t *pszTitle;
        size_t cbOut;
        const char *pszExpected;
    };
    // The size includes the terminator. In code page 932 each kana takes two bytes, so a size of 6
    // leaves 5 for text: two characters fit and one byte stays unused. In the mixed case, "b" is
    // not moved up into the gap left by the kana.
    const Case kCases[] = {
        {"fits", 1252, L"QUOR Video Add Filter", MAX_PATH, "QUOR Video Add Filter"},
        {"cut to the buffer", 1252, L"abcdef", 4, "abc"},
        {"just fits", 1252, L"abc", 4, "abc"},
        {"nothing fits", 1252, L"abc", 1, ""},
        {"double-byte characters are not split", 932, L"\u3042\u3044\u3046", 6, "\x82\xa0\x82\xa2"},
        {"double-byte characters that fit", 932, L"\u3042\u3044\u3046", 7, "\x82\xa0\x82\xa2\x82\xa4"},
        {"mixed widths", 932, L"a\u3042b", 3, "a"},
        {"a UTF-8 surrogate pair is kept whole", CP_UTF8, L"\U0001F600\U0001F600", 8, "\xF0\x9F\x98\x80"},
    };
    for (const Case &c : kCases)
    {
        SCOPED_TRACE(c.pszName);
        char szOut[MAX_PATH + 1];
        std::memset(szOut, '#', sizeof(szOut));
        CopyTitleNarrow(c.pszTitle, c.nCodePage, szOut, c.cbOut);
        EXPECT_STREQ(szOut, c.pszExpected);
        EXPECT_EQ(szOut[c.cbOut], '#') << "nothing written past the buffer";
    }

    // A title far longer than the field ends terminated inside it.
    const std::wstring huge(1000, L'x');
    char szTitle[MAX_PATH];
    CopyTitleNarrow(huge.c_str(), CP_ACP, szTitle, sizeof(szTitle));
    // Each "x" is one byte, so the text fills the field up to its terminator.
    EXPECT_EQ(std::strlen(szTitle), size_t(MAX_PATH - 1));
}

TEST(PortalAddress, OnlyWebAddressesAreOpened)
{
    struct Case
    {
        const char *pszAddress;
        bool bWeb;
    };
    // The scheme is matched without regard to case and as a whole: "httpx" starts with "http" and
    // is still refused. Paths, other schemes and an empty address are refused too.
    const Case kCases[] = {
        {"https://www.quorvane.example/portal/index.htm", true},
        {"http://host/", true},
        {"HTTPS://HOST/", true},
        {"file:///c:/windows/system32/calc.exe", false},
        {"c:\\windows\\system32\\calc.exe", false},
        {"javascript:alert(1)", false},
        {"httpx://host/", false},
        {"", false},
    };
    for (const Case &c : kCases)
        EXPECT_EQ(IsWebAddress(c.pszAddress), c.bWeb) << c.pszAddress;
}
