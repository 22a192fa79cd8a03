#include <algorithm>

#include "mod/mod_writer.h"

uint16_t note_to_period(uint8_t note)
{
    const int index = note - 24;  // XM note 25 is the lowest note of the table
    if (index < 0 || index >= static_cast<int>(period_table.size()))
        return 0;
    return period_table[static_cast<size_t>(index)];
}

void write_mod_patterns(ByteSink& sink, const ModuleHeader& header, const std::vector<PatternRecord>& pattern_table)
{
    const unsigned channels = header.channel_count;
    const unsigned written = plan_mod_order(header).pattern_count;
    const size_t row_bytes = size_t{channels} * 4;
    std::vector<uint8_t> row(row_bytes);
    const PatternRecord empty;

    for (unsigned p = 0; p < written; ++p) {
        // Patterns past the ones the module has are written empty.
        const PatternRecord& record = p < header.pattern_count ? pattern_table[p] : empty;
        const unsigned rows = std::min<unsigned>(record.rows, kept_rows);
        const size_t cell_count = record.cells.size();
        for (unsigned r = 0; r < kept_rows; ++r) {
            const size_t first = size_t{r} * channels;
            if (r >= rows || first >= cell_count) {
                sink_fill(sink, 0, row_bytes);
                continue;
            }
            std::fill(row.begin(), row.end(), 0);
            const size_t reached = std::min<size_t>(channels, cell_count - first);
            for (size_t c = 0; c < reached; ++c) {
                const XmCell& cell = record.cells[first + c];
                const uint16_t period = note_to_period(cell.note);
                uint8_t* out = &row[c * 4];
                out[0] = static_cast<uint8_t>((cell.instrument & 0xF0) | (period >> 8));
                out[1] = static_cast<uint8_t>(period & 0xFF);
                out[2] = static_cast<uint8_t>(((cell.instrument << 4) & 0xF0) | (cell.effect_type & 0x0F));
                out[3] = cell.effect_parameter;
            }
            sink_write(sink, row.data(), row_bytes);
        }
    }
}
