/*
 * Writes each pattern at a size set by the channel count alone, filling with zeros what its source
 * lacks. Patterns given as bytes are copied, the others converted cell by cell from the XM pattern
 * they name.
 */
#include <algorithm>

#include "convert/standard_rules.h"
#include "mod/mod_writer.h"

void write_mod_patterns(ByteSink& sink, const ModuleModel& model, const ModPlan& plan)
{
    const unsigned channels = plan.channel_count;  // the first ones of the XM's
    // Source rows are as wide as the XM, which may be wider than the rows written, so stepping
    // uses this width.
    const unsigned stride = model.header.channel_count;
    const size_t row_bytes = size_t{channels} * mod::cell_bytes;
    std::vector<uint8_t> row(row_bytes);

    for (const ModPattern& pattern : plan.patterns) {
        if (pattern.given) {
            // As the file holds it; a pattern given no bytes is empty.
            const size_t given = std::min(pattern.bytes.size(), pattern_bytes(channels));
            sink_write(sink, pattern.bytes.data(), given);
            sink_fill(sink, 0, pattern_bytes(channels) - given);
            continue;
        }
        const std::vector<XmCell>* cells = pattern.source >= 0 ? &model.pattern_table[pattern.source].cells : nullptr;
        const size_t cell_count = cells != nullptr ? cells->size() : 0;
        for (unsigned r = 0; r < mod::rows_per_pattern; ++r) {
            // With first_row 64 and a stride of 8, row 0 starts at cell 512.
            const size_t first = size_t{pattern.first_row + r} * stride;
            if (r >= pattern.row_count || first >= cell_count) {
                sink_fill(sink, 0, row_bytes);
                continue;
            }
            // The buffer is shared by all rows; a source row cut short would otherwise repeat
            // older cells.
            std::fill(row.begin(), row.end(), 0);
            const size_t reached = std::min<size_t>(channels, cell_count - first);
            for (size_t c = 0; c < reached; ++c)
                standard_cell((*cells)[first + c], &row[c * mod::cell_bytes]);
            sink_write(sink, row.data(), row_bytes);
        }
    }
}
