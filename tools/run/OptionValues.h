// The values of qxvadd-run's options: numbers, ranges, sizes, rates, lists
// and name patterns, read and checked; a failure names the option and what
// it takes (kExitUsage).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ClipOptions.h"
#include "FrameRate.h"
#include "ToolResult.h"

// A refused command line: kExitUsage with the message.
ToolResult UsageError(const std::wstring &message);

// A plain decimal number: digits only, no sign, no spaces.
bool ParseUnsigned(const std::wstring &text, uint64_t *pValue);

// A decimal with at most one digit after the point, in tenths.
bool ParseTenths(const std::wstring &text, uint64_t *pTenths);

std::vector<std::wstring> SplitList(const std::wstring &text);

ToolResult ParseInRange(const std::wstring &option, const std::wstring &value, uint64_t low, uint64_t high,
                        const std::wstring &what, uint64_t *pValue);

ToolResult ParseSize(const std::wstring &option, const std::wstring &value, ClipOptions *pClip);

// 25, 12.5, 29.97 or 30000/1001.
ToolResult ParseRate(const std::wstring &option, const std::wstring &value, FrameRate *pRate);

ToolResult ParseFactors(const std::wstring &option, const std::wstring &value,
                        std::vector<int32_t> *pFactors);

ToolResult ParseFrameList(const std::wstring &option, const std::wstring &value,
                          std::vector<uint32_t> *pFrames);

ToolResult CheckPattern(const std::wstring &option, const std::wstring &pattern);
