// A set of files (--output-dir): each file is run by a run of this program
// of its own, --jobs at a time, which reports to the set through its
// progress blocks, its JSON summary and its log. The set shows one progress
// line for all of them, reports each file as it ends, and sums them up.
// Ctrl+C reaches every run through the set's interrupt event: each ends as
// a single run does on Ctrl+C, and no further file starts.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FileSet.h"
#include "Options.h"
#include "ProgressReport.h"

class CFileSetRunner
{
  public:
    // interruptName: the name of hInterrupt, which every run opens.
    CFileSetRunner(const RunOptions &options, HANDLE hInterrupt, std::wstring interruptName);
    ~CFileSetRunner();
    CFileSetRunner(const CFileSetRunner &) = delete;
    CFileSetRunner &operator=(const CFileSetRunner &) = delete;

    // The whole set; the result is the worst of the files' (the highest
    // exit code), with a message that counts the failures.
    ToolResult Run();

  private:
    enum class State
    {
        Waiting,
        Running,
        Ended,
    };
    struct Entry
    {
        SetFile file;
        State state = State::Waiting;
        std::unique_ptr<CChildProcess> child;
        std::wstring progressPath, summaryPath, logPath;
        ProgressFigures figures;  // its last progress block
        size_t progressRead = 0;  // bytes of its progress file taken
        std::string progressTail; // a block not yet complete
        int exitCode = 0;
        std::wstring message;
        std::string summaryJson; // the run's own, as it wrote it
        double started = 0, seconds = 0;
    };

    struct Counts
    {
        size_t done = 0, failed = 0, stopped = 0, running = 0, notRun = 0;
    };

    // The files, their outputs and checks, the launcher, the number of jobs.
    ToolResult Prepare();
    // Every file, or until Ctrl+C: true when interrupted.
    bool RunAll();
    // The summary line, the last progress block, the JSON; the set's result.
    ToolResult Conclude(bool bInterrupted);
    ToolResult Start(Entry &e, size_t index);
    Counts Count() const;
    void ReadProgress(Entry &e);
    void Finish(Entry &e);
    // The set's progress line and blocks.
    void ShowProgress(bool bFinal);
    ProgressFigures Totals() const;
    std::string SummaryJson(const ToolResult &result) const;
    double Seconds() const;
    void Line(const std::wstring &text);

    const RunOptions &m_Options;
    HANDLE m_hInterrupt;
    std::wstring m_interruptName;
    std::unique_ptr<CChildLauncher> m_pLauncher;
    std::vector<Entry> m_Entries;
    CProgressReport m_Report;
    uint32_t m_nJobs = 1;
    LARGE_INTEGER m_frequency{}, m_start{};
    bool m_bInteractive = false;
    size_t m_cchLine = 0;    // the progress line drawn, on a terminal
    double m_nextLine = 0.5; // seconds
};
