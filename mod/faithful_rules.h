// The faithful conversion: the MOD as close to the XM as the format allows.
// Notes are transposed by their sample's relative note, samples get MOD slots
// of their own (several per instrument where the XM has several), the song is
// walked in play order to follow each channel's instrument and to resolve
// what XM effects remember, patterns are split into 64-row MOD patterns, and
// the initial tempo, the volume column and the loop types are carried where
// a MOD has room for them.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "mod/conversion_rules.h"
#include "model/module_model.h"

namespace faithful {

// XM patterns hold at most 256 rows.
inline constexpr unsigned max_rows = 256;
// Frames kept of a sample whose notes lie above the period table, so that it
// can be halved: twice what a MOD sample holds.
inline constexpr uint32_t max_kept_frames = 2 * mod::max_frames;
// Every cell the faithful reading keeps, over all patterns: as many as the
// plain reading keeps at most (64 patterns of 65535 packed bytes).
inline constexpr uint64_t cell_budget = uint64_t{64} * 65535;

// How often, and first when, each instrument plays each note, from a walk of
// the song before the instruments are read; and which samples the reading
// keeps frames for.
struct NoteUse {
    uint32_t count = 0;
    uint32_t first = UINT32_MAX;  // order of first play
};
struct KeptSample {
    unsigned instrument = 0;
    unsigned sample = 0;
    uint64_t count = 0;
    uint32_t first = UINT32_MAX;
};
struct SongUse {
    std::vector<std::array<NoteUse, 96>> notes;  // by instrument from 0, note from 1
    std::vector<KeptSample> kept;                // at most 31: the most played
    ModuleModel* model = nullptr;                // where evicted frames are released
};

// The patterns whose cells the song can play: those its order names.
std::bitset<256> played_patterns(const ModuleHeader& header);
// The walk of the song over the patterns read, before the instruments.
SongUse song_use(const ModuleModel& model);
// Frames to keep of sample `sample` of instrument `instrument`, whose header
// and sample headers have been read: none for a sample that never plays, and
// among the played ones only for the 31 most played (frames kept earlier for
// one that loses its place are released).
uint32_t frames_to_keep(SongUse& use, unsigned instrument, unsigned sample, const InstrumentRecord& record);

// The whole faithful plan; `list_losses` keeps every loss with its place.
ModPlan plan(const ModuleModel& model, bool list_losses);

}  // namespace faithful
