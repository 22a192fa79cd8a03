// The layout of the faithful song: the MOD patterns it needs (64-row chunks
// of the XM's patterns), the MOD order that plays them, and where each XM
// position lands in it. Pure functions of the order's shape and the visits
// of the walk.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "convert/faithful/analysis.h"

namespace faithful {

// A chunk: 64 rows of an XM pattern (-1: a pattern the module lacks), from
// row 64 x `chunk`; `copy` marks the first position's own copy, which
// carries the initial tempo.
struct ChunkKey {
    int pattern = -1;
    unsigned chunk = 0;
    bool copy = false;
    auto operator<=>(const ChunkKey&) const = default;
};

// A position of the XM order: its pattern and the chunks it is cut into.
struct OrderShape {
    int pattern = -1;
    unsigned chunks = 1;
};

struct SongLayout {
    std::vector<OrderShape> positions;
    bool tempo_copy = false;
    // By MOD pattern number: chunks in order of first play, then those only
    // the order names.
    std::vector<ChunkKey> chunks;
    std::map<ChunkKey, unsigned> ids;
    // By XM position: the MOD position of its first chunk, -1 when the MOD
    // order has no room for it.
    std::vector<int> mod_position;
    std::array<uint8_t, mod::order_positions> order = {};
    unsigned length = 0;
    size_t patterns = 1;              // MOD patterns written, one at least
    uint64_t positions_dropped = 0;   // XM positions' chunks left out of the order
    size_t patterns_dropped = 0;      // chunks past the pattern limit
};

// Whether the first position's first chunk needs a copy of its own to carry
// the initial tempo: when the song plays its pattern again.
bool tempo_needs_copy(std::span<const OrderShape> positions, bool carries_tempo);
SongLayout lay_out_song(std::vector<OrderShape> positions, std::span<const Visit> visits, bool tempo_copy,
                        unsigned pattern_limit);
// The chunk played at XM position `position`, and its MOD pattern number.
ChunkKey chunk_at(const SongLayout& layout, unsigned position, unsigned chunk);
unsigned chunk_id(const SongLayout& layout, unsigned position, unsigned chunk);
// The MOD position of the XM restart position; -1 when the MOD has none for it.
int restart_position(const SongLayout& layout, unsigned restart);

}  // namespace faithful
