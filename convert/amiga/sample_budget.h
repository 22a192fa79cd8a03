// The sample-memory budget of the Amiga target: samples shortened, in the
// order that costs the least sound, until all sample data fits.
#pragma once

#include <cstdint>

#include "convert/conversion.h"
#include "model/module_model.h"

namespace amiga {

// Shortens the plan's samples until their data takes at most `bytes`: a
// sample is halved (its notes written an octave lower, so that they keep
// their pitch, where ProTracker's table has room) or a sample that does not
// loop loses the end of its frames, whichever loses less of the sound for
// each byte it saves, weighed by how often the sample plays. The losses
// record what was done and the total left.
void fit_sample_memory(ModPlan& plan, const ModuleModel& model, uint64_t bytes);

}  // namespace amiga
