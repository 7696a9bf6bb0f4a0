#include "Campaign.h"

namespace qxrel
{
namespace
{
void Run(CCampaignContext &) {}
} // namespace

const Campaign &FlowControlCampaign()
{
    static const Campaign campaign = {"flow-control", "todo", "todo", 30000, nullptr, nullptr, Run};
    return campaign;
}

} // namespace qxrel
