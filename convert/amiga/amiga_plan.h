// The Amiga conversion: a MOD that ProTracker 2.3 plays as written. The song
// is folded into four voices, planned as the faithful conversion plans it,
// kept within ProTracker's notes and commands, and its samples fitted into
// the sample memory asked for.
#pragma once

#include "mod/conversion_rules.h"
#include "model/module_model.h"

namespace amiga {

// Folds the model's song into four voices in place, then plans the MOD.
ModPlan plan(ModuleModel& model, const ConversionOptions& options);

}  // namespace amiga
