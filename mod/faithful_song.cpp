// The faithful song: the MOD patterns cut from the XM's, the order list
// renumbered to them, and every cell converted, in the order the walk of
// faithful_walk.cpp plays them, with what its channel plays and remembers at
// that point of the song.
#include <algorithm>
#include <cmath>
#include <map>
#include <span>

#include "mod/faithful_internal.h"
#include "xm/xm_format.h"

namespace faithful {

namespace {

// The envelope's value, 0..64, `tick` ticks into the note.
int envelope_value(const VolumeEnvelope& envelope, uint32_t tick)
{
    const unsigned points = std::min<unsigned>(envelope.point_count, xm::envelope_points);
    if (points == 0)
        return 64;
    for (unsigned k = 0; k + 1 < points; ++k) {
        const uint32_t from = envelope.ticks[k];
        const uint32_t to = envelope.ticks[k + 1];
        if (tick < to && to > from) {
            if (tick <= from)
                return std::min<int>(envelope.values[k], 64);
            const double part = static_cast<double>(tick - from) / (to - from);
            return std::clamp(static_cast<int>(std::lround(envelope.values[k] +
                                                           part * (envelope.values[k + 1] - envelope.values[k]))),
                              0, 64);
        }
    }
    return std::min<int>(envelope.values[points - 1], 64);
}

// Moves an envelope on by `ticks`: it holds at the sustain point until the
// note is released, and jumps back from the loop's end to its start.
void advance_envelope(Channel& ch, unsigned ticks)
{
    const VolumeEnvelope& envelope = *ch.envelope;
    const unsigned points = std::min<unsigned>(envelope.point_count, xm::envelope_points);
    const bool sustains = (envelope.flags & 2) != 0 && envelope.sustain_point < points && !ch.released;
    const bool loops = (envelope.flags & 4) != 0 && envelope.loop_start_point < envelope.loop_end_point &&
                       envelope.loop_end_point < points;
    for (unsigned t = 0; t < ticks; ++t) {
        if (sustains && ch.tick >= envelope.ticks[envelope.sustain_point])
            break;
        ++ch.tick;
        if (loops && ch.tick >= envelope.ticks[envelope.loop_end_point])
            ch.tick = envelope.ticks[envelope.loop_start_point];
    }
    if (ch.released)
        ch.fade = std::max(0, ch.fade - static_cast<int>(ch.fadeout) * static_cast<int>(ticks));
}

// A chunk: 64 rows of an XM pattern, from row 64 x `chunk`; `copy` marks
// the first position's own copy, which carries the initial tempo.
struct ChunkKey {
    int pattern = -1;
    unsigned chunk = 0;
    bool copy = false;
    bool operator<(const ChunkKey& other) const
    {
        if (pattern != other.pattern)
            return pattern < other.pattern;
        if (chunk != other.chunk)
            return chunk < other.chunk;
        return copy < other.copy;
    }
};

// Converts the song, pattern by pattern, in the order the walk plays them.
struct Converter {
    Converter(const ModuleModel& model, ModPlan& plan) : model_(model), plan_(plan), losses_(plan.losses) {}

    void run()
    {
        if (model_.header.tempo >= 1 && model_.header.tempo < 32)
            speed_ = model_.header.tempo;
        listed_.assign(channels(), false);
        visits_ = walk_song(model_);
        assign_slots();
        lay_out_order();
        convert_patterns();
        plan_restart();
    }

    const ModuleModel& model_;
    ModPlan& plan_;
    Losses& losses_;
    std::vector<Visit> visits_;
    // The slot of each instrument's samples, -1 for none.
    std::vector<int8_t> slot_of_ = std::vector<int8_t>(size_t{instrument_table_size} * xm::max_samples, -1);
    std::vector<Slot> slots_;
    std::map<ChunkKey, unsigned> chunk_ids_;
    std::vector<ChunkKey> chunks_;    // by MOD pattern number
    std::vector<int> mod_position_;   // MOD position of each XM position's first chunk, or -1
    bool tempo_copy_ = false;
    unsigned speed_ = 6;  // ticks per row where the walk is
    std::vector<unsigned> enveloped_;  // channels whose notes have had an envelope
    std::vector<bool> listed_;         // by channel: in enveloped_
    std::vector<unsigned> touched_;    // channels the row being converted touches
    bool touched_sorted_ = true;
    bool writing_ = true;  // the rows being converted are written

    unsigned channels() const { return plan_.channel_count; }

    // Slots for the 31 most played samples, numbered in order of first play.
    void assign_slots()
    {
        const std::vector<std::array<NoteUse, 96>> notes = note_use(model_, visits_);
        std::vector<SampleStats> stats(size_t{instrument_table_size} * xm::max_samples);
        for (unsigned i = 0; i < instrument_table_size; ++i) {
            const InstrumentRecord& record = model_.instruments[i];
            for (unsigned k = 0; k < std::min<size_t>(record.samples.size(), xm::max_samples); ++k)
                stats[size_t{i} * xm::max_samples + k] = sample_stats(notes[i], record, k);
        }
        std::vector<KeptSample> played;
        for (size_t k = 0; k < stats.size(); ++k)
            if (stats[k].count > 0)
                played.push_back({static_cast<unsigned>(k / xm::max_samples), static_cast<unsigned>(k % xm::max_samples),
                                  stats[k].count, stats[k].first});
        std::sort(played.begin(), played.end(), more_played);
        for (size_t k = mod::sample_slots; k < played.size(); ++k)
            note_loss(losses_, LossKind::samples_dropped, -1, -1, -1, static_cast<int>(played[k].instrument));
        if (played.size() > mod::sample_slots)
            played.resize(mod::sample_slots);
        std::sort(played.begin(), played.end(), [](const KeptSample& a, const KeptSample& b) { return a.first < b.first; });

        for (size_t k = 0; k < played.size(); ++k) {
            const SampleKey key{played[k].instrument, played[k].sample};
            const SampleStats& s = stats[size_t{key.instrument} * xm::max_samples + key.sample];
            const InstrumentRecord& instrument = model_.instruments[key.instrument];
            const SampleRecord& sample = instrument.samples[key.sample];
            Slot slot{key, sample_transpose(sample), octave_shift(sample, s.lowest, s.highest)};
            plan_.samples[k] = faithful_sample(instrument, sample, slot.shift, losses_, static_cast<int>(key.instrument),
                                               static_cast<int>(key.sample));
            slot_of_[size_t{key.instrument} * xm::max_samples + key.sample] = static_cast<int8_t>(k);
            slots_.push_back(slot);
        }
    }

    unsigned chunk_count(int pattern) const { return (pattern_rows(model_, pattern) + chunk_rows - 1) / chunk_rows; }

    ChunkKey key_at(unsigned position, unsigned chunk) const
    {
        return {order_pattern(model_, position), chunk, tempo_copy_ && position == 0 && chunk == 0};
    }

    unsigned chunk_id(const ChunkKey& key)
    {
        const auto found = chunk_ids_.find(key);
        if (found != chunk_ids_.end())
            return found->second;
        const auto id = static_cast<unsigned>(chunks_.size());
        chunk_ids_[key] = id;
        chunks_.push_back(key);
        return id;
    }

    // The initial speed and BPM as F parameters, where they differ from a
    // MOD player's start (speed 6, 125 BPM) and an F command can set them.
    bool carries_speed() const { return model_.header.tempo != 6 && model_.header.tempo >= 1 && model_.header.tempo < 32; }
    bool carries_bpm() const { return model_.header.bpm != 125 && model_.header.bpm >= 32 && model_.header.bpm <= 255; }
    bool needs_tempo() const { return carries_speed() || carries_bpm(); }

    // Patterns numbered in order of first play, then those only the order
    // names; the MOD order lists every position's chunks.
    void lay_out_order()
    {
        const unsigned positions = song_positions(model_);
        if (needs_tempo() && positions > 0) {
            // The first chunk gets a copy of its own when the song plays it again.
            for (unsigned q = 1; q < positions && !tempo_copy_; ++q)
                tempo_copy_ = order_pattern(model_, q) == order_pattern(model_, 0);
        }
        for (const Visit& visit : visits_)
            for (unsigned k = visit.start / chunk_rows; k <= (visit.end - 1) / chunk_rows; ++k)
                chunk_id(key_at(visit.position, k));
        for (unsigned q = 0; q < positions; ++q)
            for (unsigned k = 0; k < chunk_count(order_pattern(model_, q)); ++k)
                chunk_id(key_at(q, k));

        mod_position_.assign(positions, -1);
        unsigned length = 0;
        uint64_t dropped = 0;
        for (unsigned q = 0; q < positions; ++q) {
            bool first = true;
            for (unsigned k = 0; k < chunk_count(order_pattern(model_, q)); ++k) {
                const unsigned id = chunk_ids_[key_at(q, k)];
                if (id >= mod::max_patterns || length >= mod::order_positions) {
                    ++dropped;
                    continue;
                }
                if (first)
                    mod_position_[q] = static_cast<int>(length);
                first = false;
                plan_.order[length++] = static_cast<uint8_t>(id);
            }
        }
        if (dropped > 0)
            note_losses(losses_, LossKind::positions_dropped, dropped);
        if (chunks_.size() > mod::max_patterns)
            note_losses(losses_, LossKind::patterns_dropped, chunks_.size() - mod::max_patterns);
        plan_.song_length = static_cast<uint8_t>(length);
        // A MOD reader counts the patterns as the highest order entry plus
        // one; a pattern the cut order no longer names is not written.
        size_t written = std::min<size_t>(chunks_.size(), mod::max_patterns);
        const unsigned highest = *std::max_element(plan_.order.begin(), plan_.order.end());
        if (written > highest + 1u) {
            if (length < mod::order_positions)
                plan_.order[mod::order_positions - 1] = static_cast<uint8_t>(written - 1);
            else
                written = highest + 1u;
        }
        plan_.patterns.assign(std::max<size_t>(written, 1), ModPattern{});
        for (ModPattern& pattern : plan_.patterns)
            pattern.given = true;
        for (unsigned p = 0; p < pattern_table_size; ++p)
            if (p < model_.header.pattern_count && model_.pattern_table[p].rows > max_rows)
                note_loss(losses_, LossKind::rows_cut, static_cast<int>(p));
    }

    // The period of a note played by a slot, moved by octaves into the table
    // where it still falls outside.
    uint16_t period_of(int slot, unsigned note, int pattern, unsigned row, unsigned channel)
    {
        int t = static_cast<int>(note) + slots_[slot].transpose - 12 * slots_[slot].shift;
        if (t < first_table_note || t > last_table_note)
            place_of(pattern, row, channel).lose(LossKind::notes_out_of_range);
        while (t < first_table_note)
            t += 12;
        while (t > last_table_note)
            t -= 12;
        return note_to_period(static_cast<uint8_t>(t));
    }

    // Where a cell is converted, for the rules of faithful_cells.cpp.
    CellPlace place_of(int pattern, unsigned row, unsigned channel)
    {
        return {model_.header, slots_, losses_, writing_, pattern, row, channel};
    }

    int slot_for(unsigned instrument, unsigned note) const
    {
        SampleKey key;
        if (!sample_of(model_, instrument, note, key) || key.sample >= xm::max_samples)
            return -1;
        return slot_of_[size_t{key.instrument} * xm::max_samples + key.sample];
    }

    OutCell convert_cell(const XmCell& cell, Channel& ch, RowJumps& jumps, int pattern, unsigned row, unsigned c)
    {
        OutCell out;
        if (cell.instrument != 0)
            ch.instrument = cell.instrument;
        const bool note = cell.note >= 1 && cell.note <= xm::note_count;
        if (note) {
            ch.note = cell.note;
            ch.slot = slot_for(ch.instrument, cell.note);
            ch.envelope = nullptr;
            if (ch.slot >= 0) {
                out.period = period_of(ch.slot, cell.note, pattern, row, c);
                ch.period = out.period;
                // A number resets the volume, in the MOD as in the XM: it is
                // written where the XM gives one, or where the sample changes.
                if (cell.instrument != 0 || ch.slot != ch.written_slot)
                    out.instrument = static_cast<uint8_t>(ch.slot + 1);
                const bool keeps_volume = cell.instrument == 0 && ch.slot == ch.written_slot;
                ch.written_slot = ch.slot;
                const InstrumentRecord& instrument = model_.instruments[slots_[ch.slot].key.instrument];
                const bool tone_porta = cell.effect_type == effect_tone_porta ||
                                        cell.effect_type == effect_tone_porta_slide || cell.volume >= 0xF0;
                if ((instrument.volume_envelope.flags & 1) != 0 &&
                    instrument.volume_envelope.point_count > 0 && !tone_porta) {
                    ch.envelope = &instrument.volume_envelope;
                    ch.fadeout = instrument.fadeout;
                    ch.tick = 0;
                    ch.released = false;
                    ch.fade = 32768;
                    if (!keeps_volume)
                        ch.volume = plan_.samples[ch.slot].volume;
                    ch.written = -1;
                    if (!listed_[c]) {
                        listed_[c] = true;
                        enveloped_.push_back(c);
                    }
                }
            }
        } else if (cell.instrument != 0) {
            const unsigned last = ch.note != 0 ? ch.note : 49;
            const int slot = slot_for(ch.instrument, last);
            if (slot >= 0) {
                ch.slot = slot;
                ch.written_slot = slot;
                out.instrument = static_cast<uint8_t>(ch.slot + 1);
            }
        }
        convert_effect(cell, ch, out, jumps, place_of(pattern, row, c));
        if (cell.volume != 0)
            convert_volume(cell.volume, ch, out, place_of(pattern, row, c));
        if (cell.note == xm::key_off_note && ch.envelope != nullptr) {
            ch.released = true;  // the envelope goes on past its sustain, and the note fades out
        } else if (cell.note == xm::key_off_note) {
            if (!out.busy())
                out.set(effect_volume, 0);  // exact for instruments without a volume envelope
            else
                place_of(pattern, row, c).lose(LossKind::key_offs);
        }
        if (ch.envelope != nullptr && out.effect == effect_volume)
            ch.volume = out.parameter;
        return out;
    }

    // Puts an effect in the first free slot of the row, channels freed of a
    // B or D first; false when every slot is taken.
    bool place(std::vector<OutCell>& row, RowJumps& jumps, uint8_t effect, uint8_t parameter)
    {
        for (unsigned k = 0; k < jumps.freed_count; ++k) {
            const unsigned c = jumps.freed[k];
            if (!row[c].busy()) {
                row[c].set(effect, parameter);
                touch(row, c);
                return true;
            }
        }
        for (unsigned c = 0; c < row.size(); ++c) {
            if (!row[c].busy()) {
                row[c].set(effect, parameter);
                touch(row, c);
                return true;
            }
        }
        return false;
    }

    // Rows are handled through the channels they touch, so that a module of
    // thousands of channels costs what its cells cost.
    void touch(std::vector<OutCell>& row, unsigned c)
    {
        if (!row[c].touched) {
            row[c].touched = true;
            touched_sorted_ = touched_sorted_ && (touched_.empty() || touched_.back() < c);
            touched_.push_back(c);
        }
    }
    // The cells of a row come in channel order: no sorting needed for them.
    void touch_in_order(std::vector<OutCell>& row, unsigned c)
    {
        row[c].touched = true;
        touched_.push_back(c);
    }

    // Each channel whose note has a volume envelope gets the volume the
    // envelope and fadeout give at this row, where its effect slot is free.
    void follow_envelopes(std::vector<OutCell>& row, std::vector<Channel>& state, bool output, int pattern, unsigned r)
    {
        for (const unsigned c : enveloped_) {
            Channel& ch = state[c];
            if (ch.envelope == nullptr)
                continue;
            touch(row, c);
            const int volume = static_cast<int>(std::lround(ch.volume * envelope_value(*ch.envelope, ch.tick) / 64.0 *
                                                            ch.fade / 32768.0));
            if (volume != ch.written) {
                if (!row[c].busy() || row[c].effect == effect_volume) {
                    row[c].set(effect_volume, static_cast<uint8_t>(volume));
                    ch.written = volume;
                } else if (output) {
                    note_loss(losses_, LossKind::envelope_steps, pattern, static_cast<int>(r), static_cast<int>(c));
                }
            }
            advance_envelope(ch, speed_);
            if (ch.fade == 0 && ch.written == 0)
                ch.envelope = nullptr;  // faded out
        }
    }

    // Converts the rows of one chunk, with the channels' state; `out` gets the
    // MOD cells, or nothing when the chunk was converted before.
    void convert_rows(const ChunkKey& key, unsigned position, unsigned from, unsigned to, std::vector<Channel>& state,
                      ModPattern* out)
    {
        const int pattern = key.pattern;
        const unsigned rows = pattern_rows(model_, pattern);
        const unsigned last_row = std::min(rows, (key.chunk + 1) * chunk_rows) - 1;
        std::vector<OutCell> row(channels());
        if (out != nullptr && pattern >= 0)
            out->cells.reserve(std::min<size_t>(size_t{to - from} * channels(), model_.pattern_table[pattern].cells.size()) +
                               16);
        writing_ = out != nullptr;
        for (unsigned r = from; r < to; ++r) {
            RowJumps jumps;
            for (unsigned c : touched_)
                row[c] = OutCell{};
            touched_.clear();
            touched_sorted_ = true;
            const std::span<const XmCell> cells = row_cells(model_, pattern, r);
            for (unsigned c = 0; c < cells.size(); ++c) {
                if (cells[c].note != 0 || cells[c].instrument != 0 || cells[c].volume != 0 ||
                    cells[c].effect_type != 0 || cells[c].effect_parameter != 0) {
                    row[c] = convert_cell(cells[c], state[c], jumps, pattern, r, c);
                    touch_in_order(row, c);
                }
            }
            follow_envelopes(row, state, out != nullptr, pattern, r);
            for (unsigned c : touched_)
                if (row[c].effect == effect_speed && row[c].parameter > 0 && row[c].parameter < 32)
                    speed_ = row[c].parameter;
            if (out == nullptr)
                continue;
            const unsigned mod_row = r - key.chunk * chunk_rows;
            const bool short_end = r == last_row && rows - key.chunk * chunk_rows < chunk_rows;
            if (jumps.jump || jumps.brk || short_end)
                place_jump(row, jumps, key, position, pattern, r);
            if (position == 0 && key.chunk == 0 && r == 0 && needs_tempo())
                place_tempo(row, pattern);
            if (!touched_sorted_)
                std::sort(touched_.begin(), touched_.end());
            for (unsigned c : touched_) {
                const OutCell& cell = row[c];
                if (cell.period == 0 && cell.instrument == 0 && !cell.busy())
                    continue;
                ModCellAt at;
                at.index = mod_row * channels() + c;
                mod_cell_bytes(cell.period, cell.instrument, cell.effect, cell.parameter, at.bytes.data());
                out->cells.push_back(at);
            }
        }
        for (unsigned c : touched_)
            row[c] = OutCell{};
        touched_.clear();
    }

    // Where the XM goes after this row (the position a B names, or the next;
    // the row a D names, or the first) as the MOD's B and D: that row lies in
    // one of the MOD chunks of that position.
    void place_jump(std::vector<OutCell>& row, RowJumps& jumps, const ChunkKey& key, unsigned position, int pattern,
                    unsigned r)
    {
        const unsigned positions = song_positions(model_);
        const unsigned next = jumps.jump ? jumps.jump_to : position + 1;
        const unsigned target_row = jumps.brk ? jumps.break_row : 0;
        const int here = mod_position_[position] >= 0 ? mod_position_[position] + static_cast<int>(key.chunk) : -1;
        bool placed = true;
        if (next >= positions) {
            // Past the last position the song ends, and the MOD's ends with it.
            if (here + 1 == plan_.song_length || !jumps.jump)
                placed = place(row, jumps, effect_break, 0);
            else
                placed = place(row, jumps, effect_jump, plan_.song_length);
        } else if (mod_position_[next] < 0) {
            placed = false;  // the position it goes to is not in the MOD
        } else {
            const unsigned chunks = chunk_count(order_pattern(model_, next));
            const int target = mod_position_[next] + static_cast<int>(std::min(target_row / chunk_rows, chunks - 1));
            const unsigned row_in_chunk = target_row % chunk_rows;
            // A B names its position whichever position plays the pattern; a
            // D to the next one can stand for it only where no B was given.
            if (target == here + 1 && !jumps.jump) {
                placed = place(row, jumps, effect_break, decimal_parameter(row_in_chunk));
            } else {
                placed = place(row, jumps, effect_jump, static_cast<uint8_t>(target));
                if (placed && row_in_chunk != 0) {
                    placed = place(row, jumps, effect_break, decimal_parameter(row_in_chunk));
                    jump_before_break(row);
                }
            }
        }
        if (!placed)
            note_loss(losses_, LossKind::effects, pattern, static_cast<int>(r), -1);
    }

    // A MOD player takes the row of a D, then sets it back to 0 for a B in a
    // later channel of the same row: the B goes in the earlier channel.
    static void jump_before_break(std::vector<OutCell>& row)
    {
        const auto is = [](uint8_t effect) { return [effect](const OutCell& cell) { return cell.effect == effect; }; };
        const auto jump = std::find_if(row.begin(), row.end(), is(effect_jump));
        const auto brk = std::find_if(row.begin(), row.end(), is(effect_break));
        if (jump != row.end() && brk != row.end() && brk < jump) {
            std::swap(jump->effect, brk->effect);
            std::swap(jump->parameter, brk->parameter);
        }
    }

    // The initial tempo and BPM as F commands, unless the row sets them.
    void place_tempo(std::vector<OutCell>& row, int pattern)
    {
        const ModuleHeader& header = model_.header;
        bool speed_set = false;
        bool bpm_set = false;
        for (const OutCell& cell : row) {
            if (cell.effect == effect_speed && cell.parameter != 0) {
                speed_set |= cell.parameter < 32;
                bpm_set |= cell.parameter >= 32;
            }
        }
        RowJumps none;
        bool placed = true;
        if (!speed_set && carries_speed())
            placed &= place(row, none, effect_speed, static_cast<uint8_t>(header.tempo));
        if (!bpm_set && carries_bpm())
            placed &= place(row, none, effect_speed, static_cast<uint8_t>(header.bpm));
        if (!placed)
            note_loss(losses_, LossKind::tempo, pattern, 0, -1);
    }

    void convert_patterns()
    {
        std::vector<Channel> state(channels());
        std::vector<bool> done(chunks_.size(), false);
        size_t converted = 0;  // chunks written so far
        auto convert_chunk = [&](unsigned position, unsigned chunk, unsigned from, unsigned to) {
            const ChunkKey key = key_at(position, chunk);
            const unsigned id = chunk_ids_[key];
            const unsigned rows = pattern_rows(model_, key.pattern);
            if (!done[id] && id < plan_.patterns.size()) {
                done[id] = true;
                ++converted;
                // The whole chunk at its first play; the rows this visit does
                // not play are converted with a copy of the channels, so that
                // they change nothing the song goes on with.
                const unsigned first = chunk * chunk_rows;
                const unsigned end = std::min(rows, (chunk + 1) * chunk_rows);
                from = std::clamp(from, first, end);
                to = std::clamp(to, from, end);
                if (from > first) {
                    std::vector<Channel> before = state;
                    const unsigned speed = speed_;
                    convert_rows(key, position, first, from, before, &plan_.patterns[id]);
                    speed_ = speed;
                }
                convert_rows(key, position, from, to, state, &plan_.patterns[id]);
                if (to < end) {
                    std::vector<Channel> after = state;
                    const unsigned played_speed = speed_;
                    convert_rows(key, position, to, end, after, &plan_.patterns[id]);
                    speed_ = played_speed;
                }
            } else {
                convert_rows(key, position, from, to, state, nullptr);
            }
        };
        const size_t written = std::min(plan_.patterns.size(), done.size());
        for (const Visit& visit : visits_) {
            // What the channels remember matters only for patterns still to convert.
            if (converted >= written)
                break;
            for (unsigned k = visit.start / chunk_rows; k <= (visit.end - 1) / chunk_rows; ++k)
                convert_chunk(visit.position, k, std::max(visit.start, k * chunk_rows),
                              std::min(visit.end, (k + 1) * chunk_rows));
        }
        const unsigned positions = song_positions(model_);
        for (unsigned q = 0; q < positions; ++q)
            for (unsigned k = 0; k < chunk_count(order_pattern(model_, q)); ++k)
                convert_chunk(q, k, 0, 0);
    }

    void plan_restart()
    {
        const unsigned restart = model_.header.restart;
        if (restart < mod_position_.size() && mod_position_[restart] >= 0)
            plan_.restart = static_cast<uint8_t>(mod_position_[restart]);
        else if (restart != 0)
            note_loss(losses_, LossKind::restart);
    }
};

}  // namespace

ModPlan plan(const ModuleModel& model, bool list_losses)
{
    ModPlan plan = plan_front(model.header, list_losses);
    note_channel_losses(model.header, plan);
    Converter(model, plan).run();
    return plan;
}

}  // namespace faithful
