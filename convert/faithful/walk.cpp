// The faithful song in play order: the walk over positions and rows, and
// the song's cells and samples as the walk reads them.
#include <algorithm>

#include "convert/faithful/internal.h"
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
                if (cell.effect_type == mod::effect_jump) {
                    next = cell.effect_parameter;
                    jumped = true;
                    broke = true;
                } else if (cell.effect_type == mod::effect_break) {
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

}  // namespace faithful
