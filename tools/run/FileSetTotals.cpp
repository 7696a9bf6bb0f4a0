// A set's counts and totals, for its progress, its summary line and its
// JSON summary.
#include "FileSetRunner.h"

#include <algorithm>

#include "JsonWriter.h"

// Sorts each entry by state first, because exitCode means something only once the state is Ended.
// The five counts therefore add up to the number of entries.
CFileSetRunner::Counts CFileSetRunner::Count() const
{
    Counts c;
    for (const Entry &e : m_Entries)
        if (e.state == State::Waiting)
            ++c.notRun;
        else if (e.state == State::Running)
            ++c.running;
        else if (e.exitCode == kExitOk)
            ++c.done;
        else
            ++(e.exitCode == kExitInterrupted ? c.stopped : c.failed);
    return c;
}

// Sums each run's latest progress figures, so a waiting file adds nothing yet. A sum of totals
// with one part unknown would look complete, so a single file without framesTotal or duration sets
// that total to 0.
ProgressFigures CFileSetRunner::Totals() const
{
    ProgressFigures t;
    t.elapsed = Seconds();
    bool totalKnown = true, durationKnown = true;
    int64_t time = 0;
    for (const Entry &e : m_Entries)
    {
        t.framesIn += e.figures.framesIn;
        t.framesOut += e.figures.framesOut;
        t.framesTotal += e.figures.framesTotal;
        t.duration += e.figures.duration;
        totalKnown = totalKnown && e.figures.framesTotal;
        durationKnown = durationKnown && e.figures.duration > 0;
        // A negative time counts as 0, so it can't pull back the sum of the other files.
        time += std::max<int64_t>(0, e.figures.lastInputTime);
    }
    if (!totalKnown)
        t.framesTotal = 0;
    if (!durationKnown)
        t.duration = 0;
    t.lastInputTime = time;
    const Counts c = Count();
    // A stopped file is reported as failed here: 2 done, 1 failed and 1 stopped give files_done=2
    // and files_failed=2.
    t.extraLines = "files_total=" + std::to_string(m_Entries.size()) +
                   "\nfiles_done=" + std::to_string(c.done) +
                   "\nfiles_failed=" + std::to_string(c.failed + c.stopped) +
                   "\nfiles_running=" + std::to_string(c.running) + "\n";
    return t;
}

std::string CFileSetRunner::SummaryJson(const ToolResult &result) const
{
    CJsonWriter w;
    w.BeginObject();
    w.Key(L"files").BeginArray();
    for (const Entry &e : m_Entries)
    {
        w.BeginObject();
        w.Key(L"input").String(e.file.input);
        w.Key(L"output").String(e.file.output);
        w.Key(L"exit_code");
        // The exit code's initial 0 would read as success, so a file that has not ended gets null.
        if (e.state == State::Ended)
            w.Int(e.exitCode);
        else
            w.Null();
        w.Key(L"message").String(e.state == State::Ended ? e.message : L"not run (the set was interrupted)");
        w.Key(L"seconds").Number(e.seconds);
        w.Key(L"run");
        if (e.summaryJson.empty())
            w.Null();
        else
            w.Raw(e.summaryJson);
        w.EndObject();
    }
    w.EndArray();
    const ProgressFigures t = Totals();
    const double seconds = Seconds();
    w.Key(L"totals").BeginObject();
    w.Key(L"files").Unsigned(m_Entries.size());
    const Counts c = Count();
    w.Key(L"done").Unsigned(c.done);
    w.Key(L"failed").Unsigned(c.failed);
    w.Key(L"stopped").Unsigned(c.stopped);
    w.Key(L"not_run").Unsigned(c.notRun);
    w.Key(L"frames_in").Unsigned(t.framesIn);
    w.Key(L"frames_out").Unsigned(t.framesOut);
    w.EndObject();
    w.Key(L"jobs").Unsigned(m_nJobs);
    w.Key(L"seconds").Number(seconds);
    // Input frames of all runs over the set's own elapsed time, so parallel jobs add up: 6000
    // frames in 60 seconds give 100.
    w.Key(L"frames_per_second").Number(seconds > 0 ? t.framesIn / seconds : 0, 2);
    w.Key(L"exit_code").Int(result.Code());
    w.Key(L"message").String(result.Message());
    w.EndObject();
    return w.Text();
}
