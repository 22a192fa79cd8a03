/*
 * Plans the standard conversion from a read module and counts what it loses. plan_standard starts
 * from plan_front, plans one sample per MOD slot, then lets plan_mod_order settle the order table
 * and the number of patterns before it lists them. count_losses comes last, because it walks the
 * finished plan beside the model and notes only what the written patterns, positions and samples
 * leave out.
 */
#include "convert/standard_rules.h"

#include <algorithm>
#include <cstring>

#include "xm/xm_format.h"

ModOrder plan_mod_order(const ModuleHeader& header)
{
    const unsigned carried = std::min<unsigned>(header.pattern_count, mod::max_patterns);
    const unsigned played = std::min<unsigned>(header.song_length, mod::order_positions);
    const auto& order = header.order_table;

    ModOrder plan;
    // Only the played positions decide this; entries past the song's end may name anything and are
    // handled below. A module with no patterns but a song length above 0 counts as naming missing
    // ones.
    const bool names_missing = std::any_of(order.begin(), order.begin() + played,
                                           [&](uint8_t entry) { return entry >= carried; });
    unsigned kept = 0;
    if (!names_missing) {
        std::copy(order.begin(), order.begin() + played, plan.entries.begin());
        kept = played;
        // At least one pattern is written, even for a module with no patterns and no positions.
        plan.pattern_count = std::max(carried, 1u);
    } else if (carried < mod::max_patterns) {
        // One empty pattern after the carried ones stands in for every
        // pattern the block does not carry.
        for (; kept < played; ++kept)
            plan.entries[kept] = static_cast<uint8_t>(std::min<unsigned>(order[kept], carried));
        // With 10 carried patterns, the entries 3, 12, 200 become 3, 10, 10 and the block holds 11
        // patterns, the last one empty.
        plan.pattern_count = carried + 1;
    } else {
        // No room for a stand-in: positions naming patterns beyond the 64th
        // are left out of the song.
        for (unsigned i = 0; i < played; ++i)
            if (order[i] < carried)
                plan.entries[kept++] = order[i];
        // With 64 carried patterns, the entries 5, 70, 9 become 5, 9 and the song is two positions
        // long.
        plan.pattern_count = carried;
    }
    // The unplayed tail keeps the XM's entries where they name a pattern of the block. Others
    // become 0, since a reader would count them as patterns and look for the sample data too far
    // on.
    for (unsigned i = kept; i < mod::order_positions; ++i)
        plan.entries[i] = order[i] < plan.pattern_count ? order[i] : 0;

    // This has to follow the filling of the tail: it takes the highest entry of the whole table
    // and may overwrite the last one. It can also lower the pattern count when the song fills the
    // table.
    plan.pattern_count = static_cast<unsigned>(name_last_pattern(plan.entries, kept, plan.pattern_count));
    plan.song_length = static_cast<uint8_t>(kept);
    return plan;
}

// The clamp comes before the narrowing, which alone would turn -1 into 65535.
uint16_t record_words(int64_t words) { return static_cast<uint16_t>(std::clamp<int64_t>(words, 0, mod::max_words)); }

// The shift keeps the sign and the mask folds it into the nibble: 127 gives 7, -16 gives 15 (-1)
// and -128 gives 8 (-8).
uint8_t finetune_nibble(int8_t finetune) { return static_cast<uint8_t>((finetune >> 4) & 0x0F); }

namespace {

// Only the first sample of an instrument is planned. An instrument without samples still gives its
// name to the record.
ModSample plan_sample(const InstrumentRecord& instrument, int index)
{
    ModSample out;
    copy_sample_name(instrument.name, out);
    if (instrument.samples.empty())
        return out;
    const SampleRecord& sample = instrument.samples[0];
    out.length_words = record_words(words_from_frames(static_cast<int32_t>(sample.held_frames)));
    out.finetune = finetune_nibble(sample.finetune);
    out.volume = static_cast<uint8_t>(std::min<unsigned>(sample.volume, mod::max_volume));
    // A sample that does not loop gets no loop, whatever loop values the XM
    // stores (players would loop it forever); the others keep their loop
    // values as their low 16 bits, as stored.
    if (sample.loop_type != LoopType::none) {
        out.loop_start_words = static_cast<uint16_t>(words_from_frames(sample.loop_start_frames));
        out.loop_length_words = static_cast<uint16_t>(words_from_frames(sample.loop_length_frames));
    }
    // A single held frame halves to 0 words. Such a sample keeps its record but names no source,
    // so planned_frames gives null for it.
    if (out.length_words > 0) {
        out.instrument = index;
        out.sample = 0;
    }
    return out;
}

// What the standard cell rule drops of one cell, at its place.
void note_cell_losses(Losses& losses, const XmCell& cell, int pattern, int row, int channel)
{
    uint8_t bytes[mod::cell_bytes];
    // The cell bytes are thrown away here; only the drop bits matter.
    const unsigned dropped = standard_cell(cell, bytes);
    if (dropped == 0)
        return;
    if ((dropped & drop_volume) != 0)
        note_loss(losses, LossKind::volume_column, pattern, row, channel);
    if ((dropped & drop_effect) != 0)
        note_effect_loss(losses, pattern, row, channel, cell.effect_type, cell.effect_parameter);
    if ((dropped & drop_instrument) != 0)
        note_loss(losses, LossKind::instrument_numbers, pattern, row, channel);
    if ((dropped & drop_key_off) != 0)
        note_loss(losses, LossKind::key_offs, pattern, row, channel);
    if ((dropped & drop_note) != 0)
        note_loss(losses, LossKind::notes_out_of_range, pattern, row, channel);
}

// What the standard conversion leaves out, counted over what it writes.
void count_losses(const ModuleModel& model, ModPlan& plan)
{
    const ModuleHeader& header = model.header;
    Losses& losses = plan.losses;
    const unsigned channels = header.channel_count;
    for (const ModPattern& pattern : plan.patterns) {
        if (pattern.source < 0)
            continue;
        const PatternRecord& record = model.pattern_table[pattern.source];
        if (record.rows > mod::rows_per_pattern)
            note_loss(losses, LossKind::rows_cut, pattern.source);
        // A pattern may hold fewer cells than its rows call for. With 0 channels the limit is 0,
        // so the divisions by `channels` below are not reached.
        const size_t cells = std::min(record.cells.size(), size_t{pattern.row_count} * channels);
        for (size_t k = 0; k < cells; ++k) {
            const int channel = static_cast<int>(k % channels);
            if (channel >= static_cast<int>(plan.channel_count)) {
                // With 40 channels of which 32 are written, k = 32 grows by 7 to 39 and the loop's
                // own step makes it 40, the first cell of the next row.
                k += channels - plan.channel_count - 1;  // the rest of the row is not written
                continue;
            }
            note_cell_losses(losses, record.cells[k], pattern.source, static_cast<int>(k / channels), channel);
        }
    }
    if (header.pattern_count > mod::max_patterns)
        note_losses(losses, LossKind::patterns_dropped, header.pattern_count - mod::max_patterns);
    // The difference covers both the positions past the end of the MOD order table and those
    // plan_mod_order left out for naming missing patterns.
    const unsigned positions = std::min<unsigned>(header.song_length, pattern_table_size);
    if (positions > plan.song_length)
        note_losses(losses, LossKind::positions_dropped, positions - plan.song_length);
    if (header.tempo != mod::initial_speed || header.bpm != mod::initial_bpm)
        note_loss(losses, LossKind::tempo);
    if (header.restart != 0)
        note_loss(losses, LossKind::restart);
    note_channel_losses(header, plan);

    for (unsigned i = 0; i < instrument_table_size; ++i) {
        const InstrumentRecord& instrument = model.instruments[i];
        // Fewer than two frames make no whole word, so no sound is lost and nothing is noted.
        if (instrument.samples.empty() || instrument.samples[0].held_frames < 2)
            continue;
        const int where = static_cast<int>(i);
        // A sample past the last slot is noted once as dropped; its finer losses do not matter
        // then.
        if (i >= mod::sample_slots) {
            note_loss(losses, LossKind::samples_dropped, -1, -1, -1, where);
            continue;
        }
        const SampleRecord& sample = instrument.samples[0];
        if (sample.relative_note != 0)
            note_loss(losses, LossKind::relative_notes, -1, -1, -1, where);
        // The low four bits are what finetune_nibble cuts off: 20 becomes 1 and loses 4, while -16
        // loses nothing.
        if ((sample.finetune & 0x0F) != 0)
            note_loss(losses, LossKind::finetunes, -1, -1, -1, where);
        if (sample.volume > mod::max_volume)
            note_loss(losses, LossKind::volumes_cut, -1, -1, -1, where);
        if (sample.loop_type == LoopType::ping_pong)
            note_loss(losses, LossKind::ping_pong_loops, -1, -1, -1, where);
        if ((instrument.volume_envelope.flags & 1) != 0 || instrument.fadeout != 0)
            note_loss(losses, LossKind::envelopes, -1, -1, -1, where);
        if (sample.held_frames > mod::max_frames)
            note_loss(losses, LossKind::samples_cut, -1, -1, -1, where);
    }
}

}  // namespace

ModPlan plan_standard(const ModuleModel& model, bool list_losses)
{
    const ModuleHeader& header = model.header;
    ModPlan plan = plan_front(header, list_losses);
    for (unsigned s = 0; s < mod::sample_slots; ++s)
        plan.samples[s] = plan_sample(model.instruments[s], static_cast<int>(s));

    const ModOrder order = plan_mod_order(header);
    plan.song_length = order.song_length;
    plan.order = order.entries;
    // Patterns past the ones the module has are written empty.
    for (unsigned p = 0; p < order.pattern_count; ++p) {
        ModPattern pattern;
        if (p < header.pattern_count) {
            pattern.source = static_cast<int>(p);
            pattern.row_count = std::min<unsigned>(model.pattern_table[p].rows, mod::rows_per_pattern);
        }
        plan.patterns.push_back(pattern);
    }
    count_losses(model, plan);
    return plan;
}
