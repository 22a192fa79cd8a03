// The layout of the faithful song: patterns numbered in order of first play,
// then those only the order names; the MOD order lists every position's
// chunks.
#include "convert/faithful/layout.h"

#include <algorithm>

#include "convert/faithful/internal.h"

namespace faithful {

namespace {

// A new key gets the current size of `chunks` as its number just before it is pushed, so
// `chunks[id]` and `ids` stay inverse; a key seen again keeps its first number.
unsigned add_chunk(SongLayout& layout, const ChunkKey& key)
{
    const auto [found, added] = layout.ids.try_emplace(key, static_cast<unsigned>(layout.chunks.size()));
    if (added)
        layout.chunks.push_back(key);
    return found->second;
}

}  // namespace

bool tempo_needs_copy(std::span<const OrderShape> positions, bool carries_tempo)
{
    if (!carries_tempo)
        return false;
    for (size_t q = 1; q < positions.size(); ++q)
        if (positions[q].pattern == positions[0].pattern)
            return true;
    return false;
}

ChunkKey chunk_at(const SongLayout& layout, unsigned position, unsigned chunk)
{
    // Other positions playing the same pattern get a key without `copy`, hence a separate MOD
    // pattern.
    return {layout.positions[position].pattern, chunk, layout.tempo_copy && position == 0 && chunk == 0};
}

unsigned chunk_id(const SongLayout& layout, unsigned position, unsigned chunk)
{
    // `at` throws for a key never numbered; lay_out_song numbers every chunk of every position
    // before it asks.
    return layout.ids.at(chunk_at(layout, position, chunk));
}

SongLayout lay_out_song(std::vector<OrderShape> positions, std::span<const Visit> visits, bool tempo_copy,
                        unsigned pattern_limit)
{
    SongLayout layout;
    // Both fields must be set before the first chunk_at, which reads them.
    layout.positions = std::move(positions);
    layout.tempo_copy = tempo_copy;
    // `end` is exclusive: rows 60 to 69 (end 70) give chunks 0 and 1, while an end of 64 stops at
    // chunk 0.
    for (const Visit& visit : visits)
        for (unsigned k = visit.start / chunk_rows; k <= (visit.end - 1) / chunk_rows; ++k)
            add_chunk(layout, chunk_at(layout, visit.position, k));
    const auto count = static_cast<unsigned>(layout.positions.size());
    // Chunks already numbered are unchanged here; the unplayed ones get the highest numbers, so
    // the pattern limit cuts them first.
    for (unsigned q = 0; q < count; ++q)
        for (unsigned k = 0; k < layout.positions[q].chunks; ++k)
            add_chunk(layout, chunk_at(layout, q, k));

    layout.mod_position.assign(count, -1);
    unsigned length = 0;
    for (unsigned q = 0; q < count; ++q) {
        bool first = true;
        for (unsigned k = 0; k < layout.positions[q].chunks; ++k) {
            const unsigned id = chunk_id(layout, q, k);
            // A dropped chunk leaves no gap: `length` stays, and the next chunk kept takes its
            // place.
            if (id >= pattern_limit || length >= mod::order_positions) {
                ++layout.positions_dropped;
                continue;
            }
            if (first)
                layout.mod_position[q] = static_cast<int>(length);
            first = false;
            layout.order[length++] = static_cast<uint8_t>(id);
        }
    }
    layout.length = length;
    // The test keeps the unsigned subtraction from wrapping; 70 chunks against a limit of 64 drop
    // 6.
    if (layout.chunks.size() > pattern_limit)
        layout.patterns_dropped = layout.chunks.size() - pattern_limit;
    const size_t written =
        name_last_pattern(layout.order, length, std::min<size_t>(layout.chunks.size(), pattern_limit));
    layout.patterns = std::max<size_t>(written, 1);
    return layout;
}

int restart_position(const SongLayout& layout, unsigned restart)
{
    // A restart past the order's end also gives -1.
    return restart < layout.mod_position.size() ? layout.mod_position[restart] : -1;
}

}  // namespace faithful
