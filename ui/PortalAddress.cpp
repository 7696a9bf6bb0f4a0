/*
 * Both builders walk the title one whole character at a time, convert it in a small local buffer
 * and append it only if it fits, so a cut never splits a character. The address builder sets aside
 * room for its fixed parts first, so a long title shortens only itself. No state is kept between
 * calls.
 */
#include "PortalAddress.h"

#include <cstring>

namespace
{

constexpr char kQueryStart[] = "?SrcOrigin=";
constexpr char kQueryEnd[] = "&Dest=/video-codec.htm";

// The UTF-16 units of the character at p: 2 for a surrogate pair, else 1.
size_t CharacterUnits(const wchar_t *p)
{
    // p[1] is at worst the terminator, which is no low surrogate, so a lone high surrogate counts
    // as 1 and the walk cannot step past the end.
    if (p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF)
        return 2;
    return 1;
}

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Percent-encodes the UTF-8 form of one character into pszOut; returns its length.
size_t EncodeCharacter(const wchar_t *p, size_t cUnits, char *pszOut)
{
    char utf8[8];
    const int cb =
        WideCharToMultiByte(CP_UTF8, 0, p, static_cast<int>(cUnits), utf8, sizeof(utf8), nullptr, nullptr);
    static const char kHex[] = "0123456789ABCDEF";
    size_t n = 0;
    for (int i = 0; i < cb; ++i)
    {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (IsUnreserved(c))
        {
            pszOut[n++] = static_cast<char>(c);
        }
        else
        {
            // At most 4 UTF-8 bytes at three characters each give 12, within the caller's 32; the
            // bytes C3 A9 become "%C3%A9".
            pszOut[n++] = '%';
            pszOut[n++] = kHex[c >> 4];
            pszOut[n++] = kHex[c & 0xF];
        }
    }
    return n;
}

} // namespace

void CopyTitleNarrow(const wchar_t *pszTitle, UINT nCodePage, char *pszOut, size_t cbOut)
{
    size_t cbUsed = 0;
    for (const wchar_t *p = pszTitle; *p;)
    {
        const size_t cUnits = CharacterUnits(p);
        char bytes[16];
        const int cb = WideCharToMultiByte(nCodePage, 0, p, static_cast<int>(cUnits), bytes, sizeof(bytes),
                                           nullptr, nullptr);
        // The + 1 keeps a byte for the terminator: with cbOut 4 and 2 bytes used, a 2-byte
        // character is refused. A failed conversion also ends the text here.
        if (cb <= 0 || cbUsed + static_cast<size_t>(cb) + 1 > cbOut)
            break;
        std::memcpy(pszOut + cbUsed, bytes, static_cast<size_t>(cb));
        cbUsed += static_cast<size_t>(cb);
        p += cUnits;
    }
    pszOut[cbUsed] = '\0';
}

bool BuildPortalAddress(const char *pszPortalPage, const wchar_t *pszTitle, char *pszOut, size_t cbOut)
{
    const size_t cbPage = std::strlen(pszPortalPage);
    const size_t cbFixed = cbPage + sizeof(kQueryStart) - 1 + sizeof(kQueryEnd) - 1;
    if (cbFixed + 1 > cbOut)
    {
        pszOut[0] = '\0';
        return false;
    }
    std::memcpy(pszOut, pszPortalPage, cbPage);
    size_t cbUsed = cbPage;
    std::memcpy(pszOut + cbUsed, kQueryStart, sizeof(kQueryStart) - 1);
    cbUsed += sizeof(kQueryStart) - 1;

    // This cannot wrap below zero, because the check above left cbFixed + 1 <= cbOut; at equality
    // the room is 0 and the address carries an empty title.
    const size_t cbTitleRoom = cbOut - 1 - cbFixed;
    size_t cbTitle = 0;
    for (const wchar_t *p = pszTitle; *p;)
    {
        const size_t cUnits = CharacterUnits(p);
        char encoded[32];
        const size_t cb = EncodeCharacter(p, cUnits, encoded);
        if (cbTitle + cb > cbTitleRoom)
            break;
        std::memcpy(pszOut + cbUsed, encoded, cb);
        cbUsed += cb;
        cbTitle += cb;
        p += cUnits;
    }

    std::memcpy(pszOut + cbUsed, kQueryEnd, sizeof(kQueryEnd) - 1);
    cbUsed += sizeof(kQueryEnd) - 1;
    pszOut[cbUsed] = '\0';
    return true;
}

bool IsWebAddress(const char *pszAddress)
{
    return _strnicmp(pszAddress, "http://", 7) == 0 || _strnicmp(pszAddress, "https://", 8) == 0;
}
