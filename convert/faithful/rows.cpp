// The placement of a row of the faithful song: the jumps and the initial
// tempo go in the effect slots the row leaves free, and the row's cells are
// written to its MOD pattern.
#include <algorithm>
#include <array>
#include <climits>

#include "convert/faithful/internal.h"
#include "convert/faithful/layout.h"

namespace faithful {

namespace {

// A MOD player takes the row of a D, then sets it back to 0 for a B in a
// later channel of the same row: the B goes in the earlier channel.
void jump_before_break(std::vector<OutCell>& row)
{
    const auto is = [](uint8_t effect) { return [effect](const OutCell& cell) { return cell.effect == effect; }; };
    const auto jump = std::find_if(row.begin(), row.end(), is(mod::effect_jump));
    const auto brk = std::find_if(row.begin(), row.end(), is(mod::effect_break));
    if (jump != row.end() && brk != row.end() && brk < jump) {
        std::swap(jump->effect, brk->effect);
        std::swap(jump->parameter, brk->parameter);
    }
}

}  // namespace

namespace {

// The first free slot of the channels freed of a B or D, or -1.
int in_freed(const OutRow& row, const RowJumps& jumps)
{
    for (unsigned k = 0; k < jumps.freed_count; ++k)
        if (!row.cells[jumps.freed[k]].busy())
            return static_cast<int>(jumps.freed[k]);
    return -1;
}

}  // namespace

bool place_effect(OutRow& row, const RowJumps& jumps, uint8_t effect, uint8_t parameter)
{
    const int freed = in_freed(row, jumps);
    const auto free = freed >= 0 ? row.cells.begin() + freed
                                 : std::find_if(row.cells.begin(), row.cells.end(), [](const OutCell& cell) { return !cell.busy(); });
    if (free == row.cells.end())
        return false;
    free->set(effect, parameter);
    row.touch(static_cast<unsigned>(free - row.cells.begin()));
    return true;
}

namespace {

// How much a cell's effect matters to the song, least first: what the
// initial tempo and the jumps displace where a row has no free slot.
// Jumps, breaks and speeds are never displaced. As a rank among a row's
// cells: free cells first (0), then the effects by weight (1 to 10), then
// those never displaced (`never`). A table by the effect's four bits (those
// the MOD cell writes) and the whole parameter, whose zero against the
// effect 0 tells a free cell, read without a branch: a row without a free
// slot weighs every cell, and its effects vary from cell to cell.
constexpr unsigned ranks = 12;
constexpr unsigned never = ranks - 1;
unsigned rank(const OutCell& cell)
{
    constexpr unsigned effects = 16;
    static constexpr std::array<uint8_t, effects * 256> by_effect = [] {
        std::array<uint8_t, effects> r;
        r.fill(never);
        r[mod::effect_tremolo] = 1;
        r[mod::effect_vibrato] = 2;
        r[mod::effect_arpeggio] = 3;
        r[mod::effect_vibrato_slide] = 4;
        r[mod::effect_volume_slide] = 6;
        r[mod::effect_porta_up] = 7;
        r[mod::effect_porta_down] = 7;
        r[mod::effect_tone_porta] = 8;
        r[mod::effect_tone_porta_slide] = 8;
        r[mod::effect_offset] = 9;
        r[mod::effect_volume] = 10;
        std::array<uint8_t, effects * 256> table;
        for (unsigned effect = 0; effect < effects; ++effect)
            for (unsigned parameter = 0; parameter < 256; ++parameter)
                table[effect * 256 + parameter] = r[effect];
        table[mod::effect_arpeggio * 256] = 0;  // no effect at all
        // A pattern loop or delay changes the song as a jump does.
        for (unsigned parameter = 0; parameter < 256; ++parameter)
            if ((parameter >> 4) != 0x6 && (parameter >> 4) != 0xE)
                table[mod::effect_extended * 256 + parameter] = 5;
        return table;
    }();
    return by_effect[(cell.effect & 0x0Fu) << 8 | cell.parameter];
}

// Where a row has room for the effects placed in it: its first two free
// slots and its two least important effects (the first of equals first),
// found in one pass over the row.
struct RowRoom {
    std::array<int, 2> free = {-1, -1};
    std::array<int, 2> least = {-1, -1};
};

RowRoom row_room(const OutRow& row)
{
    // Each cell's channel as a bit in the mask of its rank: the free cells
    // first, then the effects by weight, lightest first. The two lowest bits
    // of the first masks that hold any are the room, the first of equals
    // first; the row is read once, without a branch on its cells, whose
    // effects vary from cell to cell.
    std::array<uint32_t, ranks> by_rank = {};
    uint32_t bit = 1;  // the cell's channel
#pragma GCC unroll 8
    for (const OutCell& cell : row.cells) {
        by_rank[rank(cell)] |= bit;
        bit <<= 1;
    }
    RowRoom room;
    const auto lowest = [](uint32_t& bits) {
        const int c = bits != 0 ? std::countr_zero(bits) : -1;
        bits &= bits - 1;
        return c;
    };
    room.free[0] = lowest(by_rank[0]);
    room.free[1] = lowest(by_rank[0]);
    // The lightest effects: the first two bits of the masks in rank order.
    unsigned found = 0;
    for (unsigned rank = 1; rank < never; ++rank) {
        for (uint32_t bits = by_rank[rank]; bits != 0; bits &= bits - 1) {
            room.least[found++] = std::countr_zero(bits);
            if (found == room.least.size())
                return room;
        }
    }
    return room;
}

// Puts up to two effects in a row, each in a free slot, or in place of the
// least important effect of the row. The row is weighed once for both: the
// first effect's cell is all the second finds changed.
struct RowPlacer {
    RowPlacer(OutRow& row, const RowJumps& jumps, std::vector<unsigned>& displaced)
        : row(row), jumps(jumps), displaced(displaced)
    {
    }
    OutRow& row;
    const RowJumps& jumps;
    std::vector<unsigned>& displaced;
    RowRoom room;
    bool weighed = false;
    int taken = -1;  // the cell of the first effect placed

    bool place(uint8_t effect, uint8_t parameter)
    {
        int c = in_freed(row, jumps);
        if (c < 0) {
            if (!weighed)
                room = row_room(row);
            weighed = true;
            c = room.free[0] != taken ? room.free[0] : room.free[1];
        }
        bool displacing = false;
        if (c < 0) {
            c = room.least[0] != taken ? room.least[0] : room.least[1];
            displacing = true;
        }
        if (c < 0)
            return false;
        const auto channel = static_cast<unsigned>(c);
        row.cells[channel].set(effect, parameter);
        row.touch(channel);
        if (displacing)
            displaced.push_back(channel);
        taken = taken < 0 ? c : taken;
        return true;
    }
};

}  // namespace

// The XM goes on at the position a B names, or the next, at the row a D
// names, or the first: that row lies in one of the MOD chunks of that
// position.
bool place_jump(OutRow& row, const RowJumps& jumps, const SongLayout& layout, unsigned position, unsigned chunk,
                std::vector<unsigned>& displaced)
{
    RowPlacer placer{row, jumps, displaced};
    const auto place = [&](uint8_t effect, uint8_t parameter) { return placer.place(effect, parameter); };
    const auto positions = static_cast<unsigned>(layout.positions.size());
    const unsigned next = jumps.jump ? jumps.jump_to : position + 1;
    const unsigned target_row = jumps.brk ? jumps.break_row : 0;
    const int start = layout.mod_position[position];
    const int here = start >= 0 ? start + static_cast<int>(chunk) : -1;
    if (next >= positions) {
        // Past the last position the song ends, and the MOD's ends with it.
        if (here + 1 == static_cast<int>(layout.length) || !jumps.jump)
            return place(mod::effect_break, 0);
        return place(mod::effect_jump, static_cast<uint8_t>(layout.length));
    }
    if (layout.mod_position[next] < 0)
        return false;  // the position it goes to is not in the MOD
    const unsigned chunks = layout.positions[next].chunks;
    const int target = layout.mod_position[next] + static_cast<int>(std::min(target_row / chunk_rows, chunks - 1));
    const unsigned row_in_chunk = target_row % chunk_rows;
    // A B names its position whichever position plays the pattern; a D to
    // the next one can stand for it only where no B was given.
    if (target == here + 1 && !jumps.jump)
        return place(mod::effect_break, decimal_parameter(row_in_chunk));
    if (!place(mod::effect_jump, static_cast<uint8_t>(target)))
        return false;
    if (row_in_chunk == 0)
        return true;
    const bool placed = place(mod::effect_break, decimal_parameter(row_in_chunk));
    jump_before_break(row.cells);
    return placed;
}

bool carries_speed(const ModuleHeader& header)
{
    return header.tempo != mod::initial_speed && header.tempo >= 1 && header.tempo < mod::first_bpm;
}

bool carries_bpm(const ModuleHeader& header)
{
    return header.bpm != mod::initial_bpm && header.bpm >= mod::first_bpm && header.bpm <= UINT8_MAX;
}

bool place_tempo(OutRow& row, const ModuleHeader& header, std::vector<unsigned>& displaced)
{
    bool speed_set = false;
    bool bpm_set = false;
    for (const OutCell& cell : row.cells) {
        if (cell.effect == mod::effect_speed && cell.parameter != 0) {
            speed_set |= cell.parameter < mod::first_bpm;
            bpm_set |= cell.parameter >= mod::first_bpm;
        }
    }
    const RowJumps no_jumps;
    RowPlacer placer{row, no_jumps, displaced};
    bool placed = true;
    if (!speed_set && carries_speed(header))
        placed &= placer.place(mod::effect_speed, static_cast<uint8_t>(header.tempo));
    if (!bpm_set && carries_bpm(header))
        placed &= placer.place(mod::effect_speed, static_cast<uint8_t>(header.bpm));
    return placed;
}

bool mark_row_jumps(ModPlan& plan)
{
    if (plan.channel_count != 4 || plan.song_length == 0)
        return true;
    bool row_jump = false;
    for (const ModPattern& pattern : plan.patterns) {
        for (size_t k = 0; k + mod::cell_bytes <= pattern.bytes.size(); k += mod::cell_bytes) {
            const uint8_t* cell = &pattern.bytes[k];
            const unsigned effect = cell[2] & 0x0F;
            if (effect == mod::effect_speed && cell[3] >= mod::first_bpm)
                return true;  // a tempo already: the file reads as ProTracker's
            row_jump = row_jump || (effect == mod::effect_break && cell[3] != 0);
        }
    }
    if (!row_jump)
        return true;
    // The first row played, in its first free channel.
    std::vector<uint8_t>& first = plan.patterns[plan.order[0]].bytes;
    if (first.empty())
        first.assign(pattern_bytes(plan.channel_count), 0);
    for (size_t k = 0; k < size_t{plan.channel_count} * mod::cell_bytes && k < first.size(); k += mod::cell_bytes) {
        uint8_t* cell = &first[k];
        if ((cell[2] & 0x0F) == 0 && cell[3] == 0) {
            cell[2] |= mod::effect_speed;
            cell[3] = mod::initial_bpm;
            return true;
        }
    }
    return false;
}

void write_row(OutRow& row, uint8_t* written)
{
    OutCell* const made = row.cells.data();
    for (uint32_t left = row.touched; left != 0; left &= left - 1) {
        const auto c = static_cast<unsigned>(std::countr_zero(left));
        const OutCell cell = made[c];
        made[c] = OutCell{};  // emptied as it is read, for the next row
        mod::cell_bytes_of(cell.period, cell.instrument, cell.effect, cell.parameter, written + c * mod::cell_bytes);
    }
    row.touched = 0;
}

}  // namespace faithful
