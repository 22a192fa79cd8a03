// The faithful conversion: the MOD as close to the XM as the format allows.
// Notes are transposed by their sample's relative note, samples get MOD slots
// of their own (several per instrument where the XM has several), the song is
// walked in play order to follow each channel's instrument and to resolve
// what XM effects remember, patterns are split into 64-row MOD patterns, and
// the initial tempo, the volume column and the loop types are carried where
// a MOD has room for them.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/mod_plan.h"
#include "convert/faithful/analysis.h"
#include "model/module_model.h"

namespace faithful {

// XM patterns hold at most 256 rows.
inline constexpr unsigned max_rows = 256;
// Frames kept of a sample whose notes lie above the period table, so that it
// can be halved: twice what a MOD sample holds.
inline constexpr uint32_t max_kept_frames = 2 * mod::max_frames;
// Every cell the faithful reading keeps, over all patterns: as many as the
// standard reading keeps at most (64 patterns of 65535 packed bytes).
inline constexpr uint64_t cell_budget = uint64_t{64} * 65535;

// The whole faithful plan of a module read with its analysis; `list_losses`
// keeps every loss with its place. A sample the plan resamples, unrolls or
// pads is written from the plan's own frames: the model's are released, so
// that no sample is held twice.
ModPlan plan(ModuleModel& model, const SongAnalysis& song, bool list_losses);
// The same for a model other than the one analysed that plays the same song
// (the Amiga fold's), with the masks of its own cells.
ModPlan plan(ModuleModel& model, const SongAnalysis& song, const CellMasks& masks, bool list_losses);

}  // namespace faithful
