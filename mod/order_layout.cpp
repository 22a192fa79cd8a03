#include <algorithm>

#include "mod/mod_writer.h"

ModOrder plan_mod_order(const ModuleHeader& header)
{
    const unsigned carried = std::min<unsigned>(header.pattern_count, kept_patterns);
    const unsigned played = std::min<unsigned>(header.song_length, 128);
    const auto& order = header.order_table;

    ModOrder plan;
    const bool names_missing = std::any_of(order.begin(), order.begin() + played,
                                           [&](uint8_t entry) { return entry >= carried; });
    unsigned kept = 0;
    if (!names_missing) {
        std::copy(order.begin(), order.begin() + played, plan.entries.begin());
        kept = played;
        plan.pattern_count = std::max(carried, 1u);
    } else if (carried < kept_patterns) {
        // One empty pattern after the carried ones stands in for every
        // pattern the block does not carry.
        for (; kept < played; ++kept)
            plan.entries[kept] = static_cast<uint8_t>(std::min<unsigned>(order[kept], carried));
        plan.pattern_count = carried + 1;
    } else {
        // No room for a stand-in: positions naming patterns beyond the 64th
        // are left out of the song.
        for (unsigned i = 0; i < played; ++i)
            if (order[i] < carried)
                plan.entries[kept++] = order[i];
        plan.pattern_count = carried;
    }
    for (unsigned i = kept; i < 128; ++i)
        plan.entries[i] = order[i] < plan.pattern_count ? order[i] : 0;

    // Make the highest entry name the last pattern written.
    const unsigned highest = *std::max_element(plan.entries.begin(), plan.entries.end());
    if (highest + 1 < plan.pattern_count) {
        if (kept < 128)
            plan.entries[127] = static_cast<uint8_t>(plan.pattern_count - 1);
        else
            plan.pattern_count = highest + 1;
    }
    plan.song_length = static_cast<uint8_t>(kept);
    return plan;
}
