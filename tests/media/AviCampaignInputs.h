// The inputs of the AVI campaign: valid files to start from, and the damage
// done to them.
#pragma once

#include <cstdint>
#include <vector>

#include "NutCampaignInputs.h"

namespace qx::campaign
{

// A file built here (two streams, a 'rec ' list, an odd-sized chunk, an
// index), and, when ffmpeg is on the PATH, files of ffmpeg's own: RGB24 at
// an odd width with sound interleaved, packed gray.
std::vector<std::vector<uint8_t>> AviBaseFiles();

// Damages the file in place: the byte damage of the NUT campaign, and chunk
// sizes and ids changed where the walker reads them.
void MutateAvi(std::vector<uint8_t> &bytes, CRng &rng);

} // namespace qx::campaign
