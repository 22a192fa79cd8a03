// The analysis of the song: the walk's notes counted by instrument, and the
// choice of the samples that get MOD slots.
#include "convert/faithful/analysis.h"

#include <algorithm>

#include "convert/faithful/internal.h"
#include "xm/xm_format.h"

namespace faithful {

namespace {

// Whether a cell's effect takes its MOD effect slot: the effects a MOD
// carries, and those written as another MOD effect. A speed or tempo does
// not: it can move to another channel of the row. Without a branch: the
// effects of a song's cells vary from cell to cell.
bool takes_slot(const XmCell& cell)
{
    // Each effect number has a rule: never, always, where it has a
    // parameter (an arpeggio), or unless it is E8x or EFx (an E); by rule
    // and parameter, whether the slot is taken.
    enum Rule : uint8_t { never, always, with_parameter, extended };
    static constexpr std::array<uint8_t, 256> rule_of = [] {
        std::array<uint8_t, 256> rules = {};
        for (unsigned type = 0; type < mod::effect_speed; ++type)
            rules[type] = always;
        rules[mod::effect_panning] = rules[mod::effect_jump] = rules[mod::effect_break] = never;
        rules[mod::effect_arpeggio] = with_parameter;
        rules[mod::effect_extended] = extended;
        rules[xm::effect_key_off] = rules[xm::effect_multi_retrig] = rules[xm::effect_extra_fine] = always;
        return rules;
    }();
    static constexpr std::array<bool, 4 * 256> takes = [] {
        std::array<bool, 4 * 256> by_rule = {};
        for (unsigned parameter = 0; parameter < 256; ++parameter) {
            by_rule[always * 256 + parameter] = true;
            by_rule[with_parameter * 256 + parameter] = parameter != 0;
            by_rule[extended * 256 + parameter] = (parameter >> 4) != 0x8 && (parameter >> 4) != 0xF;
        }
        return by_rule;
    }();
    return takes[rule_of[cell.effect_type] * 256u + cell.effect_parameter];
}

// How often each instrument's note is played with each volume set beside an
// effect, counted in a table of a row of volumes for each instrument's note
// that has some, and handed over in order at the end.
class VolumeCounts {
public:
    explicit VolumeCounts(size_t instruments) : rows_(instruments * xm::note_count, 0) {}
    // Instrument from 0, note from 1, volume 0..64.
    void count(unsigned instrument, unsigned note, unsigned volume)
    {
        uint16_t& row = rows_[size_t{instrument} * xm::note_count + note - 1];
        if (row == 0) {
            counts_.emplace_back();
            row = static_cast<uint16_t>(counts_.size());
            keys_.push_back(instrument * xm::note_count + note - 1);
        }
        ++counts_[row - 1u][volume];
    }
    void hand_over(std::map<VolumeNote, uint32_t>& volume_notes)
    {
        std::vector<uint32_t> keys = keys_;
        std::sort(keys.begin(), keys.end());
        for (const uint32_t key : keys) {
            const auto& counts = counts_[rows_[key] - 1u];
            for (unsigned v = 0; v < counts.size(); ++v)
                if (counts[v] != 0)
                    volume_notes.emplace_hint(volume_notes.end(),
                                              VolumeNote{key / xm::note_count, key % xm::note_count + 1, v}, counts[v]);
        }
    }

private:
    static_assert(instrument_table_size * xm::note_count <= UINT16_MAX);
    std::vector<uint16_t> rows_;  // by instrument and note: the row of counts from 1, or 0
    std::vector<std::array<uint32_t, mod::max_volume + 1>> counts_;
    std::vector<uint32_t> keys_;  // of the rows, in order of first count
};

// How long (in rows sounding) and first when each instrument plays each note, over the visits;
// and the notes whose volume column sets a volume beside an effect.
std::vector<std::array<NoteUse, 96>> note_use(const ModuleModel& model, const CellMasks& masks,
                                              const std::vector<Visit>& visits,
                                              std::map<VolumeNote, uint32_t>& volume_notes)
{
    // The instruments the module has: cells naming others play nothing.
    std::vector<std::array<NoteUse, 96>> notes(std::min<size_t>(model.header.instrument_count, instrument_table_size));
    // The note each channel sounds, and the row it started on (counted over
    // the whole walk): it counts every row it sounds, until the channel's
    // next note or key-off, so that a long pad of one note weighs what it
    // plays. Counted when it ends, so that the cost is the cells'.
    struct Sounding {
        NoteUse* note = nullptr;
        uint64_t since = 0;
    };
    // What each channel last named, side by side with its cells.
    struct ChannelUse {
        unsigned instrument = 0;
        unsigned last_note = 0;
        Sounding sounding;
    };
    std::vector<ChannelUse> channels(model.header.channel_count);
    VolumeCounts volumes(instrument_table_size);
    uint64_t row_played = 0;
    const auto end = [&](Sounding& s) {
        if (s.note != nullptr)
            s.note->count += row_played - s.since;
        s.note = nullptr;
    };
    uint32_t order = 0;
    for (const Visit& visit : visits) {
        for (unsigned r = visit.start; r < visit.end; ++r, ++row_played) {
            // Most cells are empty or hold an effect alone, which plays no
            // note and sets no volume.
            const uint32_t sounds = row_masks(masks, visit.pattern, r).sounds;
            if (sounds == 0)
                continue;
            const XmCell* const cells = row_cells(model, visit.pattern, r).data();
            for (uint32_t left = sounds; left != 0; left &= left - 1) {
                const auto c = static_cast<unsigned>(std::countr_zero(left));
                const XmCell& cell = cells[c];
                ChannelUse& channel = channels[c];
                // (Selected, and tested as one, without a branch where they
                // vary from cell to cell.)
                const unsigned instrument = cell.instrument != 0 ? cell.instrument : channel.instrument;
                channel.instrument = instrument;
                if (cell.note == xm::key_off_note)
                    end(channel.sounding);
                const unsigned volume = cell.volume - unsigned{xm::volume_set_first};
                const bool sets_volume =
                    (volume <= unsigned{xm::volume_set_last - xm::volume_set_first}) & takes_slot(cell);
                if (instrument - 1 >= instrument_table_size)
                    continue;
                if (cell.note - 1u >= xm::note_count) {
                    // A row without a note sets the volume of the channel's
                    // last note the same way: by the number of a copy of its
                    // sample.
                    if ((cell.note == 0) & sets_volume & (channel.last_note != 0))
                        volumes.count(instrument - 1, channel.last_note, volume);
                    continue;
                }
                channel.last_note = cell.note;
                end(channel.sounding);
                const uint32_t played = order++;
                if (instrument > notes.size())
                    continue;  // an instrument the module lacks: its note ends the last, and plays nothing
                NoteUse& note = notes[instrument - 1][cell.note - 1];
                channel.sounding = {&note, row_played};
                note.first = std::min(note.first, played);
                note.slid_to |= slides_to_note(cell);
                note.offset |= cell.effect_type == mod::effect_offset;
                if (sets_volume)
                    volumes.count(instrument - 1, cell.note, volume);
            }
        }
    }
    for (ChannelUse& channel : channels)
        end(channel.sounding);
    volumes.hand_over(volume_notes);
    return notes;
}

// The use of one sample of an instrument: the notes its note map sends to it.
PlayedSample sample_use(const std::array<NoteUse, 96>& notes, const InstrumentRecord& record, SampleKey key)
{
    PlayedSample use{key};
    for (unsigned n = 0; n < xm::note_count; ++n) {
        const NoteUse& note = notes[n];
        if (note.count == 0 || record.note_to_sample[n] != key.sample)
            continue;
        use.count += note.count;
        use.first = std::min(use.first, note.first);
        use.lowest = std::min(use.lowest, static_cast<int>(n) + 1);
        use.highest = std::max(use.highest, static_cast<int>(n) + 1);
    }
    return use;
}

// Best first: longest sounding, then first played, then by number.
bool more_played(const PlayedSample& a, const PlayedSample& b)
{
    if (a.count != b.count)
        return a.count > b.count;
    if (a.first != b.first)
        return a.first < b.first;
    return a.key.instrument != b.key.instrument ? a.key.instrument < b.key.instrument : a.key.sample < b.key.sample;
}

}  // namespace

std::bitset<256> played_patterns(const ModuleHeader& header, const Limits& limits)
{
    // Each pattern makes at least one MOD pattern, so the patterns past the
    // first ones the order names, in its order, can never be written.
    std::bitset<256> played;
    const unsigned positions = std::min<unsigned>(header.song_length, pattern_table_size);
    for (unsigned k = 0; k < positions && played.count() < limits.patterns; ++k)
        if (header.order_table[k] < header.pattern_count)
            played.set(header.order_table[k]);
    return played;
}

SongAnalysis analyse_song(const ModuleModel& model, const Limits& limits)
{
    SongAnalysis song;
    song.limits = limits;
    song.masks = cell_masks(model);
    song.visits = walk_song(model, song.masks);
    song.notes = note_use(model, song.masks, song.visits, song.volume_notes);
    return song;
}

Choice choose_sample(SongAnalysis& song, unsigned instrument, unsigned sample, const InstrumentRecord& record)
{
    Choice choice;
    if (instrument >= song.notes.size() || sample >= record.samples.size())
        return choice;
    const PlayedSample use = sample_use(song.notes[instrument], record, {instrument, sample});
    if (use.count == 0)
        return choice;
    song.chosen.push_back(use);
    choice.chosen = true;
    if (song.chosen.size() > mod::sample_slots) {
        const auto worst = std::max_element(song.chosen.begin(), song.chosen.end(), more_played);
        song.dropped.push_back(*worst);
        song.chosen.erase(worst);
        choice.chosen = !(song.dropped.back().key == use.key);
        choice.evicts = choice.chosen;
        choice.evicted = song.dropped.back().key;
    }
    return choice;
}

void finish_choice(SongAnalysis& song)
{
    std::sort(song.dropped.begin(), song.dropped.end(), more_played);
    std::sort(song.chosen.begin(), song.chosen.end(),
              [](const PlayedSample& a, const PlayedSample& b) { return a.first < b.first; });
}

SongAnalysis analyse_module(const ModuleModel& model, const Limits& limits)
{
    SongAnalysis song = analyse_song(model, limits);
    for (unsigned i = 0; i < instrument_table_size; ++i) {
        const InstrumentRecord& record = model.instruments[i];
        for (unsigned k = 0; k < std::min<size_t>(record.samples.size(), xm::max_samples); ++k)
            choose_sample(song, i, k, record);
    }
    finish_choice(song);
    return song;
}

uint32_t FaithfulKeeper::frames_to_keep(unsigned instrument, unsigned sample, const InstrumentRecord& record)
{
    const Choice choice = choose_sample(song_, instrument, sample, record);
    if (choice.evicts)
        std::erase_if(held_, [&](const auto& held) { return held.first == choice.evicted; });
    if (!choice.chosen)
        return 0;
    const PlayedSample& use = song_.chosen.back();
    const SampleRecord& header = record.samples[sample];
    return kept_frames_for(header, octave_shift(header, use.lowest, use.highest, song_.limits,
                                                note_weights(song_.notes[instrument], record, sample)));
}

void FaithfulKeeper::keep_frames(unsigned instrument, unsigned sample, std::vector<uint8_t>&& frames)
{
    held_.emplace_back(SampleKey{instrument, sample}, std::move(frames));
}

void FaithfulKeeper::hand_over(ModuleModel& model)
{
    for (auto& [key, frames] : held_)
        model.instruments[key.instrument].samples[key.sample].data = std::move(frames);
    held_.clear();
    finish_choice(song_);
}

}  // namespace faithful
