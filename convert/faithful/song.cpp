// The faithful song: the MOD patterns cut from the XM's, converted in the
// order the walk plays them, each cell with what its channel plays and
// remembers at that point of the song.
#include <algorithm>
#include <cstring>
#include <span>

#include "convert/faithful/internal.h"
#include "convert/faithful/layout.h"

namespace faithful {

namespace {

unsigned chunk_count(const ModuleModel& model, int pattern)
{
    return (pattern_rows(model, pattern) + chunk_rows - 1) / chunk_rows;
}

// Whether the pattern loop that an E6x at `row` starts (E60) or ends (E6x,
// x > 0) spans two 64-row MOD patterns: a MOD player loops within one
// pattern, so it would replay the wrong rows. Out of line: few cells have
// an E6x, and inside the cell loop it took registers from every cell.
[[gnu::noinline]] bool loop_crosses_split(const ModuleModel& model, int pattern, unsigned row, unsigned channel)
{
    // The channel's cells, a row apart (it is one the MOD carries, of a
    // pattern that holds this row).
    const std::vector<XmCell>& cells = model.pattern_table[pattern].cells;
    const size_t channels = model.header.channel_count;
    const auto loop_effect = [&](unsigned r, bool start) {
        const size_t at = size_t{r} * channels + channel;
        if (at >= cells.size() || cells[at].effect_type != mod::effect_extended || (cells[at].effect_parameter >> 4) != 0x6)
            return false;
        return ((cells[at].effect_parameter & 0x0F) == 0) == start;
    };
    if (loop_effect(row, true)) {
        for (unsigned r = row + 1; r < pattern_rows(model, pattern); ++r)
            if (loop_effect(r, false))
                return r / chunk_rows != row / chunk_rows;
        return false;
    }
    unsigned start = 0;  // without an E60 the loop starts at the pattern's first row
    for (unsigned r = row; r-- > 0;) {
        if (loop_effect(r, true)) {
            start = r;
            break;
        }
    }
    return start / chunk_rows != row / chunk_rows;
}

// A row's global volume at each tick where the song never changes it.
std::array<uint8_t, mod::first_bpm> full_globals()
{
    std::array<uint8_t, mod::first_bpm> full;
    full.fill(mod::max_volume);
    return full;
}

// The rows of the song converted in play order, into the MOD patterns of
// the layout.
struct SongWriter {
    SongWriter(const SongContext& context, const CellMasks& masks, const SongLayout& layout, ModPlan& plan)
        : context(context), model(context.model), masks(masks), layout(layout), plan(plan), row(plan.channel_count)
    {
        if (model.header.tempo >= 1 && model.header.tempo < mod::first_bpm)
            speed = model.header.tempo;
    }

    const SongContext& context;
    const ModuleModel& model;
    const CellMasks& masks;
    const SongLayout& layout;
    ModPlan& plan;
    unsigned speed = mod::initial_speed;  // ticks per row where the walk is
    unsigned global = mod::max_volume;    // the global volume there
    std::array<uint8_t, mod::first_bpm> globals = full_globals();  // at each tick of the row
    OutRow row;
    std::vector<unsigned> enveloped;  // channels whose notes have had an envelope
    std::vector<unsigned> displaced_;  // channels whose effects a row's jump took
    uint32_t listed = 0;              // by channel, a bit each: in enveloped

    unsigned channels() const { return plan.channel_count; }  // the first 32 of a wider module

    // The global volume at each tick of a row: a G sets it on the first
    // tick, an H slides it on every later one (up where it gives both). True
    // where it is not full at some tick, or was not where the row began, so
    // that every channel's volume is written as scaled (or restored).
    bool row_globals(std::span<const XmCell> cells, uint32_t commands, std::vector<Channel>& state)
    {
        if (!context.global_volume)
            return false;  // full at every tick, as the table starts
        const unsigned ticks = std::max(speed, 1u);
        const unsigned before = global;
        int g = static_cast<int>(global);
        int slide = 0;
        for (uint32_t left = commands; left != 0; left &= left - 1) {
            const auto c = static_cast<unsigned>(std::countr_zero(left));
            const XmCell& cell = cells[c];
            if (cell.effect_type == xm::effect_global_volume)
                g = std::min<int>(cell.effect_parameter, mod::max_volume);
            if (cell.effect_type == xm::effect_global_slide && c < state.size()) {
                const uint8_t x = remembered(cell.effect_parameter, state[c].global_slide);
                slide += (x >> 4) != 0 ? x >> 4 : -(x & 0x0F);
            }
        }
        bool partial = before != mod::max_volume;
        for (unsigned t = 0; t < ticks; ++t) {
            if (t > 0)
                g = std::clamp(g + slide, 0, int{mod::max_volume});
            globals[t] = static_cast<uint8_t>(g);
            partial = partial || g != mod::max_volume;
        }
        global = static_cast<unsigned>(g);
        return partial;
    }

    // In a song that changes its global volume, the channels without an
    // envelope: followed like an envelope's where the row needs it, else
    // their volume moves on by its slides, as the MOD's own does.
    void follow_plain_channels(std::vector<Channel>& state, bool scaled, const CellPlace& at_row)
    {
        for (unsigned c = 0; c < channels(); ++c) {
            Channel& ch = state[c];
            if (ch.envelope != nullptr || ch.written_slot < 0)
                continue;
            OutCell& out = row.cells[c];
            if (out.instrument != 0)
                ch.written = context.samples[out.instrument - 1u].volume;
            if (!scaled) {
                slide_volume(ch, std::max(speed, 1u));
                ch.written = -1;
                continue;
            }
            const RowGlobals row_global(globals.data(), std::max(speed, 1u));
            if (row_stands(ch, out, row_global, true))
                continue;
            row.touch(c);
            CellPlace at = at_row;
            at.channel = c;
            follow_envelope(ch, out, row_global, at);
        }
    }

    // Converts rows `from` to `to` of a chunk, with the channels' state;
    // `out` gets the MOD cells, or nothing when the chunk was written before.
    void convert_rows(unsigned position, unsigned chunk, unsigned from, unsigned to, std::vector<Channel>& state,
                      ModPattern* out)
    {
        const int pattern = chunk_at(layout, position, chunk).pattern;
        const unsigned rows = pattern_rows(model, pattern);
        const unsigned last_row = std::min(rows, (chunk + 1) * chunk_rows) - 1;
        const bool writing = out != nullptr;
        // Losses are counted once for each place of the XM, not again in a
        // copy of its pattern.
        const bool counting = writing && !copying;
        for (unsigned r = from; r < to; ++r) {
            RowJumps jumps;
            row.clear();
            const std::span<const XmCell> cells = row_cells(model, pattern, r);
            const RowMasks held = row_masks(masks, pattern, r);
            // A row's own speed applies to the row itself: its arpeggios and
            // envelopes already play at it.
            unsigned row_speed = speed;
            for (uint32_t left = held.commands; left != 0; left &= left - 1) {
                const XmCell& cell = cells[std::countr_zero(left)];
                if (cell.effect_type == mod::effect_speed && cell.effect_parameter - 1u < mod::first_bpm - 1u)
                    row_speed = cell.effect_parameter;
            }
            speed = row_speed;
            const bool scaled = row_globals(cells, held.commands, state);
            CellPlace at{context, counting, pattern, r, 0, speed};
            // Held in registers: the bytes a cell stores may alias the vectors.
            Channel* const channel = state.data();
            OutCell* const made = row.cells.data();
            row.touched |= held.filled;  // every cell converted, at once
            for (uint32_t left = held.filled; left != 0; left &= left - 1) {
                const auto c = static_cast<unsigned>(std::countr_zero(left));
                const XmCell& cell = cells[c];
                at.channel = c;
                convert_cell(cell, channel[c], made[c], jumps, at);
                if (jumps.loop) {
                    jumps.loop = false;
                    if (loop_crosses_split(model, pattern, r, c)) {
                        made[c].set(0, 0);
                        if (counting && (cell.effect_parameter & 0x0F) != 0)  // one loss a loop, at its end
                            note_loss(plan.losses, LossKind::pattern_loops, pattern, static_cast<int>(r),
                                      static_cast<int>(c));
                    }
                }
                if (channel[c].envelope != nullptr && (listed & (uint32_t{1} << c)) == 0) {
                    listed |= uint32_t{1} << c;
                    enveloped.push_back(c);
                }
            }
            bool full = false;  // once a speed found no free slot, neither will the next
            for (unsigned k = 0; k < jumps.speed_count; ++k) {
                const auto [c, parameter] = jumps.speeds[k];
                if (!full && place_effect(row, jumps, mod::effect_speed, parameter))
                    continue;
                full = true;
                row.cells[c].set(mod::effect_speed, parameter);  // no room: the speed wins over the volume
                if (counting)
                    note_loss(plan.losses, LossKind::volume_column, pattern, static_cast<int>(r), static_cast<int>(c));
            }
            const RowGlobals row_global(globals.data(), std::max(speed, 1u));
            CellPlace at_enveloped{context, counting, pattern, r, 0, speed};
            for (const unsigned c : enveloped) {
                if (state[c].envelope == nullptr || row_stands(state[c], row.cells[c], row_global, context.global_volume))
                    continue;
                row.touch(c);
                at_enveloped.channel = c;
                follow_envelope(state[c], row.cells[c], row_global, at_enveloped);
            }
            if (context.global_volume)
                follow_plain_channels(state, scaled, at);
            if (!writing)
                continue;
            const bool short_end = r == last_row && rows - chunk * chunk_rows < chunk_rows;
            if (jumps.jump || jumps.brk || short_end) {
                displaced_.clear();
                if (!place_jump(row, jumps, layout, position, chunk, displaced_) && counting)
                    note_loss(plan.losses, LossKind::effects, pattern, static_cast<int>(r), -1);
                if (counting)
                    for (const unsigned c : displaced_)
                        note_loss(plan.losses, LossKind::effects, pattern, static_cast<int>(r), static_cast<int>(c));
            }
            if (position == 0 && chunk == 0 && r == 0 && (carries_speed(model.header) || carries_bpm(model.header))) {
                // On the song's first row no channel has played: a key-off
                // there has nothing to stop, and leaves its slot to the tempo.
                // (That row is played once: where its pattern plays again, the
                // first position has a copy of its own.)
                for (unsigned c = 0; c < cells.size(); ++c)
                    if (cells[c].note == xm::key_off_note && cells[c].effect_type == 0 &&
                        cells[c].effect_parameter == 0 && cells[c].volume == 0 && state[c].note == 0 &&
                        row.cells[c].effect == mod::effect_volume && row.cells[c].parameter == 0)
                        row.cells[c].set(0, 0);
                std::vector<unsigned> displaced;
                if (!place_tempo(row, model.header, displaced))
                    note_loss(plan.losses, LossKind::tempo, pattern, 0, -1);
                for (const unsigned c : displaced)
                    note_loss(plan.losses, LossKind::effects, pattern, 0, static_cast<int>(c));
            }
            if (row.touched == 0)
                continue;
            if (out->bytes.empty())
                out->bytes.assign(pattern_bytes(channels()), 0);  // its first row that may hold anything
            write_row(row, out->bytes.data() + (r - chunk * chunk_rows) * channels() * mod::cell_bytes);
        }
        row.clear();
    }

    // What a chunk is converted from: the channels and speed where a visit
    // enters it, and the rows it plays. The same entry gives the same cells.
    struct Entry {
        std::vector<Channel> state;
        unsigned speed = 0;
        unsigned global = 0;
        unsigned from = 0;
        unsigned to = 0;
        unsigned pattern = 0;  // the MOD pattern converted from it
        bool same_start(const Entry& other) const
        {
            return speed == other.speed && global == other.global && from == other.from && to == other.to && state == other.state;
        }
    };
    std::vector<std::vector<Entry>> entries;  // by chunk
    bool copying = false;                     // converting a copy of a chunk

    // A chunk the song plays from row `from` to `to`: written whole at its
    // first play; a later play that enters it with other channels (another
    // instrument, memory or envelope) gets a copy of its own while pattern
    // slots remain, unless its cells come out as an earlier copy's. Else its
    // rows only move the channels on.
    void convert_chunk(unsigned position, unsigned chunk, unsigned from, unsigned to, std::vector<Channel>& state,
                       std::vector<bool>& done, size_t& converted)
    {
        const unsigned id = chunk_id(layout, position, chunk);
        if (id >= layout.patterns) {
            convert_rows(position, chunk, from, to, state, nullptr);
            return;
        }
        if (!done[id]) {
            done[id] = true;
            ++converted;
            entries[id].push_back({state, speed, global, from, to, id});
            convert_whole(position, chunk, from, to, state, plan.patterns[id]);
            return;
        }
        const int start = layout.mod_position[position];
        const int at = start >= 0 ? start + static_cast<int>(chunk) : -1;
        if (at < 0 || at >= static_cast<int>(plan.song_length) || plan.order[at] != id) {
            convert_rows(position, chunk, from, to, state, nullptr);
            return;
        }
        Entry entry{state, speed, global, from, to, id};
        for (const Entry& earlier : entries[id]) {
            if (earlier.same_start(entry)) {
                plan.order[at] = static_cast<uint8_t>(earlier.pattern);
                convert_rows(position, chunk, from, to, state, nullptr);
                return;
            }
        }
        if (plan.patterns.size() >= context.limits.patterns) {
            convert_rows(position, chunk, from, to, state, nullptr);
            return;
        }
        entry.pattern = static_cast<unsigned>(plan.patterns.size());
        plan.patterns.emplace_back().given = true;
        copying = true;
        convert_whole(position, chunk, from, to, state, plan.patterns.back());
        copying = false;
        for (const Entry& earlier : entries[id]) {
            if (same_cells(plan.patterns[earlier.pattern], plan.patterns.back())) {
                plan.patterns.pop_back();
                entry.pattern = earlier.pattern;
                break;
            }
        }
        plan.order[at] = static_cast<uint8_t>(entry.pattern);
        entries[id].push_back(std::move(entry));
    }

    // The whole chunk into `out`, the rows this visit does not play with a
    // copy of the channels, so that they change nothing the song goes on with.
    void convert_whole(unsigned position, unsigned chunk, unsigned from, unsigned to, std::vector<Channel>& state,
                       ModPattern& out)
    {
        const unsigned first = chunk * chunk_rows;
        const unsigned end = std::min(pattern_rows(model, layout.positions[position].pattern), (chunk + 1) * chunk_rows);
        from = std::clamp(from, first, end);
        to = std::clamp(to, from, end);
        if (from > first)
            convert_aside(position, chunk, first, from, state, out);
        convert_rows(position, chunk, from, to, state, &out);
        if (to < end)
            convert_aside(position, chunk, to, end, state, out);
    }

    // Rows into `out` from a copy of the channels, the walk's speed and
    // global volume put back after them.
    void convert_aside(unsigned position, unsigned chunk, unsigned from, unsigned to, const std::vector<Channel>& state,
                       ModPattern& out)
    {
        std::vector<Channel> copy = state;
        const unsigned played_speed = speed;
        const unsigned played_global = global;
        convert_rows(position, chunk, from, to, copy, &out);
        speed = played_speed;
        global = played_global;
    }

    void convert_patterns(std::span<const Visit> visits)
    {
        std::vector<Channel> state(channels());
        std::vector<bool> done(layout.chunks.size(), false);
        entries.assign(layout.chunks.size(), {});
        size_t converted = 0;  // chunks written so far
        const size_t written = std::min(plan.patterns.size(), done.size());
        for (const Visit& visit : visits) {
            // What the channels remember matters only for patterns still to
            // convert, or to copy.
            if (converted >= written && plan.patterns.size() >= context.limits.patterns)
                break;
            for (unsigned k = visit.start / chunk_rows; k <= (visit.end - 1) / chunk_rows; ++k)
                convert_chunk(visit.position, k, std::max(visit.start, k * chunk_rows),
                              std::min(visit.end, (k + 1) * chunk_rows), state, done, converted);
        }
        // The chunks only the order names, which the song never plays.
        for (unsigned q = 0; q < layout.positions.size(); ++q)
            for (unsigned k = 0; k < layout.positions[q].chunks; ++k) {
                const unsigned id = chunk_id(layout, q, k);
                if (id < done.size() && !done[id])
                    convert_chunk(q, k, 0, 0, state, done, converted);
            }
        // A MOD reader counts the patterns as the highest order entry plus
        // one: the last copy is named past the song's end where it has room.
        const auto played = plan.order.begin() + plan.song_length;
        const unsigned highest = plan.song_length > 0 ? *std::max_element(plan.order.begin(), played) : 0;
        if (plan.patterns.size() > highest + 1u) {
            if (plan.song_length < mod::order_positions)
                plan.order[mod::order_positions - 1] = static_cast<uint8_t>(plan.patterns.size() - 1);
            else
                plan.patterns.resize(highest + 1u);
        }
    }
};

SongLayout lay_out(const ModuleModel& model, const SongAnalysis& song)
{
    std::vector<OrderShape> positions(song_positions(model));
    for (unsigned q = 0; q < positions.size(); ++q) {
        const int pattern = order_pattern(model, q);
        positions[q] = {pattern, chunk_count(model, pattern)};
    }
    const bool copy = tempo_needs_copy(positions, carries_speed(model.header) || carries_bpm(model.header));
    return lay_out_song(std::move(positions), song.visits, copy, song.limits.patterns);
}

}  // namespace

ModPlan plan(ModuleModel& model, const SongAnalysis& song, bool list_losses)
{
    return plan(model, song, song.masks, list_losses);
}

ModPlan plan(ModuleModel& model, const SongAnalysis& song, const CellMasks& masks, bool list_losses)
{
    ModPlan plan = plan_front(model.header, list_losses);
    note_channel_losses(model.header, plan);
    SlotTable slots = fill_slots(model, song, plan);

    const SongLayout layout = lay_out(model, song);
    if (layout.positions_dropped > 0)
        note_losses(plan.losses, LossKind::positions_dropped, layout.positions_dropped);
    plan.losses.pattern_limit = song.limits.patterns;
    if (layout.patterns_dropped > 0)
        note_losses(plan.losses, LossKind::patterns_dropped, layout.patterns_dropped);
    plan.order = layout.order;
    plan.song_length = static_cast<uint8_t>(layout.length);
    plan.patterns.assign(layout.patterns, ModPattern{});
    for (ModPattern& pattern : plan.patterns)
        pattern.given = true;
    for (unsigned p = 0; p < pattern_table_size; ++p)
        if (p < model.header.pattern_count && model.pattern_table[p].rows > max_rows)
            note_loss(plan.losses, LossKind::rows_cut, static_cast<int>(p));

    std::vector<EnvelopeValues> values(std::min<size_t>(model.header.instrument_count, instrument_table_size));
    std::vector<Channel::Values> envelopes(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = envelope_values(model.instruments[i].volume_envelope);
        envelopes[i] = envelope_start(model.instruments[i].volume_envelope, values[i]);
    }
    const SongContext context{model,
                              slots,
                              plan.samples,
                              song.limits,
                              plan.losses,
                              song.limits.global_volume && masks.global_volume,
                              envelopes,
                              song.limits.step_copies ? &slots : nullptr,
                              &plan.samples};
    SongWriter(context, masks, layout, plan).convert_patterns(song.visits);
    if (plan.channel_count == 4 && plan.patterns.size() > mod::max_patterns)
        std::memcpy(plan.tag.data(), mod::many_patterns_tag, plan.tag.size());
    if (!mark_row_jumps(plan))
        note_loss(plan.losses, LossKind::effects, order_pattern(model, 0), 0, -1);

    const int restart = restart_position(layout, model.header.restart);
    if (restart >= 0)
        plan.restart = static_cast<uint8_t>(restart);
    else if (model.header.restart != 0)
        note_loss(plan.losses, LossKind::restart);
    return plan;
}

}  // namespace faithful
