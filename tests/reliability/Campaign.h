// A campaign: a seeded generator of inputs for the filter and the checks of
// what comes back. One seed is one run of the campaign's body with its own
// random source; the same seed always tries the same inputs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "Rng.h"

namespace qxrel
{

struct CampaignTotals
{
    uint64_t inputs = 0;       // inputs offered: types, streams, samples, settings calls, state changes
    uint64_t frames = 0;       // whole output frames compared with the reference
    uint64_t wrongFrames = 0;  // of those, frames that differ
    uint64_t wrongAnswers = 0; // results, records or events other than expected
    uint64_t leakedBlocks = 0; // heap blocks left behind per run of a seed, confirmed by re-running it

    void Add(const CampaignTotals &o)
    {
        inputs += o.inputs;
        frames += o.frames;
        wrongFrames += o.wrongFrames;
        wrongAnswers += o.wrongAnswers;
        leakedBlocks += o.leakedBlocks;
    }
};

class CCampaignContext
{
  public:
    CCampaignContext(uint64_t seed, bool bQuiet);
    // A context of its own for another thread of the same seed.
    CCampaignContext(const CCampaignContext &parent, uint64_t stream);
    ~CCampaignContext();
    CCampaignContext(const CCampaignContext &) = delete;
    CCampaignContext &operator=(const CCampaignContext &) = delete;

    const uint64_t seed;
    CRng rng;
    CampaignTotals totals;

    // Counted; every 32 (or every quarter second) the runner hears of it, so
    // that a seed that crashes or hangs still counts what it tried.
    void Inputs(uint64_t n = 1);
    // A whole output frame compared with the reference; the text (printf
    // style) says what differs. Returns bEqual.
    bool Frame(bool bEqual, const char *format, ...) __attribute__((format(gnu_printf, 3, 4)));
    // A result, record or event compared with what was expected.
    bool Answer(bool bRight, const char *format, ...) __attribute__((format(gnu_printf, 3, 4)));
    // Anything else worth reading in the report (not counted as a fault).
    void Note(const char *format, ...) __attribute__((format(gnu_printf, 2, 3)));
    bool Quiet() const { return m_bQuiet; }

  private:
    void Finding(const char *kind, const char *format, va_list args);
    void Progress();
    // The counts may be kept from more than one thread of the seed.
    CRITICAL_SECTION m_cs;
    bool m_bQuiet;
    bool m_bMain = true; // the seed's own context, not another thread's
    DWORD m_dwProgress = GetTickCount();
    int m_nPrinted = 0;
};

// A call that must come back in time. While it runs, the watchdog knows its
// name; past the limit the process reports a hang in it and ends.
class COperation
{
  public:
    explicit COperation(const char *name, DWORD dwLimitMs = 10000);
    ~COperation();
    COperation(const COperation &) = delete;
    COperation &operator=(const COperation &) = delete;

  private:
    int m_slot;
};

struct Campaign
{
    const char *name;
    const char *covers;     // what it tries, for the report
    const char *references; // what its outputs are checked against
    DWORD dwSeedLimitMs;    // a seed that runs longer is a hang
    void (*setUp)();        // once per process, before the warm-up; may be null
    void (*tearDown)();     // may be null
    void (*run)(CCampaignContext &ctx);
};

const std::vector<const Campaign *> &AllCampaigns();
const Campaign *FindCampaign(const char *name);

// A line of the child-to-runner protocol on standard output.
void Emit(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));

// What the process is doing, for the report of a crash or a hang
// (printf style; the last one set is printed).
void SetCrashContext(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
const char *CrashContext();

// A "STACK label: at ...; ..." line: where a thread is (see DescribeStack).
void EmitStack(const char *label, ULONG_PTR ip, ULONG_PTR sp);

// The watchdog: ends the process with kExitHang when an operation or the
// seed in progress runs past its limit.
constexpr UINT kExitHang = 0xDEAD;
void StartWatchdog();
void WatchSeed(uint64_t seed, DWORD dwLimitMs);
void EndWatchSeed();

// The campaigns.
const Campaign &MediaTypeCampaign();
const Campaign &PersistStreamCampaign();
const Campaign &RegistryCampaign();
const Campaign &IniFileCampaign();
const Campaign &SampleCampaign();
const Campaign &GraphStormCampaign();
const Campaign &FlowControlCampaign();
const Campaign &DownstreamFaultCampaign();
const Campaign &AllocationFailureCampaign();

} // namespace qxrel
