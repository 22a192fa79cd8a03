// The MOD writer: lays out a conversion plan as a 31-sample MOD file, in the
// file's order. The plan holds every value, except for the patterns the
// standard target takes from the XM as they stand, whose cells the pattern
// writer converts with that target's cell rule as it writes them.
#pragma once

#include "io/byte_sink.h"
#include "convert/mod_plan.h"
#include "model/module_model.h"

// Title, 31 sample records, song length, restart byte, order table and tag.
void write_mod_header(ByteSink& sink, const ModPlan& plan);
// The pattern block: each planned pattern as 64 rows of 4-byte cells.
void write_mod_patterns(ByteSink& sink, const ModuleModel& model, const ModPlan& plan);
// The frames of the 31 samples, each as long as its record says.
void write_mod_sample_data(ByteSink& sink, const ModuleModel& model, const ModPlan& plan);
