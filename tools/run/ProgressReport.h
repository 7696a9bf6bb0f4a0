// Progress for programs (--progress): blocks of key=value lines about twice
// a second, each ending with progress=continue, the last with progress=end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ToolResult.h"

struct ProgressFigures
{
    double elapsed = 0; // seconds since streaming began
    uint64_t framesIn = 0;
    uint64_t framesOut = 0;
    uint64_t framesTotal = 0;   // input frames expected; 0: not known
    int64_t lastInputTime = -1; // of the last input frame, 100 ns units; -1: none yet
    int64_t duration = 0;       // of the input, 100 ns units; 0: not known
    // Per mille of the output's samples that hit white; written only once
    // something counts them.
    std::optional<uint32_t> clippedPermille;
    // Further lines, "key=value\n" each (the set's file counts).
    std::string extraLines;
};

class CProgressReport
{
  public:
    CProgressReport() = default;
    ~CProgressReport();
    CProgressReport(const CProgressReport &) = delete;
    CProgressReport &operator=(const CProgressReport &) = delete;

    // target: a file (replaced), pipe:1 or pipe:2; empty: no report.
    ToolResult Open(const std::wstring &target);
    bool Enabled() const { return m_hTarget != INVALID_HANDLE_VALUE; }

    // A block, when half a second has passed since the last one.
    void Update(const ProgressFigures &figures);
    // The last block, once; later calls do nothing.
    void End(const ProgressFigures &figures);

    // The block's text, as written.
    static std::string Block(const ProgressFigures &figures, bool end);

  private:
    void Write(const std::string &text);

    HANDLE m_hTarget = INVALID_HANDLE_VALUE;
    bool m_bOwnHandle = false;
    bool m_bEnded = false;
    double m_nextBlock = 0;
};
