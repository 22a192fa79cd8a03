#include <algorithm>
#include <cstring>

#include "convert/standard_rules.h"
#include "mod/mod_writer.h"

namespace {

// A pattern the conversion gave cell by cell: empty rows with its cells in them.
void write_given_pattern(ByteSink& sink, const ModPattern& pattern, unsigned channels, std::vector<uint8_t>& row)
{
    auto next = pattern.cells.begin();
    for (unsigned r = 0; r < mod::rows_per_pattern; ++r) {
        std::fill(row.begin(), row.end(), 0);
        const uint64_t row_end = uint64_t{r + 1} * channels;
        for (; next != pattern.cells.end() && next->index < row_end; ++next) {
            const uint64_t c = next->index - uint64_t{r} * channels;
            std::memcpy(row.data() + c * mod::cell_bytes, next->bytes.data(), mod::cell_bytes);  // one store
        }
        sink_write(sink, row.data(), row.size());
    }
}

}  // namespace

void write_mod_patterns(ByteSink& sink, const ModuleModel& model, const ModPlan& plan)
{
    const unsigned channels = plan.channel_count;  // the first ones of the XM's
    const unsigned stride = model.header.channel_count;
    const size_t row_bytes = size_t{channels} * mod::cell_bytes;
    std::vector<uint8_t> row(row_bytes);

    for (const ModPattern& pattern : plan.patterns) {
        if (pattern.given) {
            write_given_pattern(sink, pattern, channels, row);
            continue;
        }
        const std::vector<XmCell>* cells = pattern.source >= 0 ? &model.pattern_table[pattern.source].cells : nullptr;
        const size_t cell_count = cells != nullptr ? cells->size() : 0;
        for (unsigned r = 0; r < mod::rows_per_pattern; ++r) {
            const size_t first = size_t{pattern.first_row + r} * stride;
            if (r >= pattern.row_count || first >= cell_count) {
                sink_fill(sink, 0, row_bytes);
                continue;
            }
            std::fill(row.begin(), row.end(), 0);
            const size_t reached = std::min<size_t>(channels, cell_count - first);
            for (size_t c = 0; c < reached; ++c)
                standard_cell((*cells)[first + c], &row[c * mod::cell_bytes]);
            sink_write(sink, row.data(), row_bytes);
        }
    }
}
