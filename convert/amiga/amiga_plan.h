// The Amiga conversion: a MOD that ProTracker 2.3 plays as written. The song
// is folded into four voices, planned as the faithful conversion plans it,
// kept within ProTracker's notes and commands, and its samples fitted into
// the sample memory asked for.
#pragma once

#include "convert/amiga/fold.h"
#include "convert/conversion.h"
#include "convert/faithful/analysis.h"
#include "model/module_model.h"

namespace amiga {

// ProTracker's notes (C-1 to B-3) and its 100 patterns, for the faithful
// plan and the analysis of the song made while it is read.
faithful::Limits protracker_limits();

// The plan of a module read with the analysis of the faithful conversion
// under ProTracker's limits: its song folded into four voices, then planned
// as the faithful conversion plans it.
// Like the faithful plan, it releases the model's frames of the samples it
// resamples.
ModPlan plan(ModuleModel& model, const faithful::SongAnalysis& song, const ConversionOptions& options);
// The same with another rule for the voices, to measure one against another.
ModPlan plan(ModuleModel& model, const faithful::SongAnalysis& song, const ConversionOptions& options,
             VoiceRule rule);

}  // namespace amiga
