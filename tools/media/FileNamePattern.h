// Snapshot file names: a pattern with one number field (%d or %05d) that
// takes the frame number; "%%" stands for a percent sign.
#pragma once

#include <cstdint>
#include <string>

class CFileNamePattern
{
  public:
    // False (with a reason) for a pattern with two number fields, a stray
    // percent sign or a width outside 1..9.
    static bool Check(const std::wstring &pattern, std::wstring *pReason);
    static bool HasNumber(const std::wstring &pattern);
    // The name for frame `number`; a pattern without a number field is used as it is.
    static std::wstring Expand(const std::wstring &pattern, uint64_t number);
};
