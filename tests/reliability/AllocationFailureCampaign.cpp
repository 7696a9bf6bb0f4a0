#include "Campaign.h"

namespace qxrel
{
namespace
{
void Run(CCampaignContext &) {}
} // namespace

const Campaign &AllocationFailureCampaign()
{
    static const Campaign campaign = {"allocation-failure", "todo", "todo", 30000, nullptr, nullptr, Run};
    return campaign;
}

} // namespace qxrel
