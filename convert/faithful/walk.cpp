// The faithful song in play order: the walk over positions and rows, and
// the song's cells and samples as the walk reads them.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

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

namespace {

// The effects on the whole song, by XM effect number: the jumps, the speed
// and the global volume (1), the global volume also 32 bits up, where a
// row's word of commands keeps the channels that change it.
constexpr uint64_t global_bit = uint64_t{1} << 32;
constexpr std::array<uint64_t, 256> song_commands = [] {
    std::array<uint64_t, 256> kinds = {};
    kinds[mod::effect_jump] = kinds[mod::effect_break] = kinds[mod::effect_speed] = 1;
    kinds[xm::effect_global_volume] = kinds[xm::effect_global_slide] = 1 | global_bit;
    return kinds;
}();

static_assert(sizeof(XmCell) == 5 && offsetof(XmCell, effect_type) == 3);
constexpr uint32_t first_three = std::endian::native == std::endian::little ? 0x00FFFFFF : 0xFFFFFF00;

// 1 where `x` is not 0, as the carry of x + (2^32 - 1) out of 32 bits: fewer
// instructions than a comparison's flag made a number.
constexpr uint64_t nonzero(uint32_t x) { return (uint64_t{x} + UINT32_MAX) >> 32; }

}  // namespace

CellMasks cell_masks(const ModuleModel& model)
{
    CellMasks masks;
    const size_t channels = model.header.channel_count;
    const size_t carried = std::min<size_t>(channels, mod::max_channels);
    const unsigned patterns = std::min<unsigned>(model.header.pattern_count, pattern_table_size);
    // The rows each pattern holds, all in one block.
    size_t rows = 0;
    for (unsigned p = 0; p < pattern_table_size; ++p) {
        masks.start[p] = static_cast<uint32_t>(rows);
        if (p < patterns && channels != 0)
            rows += std::min<size_t>((model.pattern_table[p].cells.size() + channels - 1) / channels,
                                     pattern_rows(model, static_cast<int>(p)));
    }
    masks.start[pattern_table_size] = static_cast<uint32_t>(rows);
    masks.rows.resize(rows);
    uint64_t globals = 0;  // some cell changes the global volume where not 0
    for (unsigned p = 0; p < patterns; ++p) {
        const std::vector<XmCell>& cells = model.pattern_table[p].cells;
        const size_t held = masks.start[p + 1] - masks.start[p];
        for (size_t r = 0; r < held; ++r) {
            const XmCell* const row = cells.data() + r * channels;
            const auto count = static_cast<unsigned>(std::min(carried, cells.size() - r * channels));
            // A bit for each cell without a branch on it: whether a cell is
            // empty is a coin toss in most songs. The filled and the sounding
            // cells in one word, 32 bits apart, gathered from the last
            // channel down, each moving those after it up by one.
            uint64_t sounds_filled = 0;
            uint64_t commands = 0;
            for (const XmCell* cell = row + count; cell-- != row;) {
                // The first four fields in one word: note, instrument and
                // volume, then the effect.
                uint32_t fields;
                std::memcpy(&fields, cell, sizeof fields);
                const uint64_t sounds = nonzero(fields & first_three);
                const uint64_t filled = nonzero(fields | cell->effect_parameter);
                sounds_filled = sounds_filled << 1 | sounds << 32 | filled;
                commands = commands << 1 | song_commands[cell->effect_type];
            }
            globals |= commands >> 32;
            masks.rows[masks.start[p] + r] = {static_cast<uint32_t>(sounds_filled),
                                              static_cast<uint32_t>(sounds_filled >> 32),
                                              static_cast<uint32_t>(commands)};
        }
        if (globals == 0 && (channels > carried || held * channels < cells.size()))
            for (const XmCell& cell : cells)  // the cells no mask covers: channels past 32, rows past 256
                globals |= song_commands[cell.effect_type] & global_bit;
    }
    masks.global_volume = globals != 0;
    return masks;
}

unsigned decimal_row(uint8_t parameter) { return (parameter >> 4) * 10u + (parameter & 0x0F); }
uint8_t decimal_parameter(unsigned row) { return static_cast<uint8_t>(((row / 10) << 4) | (row % 10)); }

unsigned song_positions(const ModuleModel& model)
{
    return std::min<unsigned>(model.header.song_length, pattern_table_size);
}

// The song in play order: position after position, following pattern breaks
// and position jumps, until the song ends or jumps back (where it loops).
std::vector<Visit> walk_song(const ModuleModel& model, const CellMasks& masks)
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
            const uint32_t commands = row_masks(masks, pattern, r).commands;
            if (commands == 0)
                continue;
            const XmCell* const cells = row_cells(model, pattern, r).data();
            bool broke = false;
            for (uint32_t left = commands; left != 0; left &= left - 1) {
                const XmCell& cell = cells[std::countr_zero(left)];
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
