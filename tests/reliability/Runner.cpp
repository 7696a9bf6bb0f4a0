// The reliability runner. `reliability run CAMPAIGN --seeds A:B` runs the
// campaign's seeds A..B-1 in child processes (`reliability child ...`) under a
// watchdog: a child that crashes or hangs is recorded with its seed, and a new
// child goes on from the next seed, so that nothing ends a run silently. Each
// child counts the heap blocks left behind by every seed (after a warm-up,
// confirmed by running the seed again), and keeps the registry and files it
// touches to itself. The summary line is what scripts/reliability.sh reports.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <psapi.h>

#include "Campaign.h"
#include "ModuleUnderTest.h"
#include "Scratch.h"

namespace qxrel
{
namespace
{

// The first seed of a child's range runs this often, unseen, before the
// census starts: caches filled once are not leaks.
constexpr int kWarmUpRuns = 2;
// Limits only the findings stored for the summary file; Keep still prints and counts those beyond
// it.
constexpr int kFindingsKept = 40;

// The seed that the crash handlers name in their line. RunSeedChecked sets it before anything
// else; -1 means that no seed is running.
volatile LONG64 g_currentSeed = -1;

const char *Arch()
{
    return sizeof(void *) == 8 ? "x64" : "x86";
}

// --- child ---------------------------------------------------------------

// The faulting thread's stack, described from a thread of its own (an
// overflowed stack has no room left for it).
DWORD WINAPI DescribeFaultingStack(void *p)
{
    const CONTEXT *c = static_cast<const CONTEXT *>(p);
#ifdef _WIN64
    EmitStack("of the crash", c->Rip, c->Rsp);
#else
    EmitStack("of the crash", c->Eip, c->Esp);
#endif
    return 0;
}

// Reports the crash as one CRASH line and ends the process. The stack goes out first, from a
// helper thread, then the address is turned into a module name and an offset within it, which
// stays comparable between runs even when the module loads elsewhere.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS *pInfo)
{
    const EXCEPTION_RECORD *r = pInfo->ExceptionRecord;
    if (HANDLE hThread = CreateThread(nullptr, 0, DescribeFaultingStack, pInfo->ContextRecord, 0, nullptr))
    {
        // The wait is limited, so a helper that gets stuck, for example on a lock the faulting
        // thread holds, can't keep the CRASH line from being written.
        WaitForSingleObject(hThread, 3000);
        CloseHandle(hThread);
    }
    // Stays "?" when the address lies in no loaded module, as after a jump through a bad pointer.
    char where[MAX_PATH + 32] = "?";
    HMODULE hModule = nullptr;
    // The flags look the module up by an address inside it and leave its reference count alone, so
    // there is no handle to give back.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(r->ExceptionAddress), &hModule))
    {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(hModule, path, MAX_PATH);
        const char *name = std::strrchr(path, '\\');
        std::snprintf(where, sizeof(where), "%s+0x%lx", name ? name + 1 : path,
                      static_cast<unsigned long>(static_cast<const BYTE *>(r->ExceptionAddress) -
                                                 reinterpret_cast<const BYTE *>(hModule)));
    }
    char detail[64] = "";
    // For an access violation the first parameter is the kind of access (0 read, 1 write) and the
    // second is the address that was touched.
    if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2)
        std::snprintf(detail, sizeof(detail), " (%s of 0x%p)",
                      r->ExceptionInformation[0] == 0   ? "read"
                      : r->ExceptionInformation[0] == 1 ? "write"
                                                        : "execute",
                      reinterpret_cast<void *>(r->ExceptionInformation[1]));
    Emit("CRASH %lld exception 0x%08lx at %s%s on thread %lu%s%s", static_cast<long long>(g_currentSeed),
         static_cast<unsigned long>(r->ExceptionCode), where, detail, GetCurrentThreadId(),
         CrashContext()[0] ? "; " : "", CrashContext());
    // Ends the process at once, without running destructors or exit handlers on damaged state. The
    // exception code becomes the exit code that the runner prints; 0 is replaced by 1, as it would
    // look like success.
    TerminateProcess(GetCurrentProcess(), r->ExceptionCode ? r->ExceptionCode : 1);
    return EXCEPTION_EXECUTE_HANDLER;
}

// std::terminate and abort() arrive as SIGABRT and not as an exception, so they need a handler of
// their own to be reported with their seed.
void OnAbort(int)
{
    Emit("CRASH %lld abort() (std::terminate or a failed runtime check)%s%s",
         static_cast<long long>(g_currentSeed), CrashContext()[0] ? "; " : "", CrashContext());
    TerminateProcess(GetCurrentProcess(), 3);
}

// Runs one seed under the watchdog, and is shared by warm-up, counted and confirming runs. The
// first and last pass null for pTotals, so that repeated work isn't counted twice.
void RunSeedChecked(const Campaign &campaign, uint64_t seed, bool bQuiet, CampaignTotals *pTotals)
{
    g_currentSeed = static_cast<LONG64>(seed);
    WatchSeed(seed, campaign.dwSeedLimitMs);
    CCampaignContext ctx(seed, bQuiet);
    // Blanks the context text, so that a crash in this seed is not reported with what an earlier
    // one was doing.
    SetCrashContext("%s", "");
    // Reset on both sides of the run: before it, so that the seed starts from the same state
    // whatever ran earlier; after it, so that leftovers don't reach the next heap census.
    ResetScratch();
    campaign.run(ctx);
    ResetScratch();
    EndWatchSeed();
    if (pTotals)
        *pTotals = ctx.totals;
}

// Blocks that outlive a seed: if the census grew, the seed runs again, up to
// kConfirmRuns times; a run that leaves nothing behind shows the growth was a
// cache filling (the runtime's profile cache takes several runs), and only
// growth in every one of them is a leak, of the least any run left.
constexpr int kConfirmRuns = 6;

// Returns the number of blocks the seed leaves behind on every run, or 0. Each confirming run is
// compared with the one before it: growth of 3, 1 and 0 ends at the third run and is no leak,
// while 3, 3, 5, 3, 4 and 3 is a leak of 3. baseline is moved along for the next seed.
uint64_t LeakCheck(const Campaign &campaign, uint64_t seed, HeapCensus &baseline, std::string *pDetail)
{
    HeapCensus last = TakeHeapCensus();
    if (last.Total() <= baseline.Total() && last.moduleBlocks <= baseline.moduleBlocks)
    {
        // A lower census becomes the new baseline, so that growth in a later seed isn't hidden by
        // blocks that have since been freed.
        if (last.Total() < baseline.Total())
            baseline = last;
        return 0;
    }
    long least = LONG_MAX;
    HeapCensus leastGrowth;
    for (int i = 0; i < kConfirmRuns; ++i)
    {
        RunSeedChecked(campaign, seed, true, nullptr);
        const HeapCensus now = TakeHeapCensus();
        // The larger of the two is taken, so that growth in the module's own blocks still counts
        // when the total falls or stays level.
        const long grew = std::max(now.Total() - last.Total(), now.moduleBlocks - last.moduleBlocks);
        if (grew < least)
        {
            least = grew;
            leastGrowth.crtBlocks = now.crtBlocks - last.crtBlocks;
            leastGrowth.processBlocks = now.processBlocks - last.processBlocks;
            leastGrowth.moduleBlocks = now.moduleBlocks - last.moduleBlocks;
        }
        last = now;
        // One run without growth settles the question, so the remaining runs are saved.
        if (grew <= 0)
            break;
    }
    // The growth is absorbed whether or not it is a leak; otherwise the next seed would be charged
    // for it again.
    baseline = last;
    if (least <= 0)
        return 0;
    char text[256];
    std::snprintf(
        text, sizeof(text),
        "%ld heap blocks left by every run (C runtime heap %+ld, process heap %+ld; held by the module %+ld)",
        least, leastGrowth.crtBlocks, leastGrowth.processBlocks, leastGrowth.moduleBlocks);
    *pDetail = text;
    return static_cast<uint64_t>(least);
}

int ChildMain(const Campaign &campaign, uint64_t first, uint64_t end)
{
    // Keeps Windows from showing error boxes, which would hold up a crashed child until somebody
    // closed them.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(OnUnhandledException);
    std::signal(SIGABRT, OnAbort);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!IsolateRegistry() || !CModuleUnderTest::Load())
    {
        // No SEED or WARMUP line has been written yet. From that the runner can tell a failed
        // set-up from a failing seed, and it stops the campaign.
        Emit("FATAL cannot set up the child");
        return 2;
    }
    StartWatchdog();
    if (campaign.setUp)
        campaign.setUp();
    // A warm-up that crashes or hangs is the first seed's fault.
    Emit("WARMUP %llu", static_cast<unsigned long long>(first));
    for (int i = 0; i < kWarmUpRuns; ++i)
        RunSeedChecked(campaign, first, true, nullptr);
    HeapCensus baseline = TakeHeapCensus();

    for (uint64_t seed = first; seed < end; ++seed)
    {
        // Written before the seed runs, because the runner takes from this line which seed to
        // blame and when its time began.
        Emit("SEED %llu", static_cast<unsigned long long>(seed));
        CampaignTotals totals;
        RunSeedChecked(campaign, seed, false, &totals);
        // The seed has released its objects by now, so the module should agree to be unloaded. If
        // it doesn't, this counts as a wrong answer, apart from the heap blocks counted below.
        if (CModuleUnderTest::CanUnloadNow() != S_OK)
        {
            ++totals.wrongAnswers;
            Emit("FINDING %llu leak objects of the module are still alive after the seed",
                 static_cast<unsigned long long>(seed));
        }
        std::string detail;
        totals.leakedBlocks = LeakCheck(campaign, seed, baseline, &detail);
        if (totals.leakedBlocks)
            Emit("FINDING %llu leak %s", static_cast<unsigned long long>(seed), detail.c_str());
        // Comes after the leak check, so a crash or hang in a confirming run still falls to this
        // seed. RunChild looks these names up through Field, so a name changed here has to change
        // there too.
        Emit("DONE %llu inputs=%llu frames=%llu wrongframes=%llu wronganswers=%llu leaked=%llu",
             static_cast<unsigned long long>(seed), static_cast<unsigned long long>(totals.inputs),
             static_cast<unsigned long long>(totals.frames),
             static_cast<unsigned long long>(totals.wrongFrames),
             static_cast<unsigned long long>(totals.wrongAnswers),
             static_cast<unsigned long long>(totals.leakedBlocks));
    }
    g_currentSeed = -1;
    if (campaign.tearDown)
        campaign.tearDown();
    // Written only after tearDown, since the runner takes this line as proof that the whole range
    // was completed.
    Emit("END");
    ReleaseRegistry();
    CoUninitialize();
    return 0;
}

// --- runner ----------------------------------------------------------------

struct RunTotals
{
    // Sums of the DONE lines, plus the inputs last reported by seeds that never reached DONE.
    CampaignTotals counts;
    uint64_t seedsDone = 0;
    uint64_t crashes = 0;
    uint64_t hangs = 0;
    std::vector<std::string> findings;
    uint64_t findingsSeen = 0;
};

// Prints each finding at once but stores only the first kFindingsKept. With 50 findings the
// summary file gives a count of 50 and the text of 40.
void Keep(RunTotals &run, const std::string &line)
{
    ++run.findingsSeen;
    if (run.findings.size() < kFindingsKept)
        run.findings.push_back(line);
    std::printf("  %s\n", line.c_str());
    std::fflush(stdout);
}

bool StartsWith(const std::string &s, const char *prefix)
{
    // compare() uses only as many characters as s has, so a line shorter than the prefix doesn't
    // match and isn't read past its end.
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

unsigned long long Field(const std::string &line, const char *name)
{
    // The leading space keeps "frames" from matching inside "wrongframes": in " frames=3
    // wrongframes=1" it finds 3. A name that is absent gives 0.
    const std::string key = std::string(" ") + name + "=";
    const size_t at = line.find(key);
    return at == std::string::npos ? 0 : std::strtoull(line.c_str() + at + key.size(), nullptr, 10);
}

// One child over seeds [first, end); returns the seed to go on from.
uint64_t RunChild(const Campaign &campaign, uint64_t first, uint64_t end, DWORD dwWatchdogMs, RunTotals &run,
                  bool *pFatal)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // An array and not a constant, because CreateProcessW may write into the command line it is
    // given.
    wchar_t command[1024];
    std::swprintf(command, 1024, L"\"%ls\" child %hs --seeds %llu:%llu", exe, campaign.name,
                  static_cast<unsigned long long>(first), static_cast<unsigned long long>(end));

    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    CreatePipe(&hRead, &hWrite, &sa, 1 << 16);
    // The security attributes made both ends inheritable, but only the write end is meant for the
    // child; the read end is taken out again before the process starts.
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = hWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    {
        std::fprintf(stderr, "cannot start %ls (error %lu)\n", command, GetLastError());
        *pFatal = true;
        CloseHandle(hRead);
        CloseHandle(hWrite);
        return end;
    }
    // The child has its own copy of the write end. With this one closed, the pipe has no writer
    // left once the child is gone.
    CloseHandle(hWrite);
    CloseHandle(pi.hThread);

    // pending holds the start of a line whose end hasn't arrived; lastEvent holds the HANG, CRASH
    // or FATAL line that explains how the child ended.
    std::string pending, lastEvent;
    // The seed in progress, or -1 between a DONE and the next SEED.
    long long current = -1;
    // The seed after the last one done, which gets the blame if the child fails with none in
    // progress.
    uint64_t next = first;
    bool bEnd = false, bSeenSeed = false, bHang = false, bCrash = false;
    uint64_t partialInputs = 0; // what the seed in progress has tried so far
    DWORD dwSeedStart = GetTickCount(), dwStarted = GetTickCount();
    auto handle = [&](const std::string &line) {
        if (StartsWith(line, "SEED ") || StartsWith(line, "WARMUP "))
        {
            current = std::atoll(line.c_str() + line.find(' ') + 1);
            partialInputs = 0;
            bSeenSeed = true;
            dwSeedStart = GetTickCount();
        }
        else if (StartsWith(line, "DONE "))
        {
            CampaignTotals t;
            t.inputs = Field(line, "inputs");
            t.frames = Field(line, "frames");
            t.wrongFrames = Field(line, "wrongframes");
            t.wrongAnswers = Field(line, "wronganswers");
            t.leakedBlocks = Field(line, "leaked");
            run.counts.Add(t);
            ++run.seedsDone;
            // "DONE 17 inputs=..." is read from its sixth character up to the space, which gives
            // 17 and makes 18 the next seed.
            next = static_cast<uint64_t>(std::atoll(line.c_str() + 5)) + 1;
            current = -1;
        }
        else if (StartsWith(line, "PROGRESS "))
        {
            partialInputs = std::strtoull(line.c_str() + line.rfind(' ') + 1, nullptr, 10);
        }
        else if (StartsWith(line, "FINDING "))
        {
            Keep(run, line.substr(8));
        }
        else if (StartsWith(line, "HANG "))
        {
            bHang = true;
            lastEvent = line;
        }
        else if (StartsWith(line, "CRASH "))
        {
            bCrash = true;
            lastEvent = line;
        }
        else if (line == "END")
        {
            bEnd = true;
        }
        else if (StartsWith(line, "FATAL"))
        {
            lastEvent = line;
        }
    };
    for (;;)
    {
        DWORD avail = 0;
        // Peeks before reading, because ReadFile on an empty pipe would block and the runner could
        // no longer notice a stuck child.
        while (PeekNamedPipe(hRead, nullptr, 0, nullptr, &avail, nullptr) && avail)
        {
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(hRead, buffer, avail < sizeof(buffer) ? avail : sizeof(buffer), &got, nullptr) ||
                !got)
                break;
            pending.append(buffer, got);
            size_t nl;
            // A read can end in the middle of a line. Only complete lines are handled; "DO" waits
            // in pending until "NE 17 ..." and the line break arrive.
            while ((nl = pending.find('\n')) != std::string::npos)
            {
                handle(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        }
        // The 20 ms wait is also the pause between two looks at the pipe.
        if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0)
        {
            // Drain what the child wrote last.
            DWORD got = 0;
            char buffer[4096];
            while (PeekNamedPipe(hRead, nullptr, 0, nullptr, &avail, nullptr) && avail &&
                   ReadFile(hRead, buffer, avail < sizeof(buffer) ? avail : sizeof(buffer), &got, nullptr) &&
                   got)
            {
                pending.append(buffer, got);
            }
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos)
            {
                handle(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
            break;
        }
        // The runner's own watchdog, for a child whose watchdog cannot act.
        const DWORD now = GetTickCount();
        // With a seed in progress the time runs from its SEED or WARMUP line; before the first
        // such line, set-up gets 120 seconds. The unsigned subtraction stays right when
        // GetTickCount wraps round to 0.
        const bool bStuck =
            current >= 0 ? now - dwSeedStart > dwWatchdogMs : (!bSeenSeed && now - dwStarted > 120000);
        if (bStuck)
        {
            TerminateProcess(pi.hProcess, kExitHang);
            // Termination isn't immediate, so this waits for the process to be gone before its
            // exit code is read.
            WaitForSingleObject(pi.hProcess, 10000);
            bHang = true;
            char text[128];
            std::snprintf(text, sizeof(text), "HANG %lld no progress within %lu ms (ended by the runner)",
                          current, static_cast<unsigned long>(dwWatchdogMs));
            lastEvent = text;
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(hRead);
    // Done however the child ended, since one that crashed or was terminated never reached its own
    // ReleaseRegistry.
    CleanUpAfterChild(pi.dwProcessId);

    if (bEnd)
        return end;
    const uint64_t failed = current >= 0 ? static_cast<uint64_t>(current) : next;
    // The child failed before any seed and reported neither crash nor hang, as after FATAL.
    // Another child would most likely fail the same way, so the campaign ends here instead of
    // blaming one seed after another.
    if (!bSeenSeed && !bHang && !bCrash)
    {
        std::fprintf(stderr, "%s: the child ended before its first seed (exit code 0x%lx) %s\n",
                     campaign.name, static_cast<unsigned long>(code), lastEvent.c_str());
        *pFatal = true;
        return end;
    }
    // A child that ended without END, CRASH or HANG, for example through exit() in the middle of a
    // seed, counts as a crash as well.
    if (bHang)
        ++run.hangs;
    else
        ++run.crashes;
    // No DONE line came for this seed, so its inputs are taken from its last PROGRESS line.
    run.counts.inputs += partialInputs;
    char text[96];
    std::snprintf(text, sizeof(text), " (seed %llu, exit code 0x%lx)",
                  static_cast<unsigned long long>(failed), static_cast<unsigned long>(code));
    Keep(run, (lastEvent.empty() ? std::string(bHang ? "HANG" : "CRASH") : lastEvent) + text);
    ++run.seedsDone;
    // Skips the failed seed. After a crash in seed 17 the next child starts at 18, so each call
    // moves forward and the loop in RunMain comes to an end.
    return failed + 1;
}

// Prints the summary line in every case. With a path it also writes a file of key=value lines,
// where "findings" is the number seen and the "finding" lines are those that Keep stored.
void WriteSummary(const Campaign &campaign, uint64_t first, uint64_t end, const RunTotals &run,
                  double seconds, const char *path)
{
    char line[1024];
    std::snprintf(
        line, sizeof(line),
        "SUMMARY campaign=%s arch=%s seeds=%llu:%llu inputs=%llu frames=%llu crashes=%llu hangs=%llu "
        "wrongframes=%llu wronganswers=%llu leaked=%llu seconds=%.1f",
        campaign.name, Arch(), static_cast<unsigned long long>(first), static_cast<unsigned long long>(end),
        static_cast<unsigned long long>(run.counts.inputs),
        static_cast<unsigned long long>(run.counts.frames), static_cast<unsigned long long>(run.crashes),
        static_cast<unsigned long long>(run.hangs), static_cast<unsigned long long>(run.counts.wrongFrames),
        static_cast<unsigned long long>(run.counts.wrongAnswers),
        static_cast<unsigned long long>(run.counts.leakedBlocks), seconds);
    std::printf("%s\n", line);
    if (!path)
        return;
    FILE *f = std::fopen(path, "w");
    if (!f)
        return;
    std::fprintf(f, "%s\ncovers=%s\nreferences=%s\nfindings=%llu\n", line, campaign.covers,
                 campaign.references, static_cast<unsigned long long>(run.findingsSeen));
    for (const std::string &finding : run.findings)
        std::fprintf(f, "finding=%s\n", finding.c_str());
    std::fclose(f);
}

// Starts one child after another until the range is used up: for 1:11 with a crash in seed 4, the
// second child runs 5 to 10. Returns 0 when nothing was found, 1 when something was, and 2 when a
// child couldn't be started or set up; the summary is written in all three cases.
int RunMain(const Campaign &campaign, uint64_t first, uint64_t end, DWORD dwWatchdogMs, const char *summary)
{
    std::printf("%s (%s): seeds %llu..%llu\n  %s\n", campaign.name, Arch(),
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(end - 1),
                campaign.covers);
    std::fflush(stdout);
    const DWORD dwStart = GetTickCount();
    RunTotals run;
    bool bFatal = false;
    for (uint64_t next = first; next < end && !bFatal;)
        next = RunChild(campaign, next, end, dwWatchdogMs, run, &bFatal);
    WriteSummary(campaign, first, end, run, (GetTickCount() - dwStart) / 1000.0, summary);
    if (bFatal)
        return 2;
    const bool clean = !run.crashes && !run.hangs && !run.counts.wrongFrames && !run.counts.wrongAnswers &&
                       !run.counts.leakedBlocks;
    return clean ? 0 : 1;
}

// Reads "A:B" with B left out of the range: "5:8" means seeds 5, 6 and 7. A missing colon or an
// empty range such as "5:5" is refused.
bool ParseSeeds(const char *text, uint64_t *pFirst, uint64_t *pEnd)
{
    char *colon = nullptr;
    *pFirst = std::strtoull(text, &colon, 10);
    if (!colon || *colon != ':')
        return false;
    *pEnd = std::strtoull(colon + 1, nullptr, 10);
    return *pEnd > *pFirst;
}

int Usage()
{
    std::fprintf(stderr, "usage: reliability run CAMPAIGN --seeds A:B [--watchdog-ms N] [--summary FILE]\n"
                         "       reliability list\ncampaigns:");
    for (const Campaign *c : AllCampaigns())
        std::fprintf(stderr, " %s", c->name);
    std::fprintf(stderr, "\n");
    // The same exit code as a campaign that couldn't run, so a caller can tell both from the 1
    // that stands for findings.
    return 2;
}

} // namespace
} // namespace qxrel

int main(int argc, char **argv)
{
    using namespace qxrel;
    if (argc >= 2 && std::strcmp(argv[1], "list") == 0)
    {
        for (const Campaign *c : AllCampaigns())
            std::printf("%s\t%s\n", c->name, c->covers);
        return 0;
    }
    if (argc < 3)
        return Usage();
    const Campaign *campaign = FindCampaign(argv[2]);
    if (!campaign)
        return Usage();
    // Without --seeds, seeds 1 to 10 are run.
    uint64_t first = 1, end = 11;
    // By default the runner waits 15 seconds longer than the campaign's seed limit, so that the
    // child's own watchdog acts first and can report the hang from inside.
    DWORD dwWatchdogMs = campaign->dwSeedLimitMs + 15000;
    const char *summary = nullptr;
    for (int i = 3; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--seeds") == 0)
        {
            if (!ParseSeeds(argv[i + 1], &first, &end))
                return Usage();
        }
        else if (std::strcmp(argv[i], "--watchdog-ms") == 0)
        {
            dwWatchdogMs = static_cast<DWORD>(std::strtoul(argv[i + 1], nullptr, 10));
        }
        else if (std::strcmp(argv[i], "--summary") == 0)
        {
            summary = argv[i + 1];
        }
        else
        {
            return Usage();
        }
    }
    // The mode RunChild uses when it starts this same program again. The watchdog time and the
    // summary path aren't passed on, as they concern only the runner.
    if (std::strcmp(argv[1], "child") == 0)
        return ChildMain(*campaign, first, end);
    if (std::strcmp(argv[1], "run") == 0)
        return RunMain(*campaign, first, end, dwWatchdogMs, summary);
    return Usage();
}
