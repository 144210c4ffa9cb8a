// Worker bands of the high-quality KELTC compressor: the statistics and the
// optimisation passes run on horizontal bands of block rows, one thread each.
// Every block reads its 3 x 3 neighbourhood, which wraps around the image, so
// a band's edge rows wait for the neighbouring bands' edge rows through
// progress counters.
#pragma once

#include "Codecs/KELTC/HighQuality/HighQualityCompressor.h"
#include "Codecs/KELTC/HighQuality/HighQualityModel.h"

namespace keltexture::hq
{

// Everything the bands of one call share; read-only but for the statistics,
// which bands write row by row, and the failure flag.
struct BandJob
{
    const CompressorImage* image;
    const CompressorParams* params;
    ImageStats* stats;
    const StatsInputs* statsInputs;
    const std::vector<PassParams>* passes;
    const HighQualityBandHooks* hooks;
    uint32_t maxThreads;
};

// The statistics and representative starts of every block. False when a band
// failed.
bool GenerateStatsSet(const BandJob& job);

// Every optimisation pass over every block. False when a band failed.
bool RunOptimiseRegionThreads(const BandJob& job);

} // namespace keltexture::hq
