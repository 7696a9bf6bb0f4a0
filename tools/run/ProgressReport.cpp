/*
 * Writes a run's progress as text blocks to a file or a standard stream. Open picks the target and
 * keeps its handle; while there is no usable handle, Enabled() is false and Update and End return
 * without writing. Update thins its calls out by elapsed time, End writes the closing block, and
 * both take their text from Block, which depends on its arguments alone.
 */
#include "ProgressReport.h"

#include <cstdio>

#include "TextOut.h"

namespace
{

constexpr double kInterval = 0.5; // seconds between blocks

std::string Line(const char *key, uint64_t value)
{
    return std::string(key) + "=" + std::to_string(value) + "\n";
}

} // namespace

CProgressReport::~CProgressReport()
{
    // Only a handle from CreateFileW is closed here; the standard handles belong to the process,
    // which may still write to them.
    if (m_bOwnHandle)
        CloseHandle(m_hTarget);
}

ToolResult CProgressReport::Open(const std::wstring &target)
{
    if (target.empty())
        return ToolResult::Ok();
    if (target == L"pipe:1" || target == L"pipe:2")
    {
        m_hTarget = GetStdHandle(target == L"pipe:1" ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        // GetStdHandle gives null when the process has no such stream. Enabled() tests for
        // INVALID_HANDLE_VALUE alone, so null is turned into that and the report stays off.
        if (!m_hTarget)
            m_hTarget = INVALID_HANDLE_VALUE;
        return ToolResult::Ok();
    }
    // Readers may open it while it is written, and remove it.
    m_hTarget =
        CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hTarget == INVALID_HANDLE_VALUE)
        return ToolResult(kExitOutput, Format(L"--progress %ls: the file cannot be written: %ls",
                                              target.c_str(), DescribeWin32Error(GetLastError()).c_str()));
    m_bOwnHandle = true;
    return ToolResult::Ok();
}

std::string CProgressReport::Block(const ProgressFigures &f, bool end)
{
    std::string text = Line("frame", f.framesIn) + Line("frames_out", f.framesOut);
    if (f.framesTotal)
        text += Line("frames_total", f.framesTotal);
    char number[64];
    snprintf(number, sizeof(number), "fps=%.2f\n", f.elapsed > 0 ? f.framesIn / f.elapsed : 0.0);
    text += number;
    // From 100 ns units to microseconds; -1, no frame yet, becomes 0. 37235000000 gives us =
    // 3723500000, printed below as 01:02:03.500000.
    const int64_t us = f.lastInputTime > 0 ? f.lastInputTime / 10 : 0;
    text += "out_time_us=" + std::to_string(us) + "\n";
    if (f.duration > 0)
        text += "duration_us=" + std::to_string(f.duration / 10) + "\n";
    snprintf(number, sizeof(number), "out_time=%02lld:%02d:%02d.%06d\n",
             static_cast<long long>(us / 3600000000), static_cast<int>(us / 60000000 % 60),
             static_cast<int>(us / 1000000 % 60), static_cast<int>(us % 1000000));
    text += number;
    if (f.clippedPermille)
        text += Line("clipped_permille", *f.clippedPermille);
    text += f.extraLines;
    return text + (end ? "progress=end\n" : "progress=continue\n");
}

void CProgressReport::Update(const ProgressFigures &figures)
{
    if (!Enabled() || m_bEnded || figures.elapsed < m_nextBlock)
        return;
    // Counted from this block, not on a fixed grid: after one at 0.7 s the next is due at 1.2 s.
    // m_nextBlock starts at 0, so the first call writes at once.
    m_nextBlock = figures.elapsed + kInterval;
    Write(Block(figures, false));
}

void CProgressReport::End(const ProgressFigures &figures)
{
    if (!Enabled() || m_bEnded)
        return;
    m_bEnded = true;
    Write(Block(figures, true));
}

void CProgressReport::Write(const std::string &text)
{
    // One write per block: a reader sees whole blocks or none, as far as the
    // file system allows.
    DWORD written = 0;
    WriteFile(m_hTarget, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
