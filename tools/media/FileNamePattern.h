// Snapshot file names: a pattern with one number field (%d or %05d) that
// takes the frame number; "%%" stands for a percent sign.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The numbers a pattern is expanded with over a run: every `every`-th from 0
// (below `limit` when it is not 0), or the listed ones (sorted).
struct PatternNumbers
{
    uint64_t every = 0;
    uint64_t limit = 0;
    std::vector<uint64_t> listed;

    bool Contains(uint64_t number) const;
    bool Finite() const { return !every || limit; }
};

// A pattern taken apart: the text before and after its number field, both
// with "%%" made a percent sign; without a field the whole name is `before`.
struct PatternParts
{
    std::wstring before;
    std::wstring after;
    int width = 0; // digits the number is padded to with zeros
    bool hasNumber = false;
};

class CFileNamePattern
{
  public:
    // False (with a reason) for a pattern with two number fields, a stray
    // percent sign or a width outside 1..9.
    static bool Check(const std::wstring &pattern, std::wstring *pReason);
    static bool HasNumber(const std::wstring &pattern);
    // The name for frame `number`; a pattern without a number field is used as it is.
    static std::wstring Expand(const std::wstring &pattern, uint64_t number);

    // The comparisons below are exact: a caller that compares names without
    // regard to case folds `before`, `after` and the names first.
    static PatternParts Split(const std::wstring &pattern);
    static std::wstring Expand(const PatternParts &parts, uint64_t number);
    // `name` is the pattern's expansion for one of `numbers`.
    static bool Produces(const PatternParts &parts, const std::wstring &name, const PatternNumbers &numbers);
    // Some name is an expansion of both patterns, each for one of `numbers`
    // (not necessarily the same one). With an endless set of numbers the
    // answer may be yes for patterns that share a name only for numbers
    // outside the set: never no when they do share one.
    static bool MayShareName(const PatternParts &a, const PatternParts &b, const PatternNumbers &numbers);
};
