// The cells of a planned four-channel MOD in play order, with what each
// channel plays at that point: for the rules that act on a sample's notes
// after the faithful plan has made them.
#pragma once

#include <array>
#include <vector>

#include "convert/amiga/fold.h"
#include "convert/conversion.h"

namespace amiga {

// What a channel plays at a cell: the slot of its sample (from 0, -1 before
// the first) and the period of its last note (0 before the first).
struct ChannelPlay {
    int slot = -1;
    uint16_t period = 0;
};

inline uint16_t cell_period(const uint8_t* cell) { return static_cast<uint16_t>((cell[0] & 0x0F) << 8 | cell[1]); }
inline void set_cell_period(uint8_t* cell, uint16_t period)
{
    cell[0] = static_cast<uint8_t>((cell[0] & 0xF0) | (period >> 8));
    cell[1] = static_cast<uint8_t>(period);
}
inline int cell_instrument(const uint8_t* cell) { return (cell[0] & 0xF0) | (cell[2] >> 4); }

// Calls `visit(cell, play)` for every cell that holds anything, row by row,
// of every pattern, each pattern once at its first position in the order
// (then those the song does not reach), with its channel's play before the
// cell (`play` is updated after the call). A pattern played at several
// positions is seen with what the channels play at the first.
template <class Visit>
void for_each_cell_in_play(ModPlan& plan, Visit visit)
{
    std::array<ChannelPlay, voices> channels = {};
    std::vector<bool> seen(plan.patterns.size(), false);
    auto pattern = [&](unsigned p) {
        seen[p] = true;
        std::vector<uint8_t>& bytes = plan.patterns[p].bytes;
        for (size_t k = 0; k + mod::cell_bytes <= bytes.size(); k += mod::cell_bytes) {
            uint8_t* cell = &bytes[k];
            if ((cell[0] | cell[1] | cell[2] | cell[3]) == 0)
                continue;  // an empty cell plays nothing and changes nothing
            ChannelPlay& play = channels[k / mod::cell_bytes % voices];
            visit(cell, play);
            if (cell_instrument(cell) != 0)
                play.slot = cell_instrument(cell) - 1;
            if (cell_period(cell) != 0)
                play.period = cell_period(cell);
        }
    };
    for (unsigned position = 0; position < plan.song_length; ++position)
        if (plan.order[position] < plan.patterns.size() && !seen[plan.order[position]])
            pattern(plan.order[position]);
    // Patterns the song does not reach, with nothing known of the channels.
    for (unsigned p = 0; p < plan.patterns.size(); ++p) {
        if (!seen[p]) {
            channels = {};
            pattern(p);
        }
    }
}

}  // namespace amiga
