#include "Campaign.h"

namespace qxrel
{
namespace
{
void Run(CCampaignContext &) {}
} // namespace

const Campaign &GraphStormCampaign()
{
    static const Campaign campaign = {"graph-storm", "todo", "todo", 30000, nullptr, nullptr, Run};
    return campaign;
}

} // namespace qxrel
