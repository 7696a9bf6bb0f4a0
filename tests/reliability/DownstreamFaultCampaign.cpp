#include "Campaign.h"

namespace qxrel
{
namespace
{
void Run(CCampaignContext &) {}
} // namespace

const Campaign &DownstreamFaultCampaign()
{
    static const Campaign campaign = {"downstream-fault", "todo", "todo", 30000, nullptr, nullptr, Run};
    return campaign;
}

} // namespace qxrel
