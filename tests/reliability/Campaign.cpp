/*
 * Gives the campaigns their shared services: one-line records on standard output, counted verdicts
 * and a watchdog. A campaign reports through a CCampaignContext, which counts frames and answers
 * and prints the first few findings. COperation and WatchSeed put time limits into global state
 * that the watchdog thread polls; when one is exceeded it emits a HANG record with the current
 * crash context and ends the process. Output goes through Emit, whose lock keeps the lines of
 * different threads apart.
 */
#include "Campaign.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <psapi.h>
#include <tlhelp32.h>

namespace qxrel
{

namespace
{

CRITICAL_SECTION g_csEmit;
// Runs the initialisation during static construction, before main. Emit must not be called from a
// static initializer that could run earlier.
bool g_bEmitReady = [] {
    InitializeCriticalSection(&g_csEmit);
    return true;
}();

// Findings beyond this number are still counted in the totals but no longer printed. Notes use up
// the same allowance.
constexpr int kPrintedPerSeed = 4;

// Operations in progress, one slot each, read by the watchdog thread.
struct OperationSlot
{
    volatile LONG bUsed;
    const char *volatile name;
    volatile DWORD dwStart;
    volatile DWORD dwLimit;
};
OperationSlot g_slots[64];

char g_crashContext[256];

// A negative value means that no seed is being watched.
volatile LONG64 g_seed = -1;
volatile DWORD g_seedStart;
volatile DWORD g_seedLimit;

// A thread's whereabouts: its instruction pointer and the return addresses
// into this program or the module found on its stack, as "exe+0x..." and
// "dll+0x..." (offsets into the images, for the symbol tables).
int DescribeStack(ULONG_PTR ip, ULONG_PTR sp, char *line, size_t cb)
{
    const HMODULE hExe = GetModuleHandleW(nullptr);
    const HMODULE hModule = GetModuleHandleW(L"QXVAdd.dll");
    MODULEINFO exeInfo = {}, moduleInfo = {};
    GetModuleInformation(GetCurrentProcess(), hExe, &exeInfo, sizeof(exeInfo));
    if (hModule)
        GetModuleInformation(GetCurrentProcess(), hModule, &moduleInfo, sizeof(moduleInfo));
    // The first 0x1000 bytes of an image hold its headers, not code, so addresses there are not
    // accepted.
    auto inside = [](ULONG_PTR a, const MODULEINFO &info) {
        const auto base = reinterpret_cast<ULONG_PTR>(info.lpBaseOfDll);
        return base && a >= base + 0x1000 && a < base + info.SizeOfImage;
    };
    auto where = [&](ULONG_PTR a, char *out, size_t cbOut) {
        const MODULEINFO *info = inside(a, exeInfo)      ? &exeInfo
                                 : inside(a, moduleInfo) ? &moduleInfo
                                                         : nullptr;
        if (!info)
            return false;
        std::snprintf(out, cbOut, " %s+0x%lx", info == &exeInfo ? "exe" : "dll",
                      static_cast<unsigned long>(a - reinterpret_cast<ULONG_PTR>(info->lpBaseOfDll)));
        return true;
    };
    int n = 0;
    char text[64];
    if (where(ip, text, sizeof(text)))
        n += std::snprintf(line + n, cb - n, " at%s;", text);
    // Static because 4096 words are a lot to put on the stack of a thread that may be in trouble.
    static ULONG_PTR words[4096]; // only one thread describes a stack at a time
    SIZE_T got = 0;
    // ReadProcessMemory reports an unreadable range as a failure, where a direct read would fault.
    ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<void *>(sp), words, sizeof(words), &got);
    int found = 0;
    // A word counts if it points into either image, so stale values and pointers to data can
    // appear among the return addresses. An entry takes at most 15 characters, as in " exe+0x" and
    // eight digits, so the 40 bytes kept free are enough for one more.
    for (SIZE_T i = 0; i < got / sizeof(ULONG_PTR) && found < 16 && n < static_cast<int>(cb) - 40; ++i)
        if (where(words[i], text, sizeof(text)))
        {
            n += std::snprintf(line + n, cb - n, "%s", text);
            ++found;
        }
    return n;
}

void DumpThreads()
{
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(hSnapshot, &entry); more; more = Thread32Next(hSnapshot, &entry))
    {
        // The snapshot lists the threads of the whole system. The calling thread is left out
        // because it would suspend itself and never resume.
        if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == GetCurrentThreadId())
            continue;
        HANDLE hThread = OpenThread(THREAD_ALL_ACCESS, FALSE, entry.th32ThreadID);
        if (!hThread)
            continue;
        // The context of a running thread is not reliable, so it is stopped for the reading. Emit
        // comes only after the resume, since the stopped thread may hold the output lock.
        SuspendThread(hThread);
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        char line[1024];
        int n = std::snprintf(line, sizeof(line),
                              "STACK thread %lu:", static_cast<unsigned long>(entry.th32ThreadID));
        if (GetThreadContext(hThread, &context))
#ifdef _WIN64
            DescribeStack(context.Rip, context.Rsp, line + n, sizeof(line) - n);
#else
            DescribeStack(context.Eip, context.Esp, line + n, sizeof(line) - n);
#endif
        ResumeThread(hThread);
        CloseHandle(hThread);
        Emit("%s", line);
    }
    CloseHandle(hSnapshot);
}

DWORD WINAPI WatchdogThread(void *)
{
    for (;;)
    {
        Sleep(100);
        const DWORD now = GetTickCount();
        for (OperationSlot &slot : g_slots)
        {
            if (slot.bUsed && now - slot.dwStart > slot.dwLimit)
            {
                // The threads' whereabouts, when asked for (QXREL_STACKS=1).
                if (getenv("QXREL_STACKS"))
                    DumpThreads();
                Emit("HANG %lld %s did not return within %lu ms%s%s", static_cast<long long>(g_seed),
                     slot.name, static_cast<unsigned long>(slot.dwLimit), g_crashContext[0] ? "; " : "",
                     g_crashContext);
                // A hung call cannot be unwound, so the whole process ends, with an exit code that
                // tells a hang from other endings.
                TerminateProcess(GetCurrentProcess(), kExitHang);
            }
        }
        if (g_seed >= 0 && now - g_seedStart > g_seedLimit)
        {
            if (getenv("QXREL_STACKS"))
                DumpThreads();
            Emit("HANG %lld the seed ran longer than %lu ms%s%s", static_cast<long long>(g_seed),
                 static_cast<unsigned long>(g_seedLimit), g_crashContext[0] ? "; " : "", g_crashContext);
            TerminateProcess(GetCurrentProcess(), kExitHang);
        }
    }
}

} // namespace

// Shares the static buffer of DescribeStack with the watchdog's dump, so the two must not run at
// once. The label has to be short, as its length becomes an offset into the line.
void EmitStack(const char *label, ULONG_PTR ip, ULONG_PTR sp)
{
    char line[1024];
    const int n = std::snprintf(line, sizeof(line), "STACK %s:", label);
    DescribeStack(ip, sp, line + n, sizeof(line) - n);
    Emit("%s", line);
}

// There is one text for the whole process, cut to 255 characters. It appears in HANG records until
// the next call replaces it.
void SetCrashContext(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_crashContext, sizeof(g_crashContext), format, args);
    va_end(args);
}

const char *CrashContext()
{
    return g_crashContext;
}

void Emit(const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof(line) - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the length the full text would have had. A longer text is cut to 1022
    // characters, which leaves room for the newline.
    if (n > static_cast<int>(sizeof(line)) - 2)
        n = static_cast<int>(sizeof(line)) - 2;
    // A record is one line, so line breaks inside a message would split it.
    for (int i = 0; i < n; ++i)
        if (line[i] == '\n' || line[i] == '\r')
            line[i] = ' ';
    line[n++] = '\n';
    EnterCriticalSection(&g_csEmit);
    DWORD written = 0;
    // Written directly, not through a stdio buffer, whose content would be lost when the watchdog
    // terminates the process.
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
    LeaveCriticalSection(&g_csEmit);
}

CCampaignContext::CCampaignContext(uint64_t seedValue, bool bQuiet)
    : seed(seedValue)
    , rng(seedValue)
    , m_bQuiet(bQuiet)
{
    InitializeCriticalSection(&m_cs);
}

// Makes a context for a second stream of decisions under the same seed. The stream number enters
// the generator's seed, so two streams of one parent start differently yet repeat from run to run.
// It does not take over the parent's totals, and with m_bMain cleared it prints no progress.
CCampaignContext::CCampaignContext(const CCampaignContext &parent, uint64_t stream)
    : seed(parent.seed)
    , rng(parent.seed * 0x100000001B3ull + stream)
    , m_bQuiet(parent.m_bQuiet)
    , m_bMain(false)
{
    InitializeCriticalSection(&m_cs);
}

CCampaignContext::~CCampaignContext()
{
    DeleteCriticalSection(&m_cs);
}

void CCampaignContext::Inputs(uint64_t n)
{
    EnterCriticalSection(&m_cs);
    totals.inputs += n;
    // Reports when the total crosses a multiple of 32, or after 250 ms without a report. Going
    // from 30 to 35 crosses 32, even though 32 itself is never seen.
    if (totals.inputs / 32 != (totals.inputs - n) / 32 || GetTickCount() - m_dwProgress > 250)
        Progress();
    LeaveCriticalSection(&m_cs);
}

// Inputs calls this with m_cs held, which protects the time and the total.
void CCampaignContext::Progress()
{
    m_dwProgress = GetTickCount();
    if (m_bMain)
        Emit("PROGRESS %llu %llu", static_cast<unsigned long long>(seed),
             static_cast<unsigned long long>(totals.inputs));
}

void CCampaignContext::Finding(const char *kind, const char *format, va_list args)
{
    if (m_bQuiet || m_nPrinted >= kPrintedPerSeed)
        return;
    ++m_nPrinted;
    // Kept shorter than Emit's line so that the seed and kind in front of the text still fit.
    char text[800];
    std::vsnprintf(text, sizeof(text), format, args);
    Emit("FINDING %llu %s %s", static_cast<unsigned long long>(seed), kind, text);
}

// Counts each frame, right or wrong, and hands the verdict back so that the caller can act on it.
bool CCampaignContext::Frame(bool bEqual, const char *format, ...)
{
    EnterCriticalSection(&m_cs);
    ++totals.frames;
    if (!bEqual)
    {
        ++totals.wrongFrames;
        va_list args;
        va_start(args, format);
        Finding("wrong-frame", format, args);
        va_end(args);
    }
    LeaveCriticalSection(&m_cs);
    return bEqual;
}

// Counts wrong answers only; a right one returns without taking the lock.
bool CCampaignContext::Answer(bool bRight, const char *format, ...)
{
    if (!bRight)
    {
        EnterCriticalSection(&m_cs);
        ++totals.wrongAnswers;
        va_list args;
        va_start(args, format);
        Finding("wrong-answer", format, args);
        va_end(args);
        LeaveCriticalSection(&m_cs);
    }
    return bRight;
}

void CCampaignContext::Note(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Finding("note", format, args);
    va_end(args);
}

COperation::COperation(const char *name, DWORD dwLimitMs)
    : m_slot(-1)
{
    for (int i = 0; i < static_cast<int>(sizeof(g_slots) / sizeof(g_slots[0])); ++i)
    {
        // The exchange claims a free slot for one thread, so two operations starting together
        // cannot share it. With all 64 slots taken, m_slot stays -1 and the operation runs
        // unwatched.
        if (InterlockedCompareExchange(&g_slots[i].bUsed, 2, 0) == 0)
        {
            // Only the pointer is stored, so the name must outlive the operation; a string literal
            // does.
            g_slots[i].name = name;
            g_slots[i].dwStart = GetTickCount();
            g_slots[i].dwLimit = dwLimitMs;
            InterlockedExchange(&g_slots[i].bUsed, 1);
            m_slot = i;
            break;
        }
    }
}

COperation::~COperation()
{
    if (m_slot >= 0)
        InterlockedExchange(&g_slots[m_slot].bUsed, 0);
}

void StartWatchdog()
{
    // Closing the handle does not end the thread, which runs until the process ends.
    CloseHandle(CreateThread(nullptr, 0, WatchdogThread, nullptr, 0, nullptr));
}

void WatchSeed(uint64_t seed, DWORD dwLimitMs)
{
    g_seedStart = GetTickCount();
    g_seedLimit = dwLimitMs;
    // Stored last, because a seed of 0 or more is what makes the watchdog look at the start and
    // limit set above. A seed with its top bit set would read as negative and go unwatched.
    InterlockedExchange64(&g_seed, static_cast<LONG64>(seed));
}

void EndWatchSeed()
{
    InterlockedExchange64(&g_seed, -1);
}

const std::vector<const Campaign *> &AllCampaigns()
{
    static const std::vector<const Campaign *> campaigns = {
        &MediaTypeCampaign(),   &PersistStreamCampaign(),   &RegistryCampaign(),
        &IniFileCampaign(),     &SampleCampaign(),          &GraphStormCampaign(),
        &FlowControlCampaign(), &DownstreamFaultCampaign(), &AllocationFailureCampaign(),
    };
    return campaigns;
}

// Names must match exactly, including case; an unknown name gives null, which the caller has to
// check.
const Campaign *FindCampaign(const char *name)
{
    for (const Campaign *c : AllCampaigns())
        if (std::strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

} // namespace qxrel
