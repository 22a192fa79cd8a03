#include "convert/amiga/amiga_plan.h"

#include <algorithm>
#include <cstring>

#include "convert/amiga/fold.h"
#include "convert/amiga/plan_walk.h"
#include "convert/amiga/sample_budget.h"
#include "convert/faithful/faithful.h"
#include "mod/protracker.h"

namespace amiga {

namespace {

// The note of a period in ProTracker's table, 0..35; -1 for none.
int note_index(uint16_t period)
{
    const auto* at = std::find(protracker::periods.begin(), protracker::periods.end(), period);
    return at == protracker::periods.end() ? -1 : static_cast<int>(at - protracker::periods.begin());
}

// ProTracker looks an arpeggio's notes up in its table past the note played
// and reads beyond its end above B-3: such a step is moved down by octaves.
uint8_t arpeggio_in_range(uint8_t parameter, uint16_t period)
{
    const int base = note_index(period);
    if (base < 0)
        return parameter;
    const int last = static_cast<int>(protracker::periods.size()) - 1;
    auto step = [&](int semitones) {
        while (semitones > 0 && base + semitones > last)
            semitones -= 12;
        return std::max(semitones, 0);
    };
    return static_cast<uint8_t>(step(parameter >> 4) << 4 | step(parameter & 0x0F));
}

// Every cell within ProTracker's notes and commands. The faithful plan under
// ProTracker's limits writes only its notes; a period outside them would be
// moved by octaves to the nearest of the table here.
void keep_to_protracker(ModPlan& plan)
{
    for_each_cell_in_play(plan, [&](uint8_t* cell, const ChannelPlay& play) {
        uint16_t period = cell_period(cell);
        if (period != 0 && note_index(period) < 0) {
            while (period < protracker::lowest_period)
                period = static_cast<uint16_t>(period * 2);
            while (period > protracker::highest_period)
                period = static_cast<uint16_t>(period / 2);
            period = *std::min_element(protracker::periods.begin(), protracker::periods.end(),
                                       [&](uint16_t a, uint16_t b) { return std::abs(a - period) < std::abs(b - period); });
            set_cell_period(cell, period);
            note_loss(plan.losses, LossKind::notes_out_of_range);
        }
        const uint8_t effect = cell[2] & 0x0F;
        const uint8_t parameter = cell[3];
        if (effect == 0 && parameter != 0)
            cell[3] = arpeggio_in_range(parameter, period != 0 ? period : play.period);
        const bool dropped = effect == 0x8 || (effect == 0xE && (parameter >> 4) == 0x8) ||
                             (effect == 0xF && parameter == 0);
        if (dropped) {
            cell[2] &= 0xF0;
            cell[3] = 0;
            note_loss(plan.losses, LossKind::effects);
        }
    });
    // ProTracker plays at least one position: a song of none plays one
    // empty pattern.
    if (plan.song_length == 0) {
        plan.song_length = 1;
        plan.order[0] = 0;
    }
    const bool many = plan.patterns.size() > protracker::mk_patterns;
    std::memcpy(plan.tag.data(), many ? protracker::many_patterns_tag : protracker::tag, plan.tag.size());
    plan.tagged = true;
    if (plan.restart != mod::no_restart && plan.restart != 0)
        note_loss(plan.losses, LossKind::restart);
    plan.restart = protracker::restart_byte;
}

ModPlan finish(ModPlan plan, const ModuleModel& model, const FoldCounts& counts, unsigned sample_memory_kib)
{
    note_losses(plan.losses, LossKind::notes_dropped, counts.notes_dropped);
    note_losses(plan.losses, LossKind::notes_cut, counts.notes_cut);
    note_losses(plan.losses, LossKind::notes_in_arpeggios, counts.notes_in_arpeggios);
    note_losses(plan.losses, LossKind::notes_merged, counts.notes_merged);
    note_losses(plan.losses, LossKind::effects, counts.effects_dropped);
    keep_to_protracker(plan);
    if (sample_memory_kib != 0)
        fit_sample_memory(plan, model, uint64_t{sample_memory_kib} * 1024);
    return plan;
}

}  // namespace

faithful::Limits protracker_limits()
{
    return {.lowest_note = protracker::first_note,
            .highest_note = protracker::last_note,
            .patterns = protracker::max_patterns,
            .octave_copies = true,
            .halved_highest_note = protracker::last_note,
            .global_volume = false,
            .step_copies = false};
}

ModPlan plan(ModuleModel& model, const faithful::SongAnalysis& song, const ConversionOptions& options)
{
    return plan(model, song, options, best_rule);
}

ModPlan plan(ModuleModel& model, const faithful::SongAnalysis& song, const ConversionOptions& options,
             VoiceRule rule)
{
    if (model.header.channel_count == voices)
        return finish(faithful::plan(model, song, options.list_losses), model, {}, options.sample_memory_kib);
    // The folded song plays the same rows in the same order, so the
    // analysis of the song as read holds for it.
    FoldedSong folded = fold_song(model, song.visits, rule);
    // The folded song plays the module's instruments, lent to it rather
    // than copied with their frames.
    ModuleModel four;
    four.header = model.header;
    four.header.channel_count = voices;
    four.pattern_table = std::move(folded.patterns);
    four.instruments = std::move(model.instruments);
    ModPlan planned = faithful::plan(four, song, faithful::cell_masks(four), options.list_losses);
    model.instruments = std::move(four.instruments);
    return finish(std::move(planned), model, folded.counts, options.sample_memory_kib);
}

}  // namespace amiga
