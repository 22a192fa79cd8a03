// The faithful song in play order: the walk over positions and rows, and
// what it tells before the instruments are read (how often each instrument
// plays each note, which samples to keep frames for).
#include <algorithm>

#include "mod/faithful_internal.h"
#include "xm/xm_format.h"

namespace faithful {

unsigned pattern_rows(const ModuleModel& model, int pattern)
{
    if (pattern < 0)
        return chunk_rows;
    const unsigned rows = model.pattern_table[pattern].rows;
    return rows == 0 ? chunk_rows : std::min(rows, max_rows);
}

int order_pattern(const ModuleModel& model, unsigned position)
{
    const uint8_t entry = model.header.order_table[position];
    return entry < model.header.pattern_count ? entry : -1;  // a missing pattern plays 64 empty rows
}

// The cells of a row that the pattern holds, in the channels the MOD carries
// (the first 32): the song is walked as it plays without the others.
std::span<const XmCell> row_cells(const ModuleModel& model, int pattern, unsigned row)
{
    if (pattern < 0)
        return {};
    const std::vector<XmCell>& cells = model.pattern_table[pattern].cells;
    const unsigned channels = model.header.channel_count;
    const size_t first = size_t{row} * channels;
    if (first >= cells.size())
        return {};
    const size_t carried = std::min<size_t>(channels, mod::max_channels);
    return {cells.data() + first, std::min<size_t>(carried, cells.size() - first)};
}

unsigned decimal_row(uint8_t parameter) { return (parameter >> 4) * 10u + (parameter & 0x0F); }
uint8_t decimal_parameter(unsigned row) { return static_cast<uint8_t>(((row / 10) << 4) | (row % 10)); }

unsigned song_positions(const ModuleModel& model)
{
    return std::min<unsigned>(model.header.song_length, pattern_table_size);
}


// The song in play order: position after position, following pattern breaks
// and position jumps, until the song ends or jumps back (where it loops).
std::vector<Visit> walk_song(const ModuleModel& model)
{
    std::vector<Visit> visits;
    const unsigned positions = song_positions(model);
    std::vector<std::vector<bool>> seen(positions);
    unsigned position = 0;
    unsigned start = 0;
    while (position < positions && visits.size() < max_visits) {
        const int pattern = order_pattern(model, position);
        const unsigned rows = pattern_rows(model, pattern);
        start = start < rows ? start : 0;
        if (seen[position].empty())
            seen[position].assign(max_rows, false);
        if (seen[position][start])
            break;
        seen[position][start] = true;

        Visit visit{position, pattern, start, rows};
        unsigned next = position + 1;
        unsigned next_start = 0;
        bool jumped = false;
        for (unsigned r = start; r < rows && visit.end == rows; ++r) {
            bool broke = false;
            for (const XmCell& cell : row_cells(model, pattern, r)) {
                if (cell.effect_type == effect_jump) {
                    next = cell.effect_parameter;
                    jumped = true;
                    broke = true;
                } else if (cell.effect_type == effect_break) {
                    next_start = decimal_row(cell.effect_parameter);
                    broke = true;
                }
            }
            if (broke)
                visit.end = r + 1;
        }
        visits.push_back(visit);
        if (jumped && next <= position)
            break;  // the song loops from here
        position = next;
        start = next_start;
    }
    return visits;
}


// Which sample a note of an instrument plays; false when it plays none.
bool sample_of(const ModuleModel& model, unsigned instrument, unsigned note, SampleKey& key)
{
    if (instrument == 0 || instrument > instrument_table_size || note == 0 || note > xm::note_count)
        return false;
    const InstrumentRecord& record = model.instruments[instrument - 1];
    const unsigned sample = record.note_to_sample[note - 1];
    if (sample >= record.samples.size())
        return false;
    key = {instrument - 1, sample};
    return true;
}

// Best first: most played, then first played, then by number.
bool more_played(const KeptSample& a, const KeptSample& b)
{
    if (a.count != b.count)
        return a.count > b.count;
    if (a.first != b.first)
        return a.first < b.first;
    return a.instrument != b.instrument ? a.instrument < b.instrument : a.sample < b.sample;
}

std::bitset<256> played_patterns(const ModuleHeader& header)
{
    // Each pattern makes at least one MOD pattern, so the patterns past the
    // first 64 that the order names, in its order, can never be written.
    std::bitset<256> played;
    const unsigned positions = std::min<unsigned>(header.song_length, pattern_table_size);
    for (unsigned k = 0; k < positions && played.count() < mod::max_patterns; ++k)
        if (header.order_table[k] < header.pattern_count)
            played.set(header.order_table[k]);
    return played;
}

// How often and first when each instrument plays each note, over the visits.
std::vector<std::array<NoteUse, 96>> note_use(const ModuleModel& model, const std::vector<Visit>& visits)
{
    std::vector<std::array<NoteUse, 96>> notes(instrument_table_size);
    std::vector<unsigned> instruments(model.header.channel_count, 0);
    uint32_t order = 0;
    for (const Visit& visit : visits) {
        for (unsigned r = visit.start; r < visit.end; ++r) {
            const std::span<const XmCell> cells = row_cells(model, visit.pattern, r);
            for (size_t c = 0; c < cells.size(); ++c) {
                const XmCell& cell = cells[c];
                if (cell.instrument != 0)
                    instruments[c] = cell.instrument;
                const unsigned instrument = instruments[c];
                if (cell.note == 0 || cell.note > xm::note_count || instrument == 0 ||
                    instrument > instrument_table_size)
                    continue;
                NoteUse& note = notes[instrument - 1][cell.note - 1];
                ++note.count;
                note.first = std::min(note.first, order++);
            }
        }
    }
    return notes;
}

SampleStats sample_stats(const std::array<NoteUse, 96>& notes, const InstrumentRecord& record, unsigned sample)
{
    SampleStats stats;
    for (unsigned n = 0; n < xm::note_count; ++n) {
        const NoteUse& note = notes[n];
        if (note.count == 0 || record.note_to_sample[n] != sample)
            continue;
        stats.count += note.count;
        stats.first = std::min(stats.first, note.first);
        stats.lowest = std::min(stats.lowest, static_cast<int>(n) + 1);
        stats.highest = std::max(stats.highest, static_cast<int>(n) + 1);
    }
    return stats;
}

SongUse song_use(const ModuleModel& model)
{
    SongUse use;
    use.notes = note_use(model, walk_song(model));
    return use;
}

uint32_t frames_to_keep(SongUse& use, unsigned instrument, unsigned sample, const InstrumentRecord& record)
{
    if (instrument >= use.notes.size() || sample >= record.samples.size())
        return 0;
    const SampleStats stats = sample_stats(use.notes[instrument], record, sample);
    if (stats.count == 0)
        return 0;
    const KeptSample candidate{instrument, sample, stats.count, stats.first};
    use.kept.push_back(candidate);
    if (use.kept.size() > mod::sample_slots) {
        const auto worst = std::max_element(use.kept.begin(), use.kept.end(), more_played);
        const KeptSample evicted = *worst;
        use.kept.erase(worst);
        if (evicted.instrument == instrument && evicted.sample == sample)
            return 0;
        if (use.model != nullptr) {
            std::vector<uint8_t>& frames = use.model->instruments[evicted.instrument].samples[evicted.sample].data;
            std::vector<uint8_t>().swap(frames);
        }
    }
    const SampleRecord& header = record.samples[sample];
    return kept_frames_for(header, octave_shift(header, stats.lowest, stats.highest));
}

}  // namespace faithful
