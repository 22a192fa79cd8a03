// The rules of the standard conversion, which carries each XM value as the
// MOD layout has room for it; the faithful target shares the small ones
// (sample lengths, the period of a note).
#pragma once

#include <array>
#include <cstdint>

#include "convert/mod_plan.h"
#include "model/module_model.h"
#include "xm/xm_format.h"

// A MOD reader counts the patterns as the highest order entry plus one and
// expects the sample data right after them, so the order table and the
// pattern block are laid out together.
struct ModOrder {
    uint8_t song_length = 0;
    std::array<uint8_t, mod::order_positions> entries = {};
    unsigned pattern_count = 0;  // patterns in the block: highest entry + 1
};
ModOrder plan_mod_order(const ModuleHeader& header);

// The plan of the standard conversion; `list_losses` keeps every loss with
// its place.
ModPlan plan_standard(const ModuleModel& model, bool list_losses);

// Sample lengths: frames to words (halved, an odd last frame dropped, the
// sign kept), and a record's length clipped to 16 bits.
constexpr int32_t words_from_frames(int32_t frames) { return frames >> 1; }
uint16_t record_words(int64_t words);
// The MOD finetune nibble of an XM finetune: its top four bits.
uint8_t finetune_nibble(int8_t finetune);
// The period of an XM note; 0 for notes the table does not hold.
inline uint16_t note_to_period(uint8_t note)
{
    const int index = note - 24;  // XM note 25 is the lowest note of the table
    if (index < 0 || index >= static_cast<int>(mod::period_table.size()))
        return 0;
    return mod::period_table[static_cast<size_t>(index)];
}
// What the standard rules drop of a cell, as bits.
enum CellDrop : unsigned {
    drop_volume = 1,      // the volume column
    drop_effect = 2,      // an XM-only effect
    drop_instrument = 4,  // an instrument past the 31 slots
    drop_key_off = 8,
    drop_note = 16,       // a note outside the period table
};
// The MOD cell of one XM cell, and the CellDrop bits of what it drops: the
// one rule for the pattern writer and the loss count. The XM effects 0 to F
// are the MOD's; the XM-only ones (G and later, types 16 and up) have no MOD
// number and are dropped: their low four bits would name unrelated MOD
// effects (R, multi-retrig, would become B, a position jump). An instrument
// past the 31 slots names no sample of the MOD: the cell keeps its note and
// effect without it.
inline unsigned standard_cell(const XmCell& cell, uint8_t out[mod::cell_bytes])
{
    const uint16_t period = note_to_period(cell.note);
    const bool carried = cell.effect_type <= mod::last_effect;
    const bool numbered = cell.instrument <= mod::sample_slots;
    mod::cell_bytes_of(period, numbered ? cell.instrument : 0, carried ? cell.effect_type : 0,
                       carried ? cell.effect_parameter : 0, out);
    unsigned dropped = 0;
    if (cell.volume != 0)
        dropped |= drop_volume;
    if (!carried)
        dropped |= drop_effect;
    if (!numbered)
        dropped |= drop_instrument;
    if (cell.note == xm::key_off_note)
        dropped |= drop_key_off;
    else if (cell.note != 0 && cell.note < xm::key_off_note && period == 0)
        dropped |= drop_note;
    return dropped;
}
