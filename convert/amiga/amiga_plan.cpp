#include "convert/amiga/amiga_plan.h"

#include <algorithm>
#include <cstring>

#include "convert/amiga/fold.h"
#include "mod/faithful_rules.h"
#include "mod/protracker.h"

namespace amiga {

namespace {

uint16_t period_of(const uint8_t* cell) { return static_cast<uint16_t>((cell[0] & 0x0F) << 8 | cell[1]); }

// Every cell within ProTracker's notes and commands.
void keep_to_protracker(ModPlan& plan)
{
    for (ModPattern& pattern : plan.patterns) {
        for (ModCellAt& at : pattern.cells) {
            uint8_t* cell = at.bytes.data();
            uint16_t period = period_of(cell);
            if (period != 0 && !protracker::is_note_period(period)) {
                while (period < protracker::lowest_period)
                    period = static_cast<uint16_t>(period * 2);
                while (period > protracker::highest_period)
                    period = static_cast<uint16_t>(period / 2);
                const auto nearest = std::min_element(
                    protracker::periods.begin(), protracker::periods.end(),
                    [&](uint16_t a, uint16_t b) { return std::abs(a - period) < std::abs(b - period); });
                period = *nearest;
                cell[0] = static_cast<uint8_t>((cell[0] & 0xF0) | (period >> 8));
                cell[1] = static_cast<uint8_t>(period);
                note_loss(plan.losses, LossKind::notes_out_of_range);
            }
            const uint8_t effect = cell[2] & 0x0F;
            const uint8_t parameter = cell[3];
            const bool dropped = effect == 0x8 || (effect == 0xE && (parameter >> 4) == 0x8) ||
                                 (effect == 0xF && parameter == 0);
            if (dropped) {
                cell[2] &= 0xF0;
                cell[3] = 0;
                note_loss(plan.losses, LossKind::effects);
            }
        }
    }
    const bool many = plan.patterns.size() > protracker::mk_patterns;
    std::memcpy(plan.tag.data(), many ? protracker::many_patterns_tag : protracker::tag, plan.tag.size());
    plan.tagged = true;
    if (plan.restart != mod::no_restart && plan.restart != 0)
        note_loss(plan.losses, LossKind::restart);
    plan.restart = protracker::restart_byte;
}

ModPlan finish(ModPlan plan, const FoldCounts& counts)
{
    note_losses(plan.losses, LossKind::notes_dropped, counts.notes_dropped);
    note_losses(plan.losses, LossKind::notes_cut, counts.notes_cut);
    note_losses(plan.losses, LossKind::effects, counts.effects_dropped);
    keep_to_protracker(plan);
    return plan;
}

}  // namespace

faithful::Limits protracker_limits()
{
    return {protracker::first_note, protracker::last_note, protracker::max_patterns};
}

ModPlan plan(const ModuleModel& model, const faithful::SongAnalysis& song, const ConversionOptions& options)
{
    if (model.header.channel_count == voices)
        return finish(faithful::plan(model, song, options.list_losses), {});
    // The folded song plays the same rows in the same order, so the
    // analysis of the song as read holds for it.
    FoldedSong folded = fold_song(model, song.visits);
    ModuleModel four;
    four.header = model.header;
    four.header.channel_count = voices;
    four.pattern_table = std::move(folded.patterns);
    four.instruments = model.instruments;
    return finish(faithful::plan(four, song, options.list_losses), folded.counts);
}

}  // namespace amiga
