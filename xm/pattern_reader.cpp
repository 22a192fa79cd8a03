#include <algorithm>

#include "xm/xm_format.h"
#include "xm/xm_reader.h"

void read_patterns(ByteSource& source, const ModuleHeader& header, std::vector<PatternRecord>& pattern_table,
                   const XmKeep& keep, Report& log)
{
    uint64_t budget = keep.cell_budget;
    for (unsigned i = 0; i < header.pattern_count; ++i) {
        report(log, "Pattern %d:", i + 1);
        // Header length and packing type: FastTracker 2 writes 9 and 0; the
        // packed data starts after the two fields below whatever they say.
        source_skip(source, xm::pattern_header_skipped);
        uint16_t rows = read_u16le(source);
        uint16_t packed_size = read_u16le(source);
        if (packed_size == 0)
            report(log, "empty pattern. ");
        PatternRecord* record = i < pattern_table.size() ? &pattern_table[i] : nullptr;
        if (record != nullptr) {
            record->rows = rows;
            record->packed_size = packed_size;
        }
        const uint64_t wanted = uint64_t{std::min<unsigned>(rows, keep.rows)} * header.channel_count;
        if (record != nullptr && keep.patterns.test(i) && std::min<uint64_t>(wanted, packed_size) <= budget) {
            unpack_pattern(*record, source_span(source, packed_size), header.channel_count, keep.rows);
            budget -= record->cells.size();
        } else {
            source_skip(source, packed_size);
        }
        if (rows != xm::usual_rows)
            report(log, "Warning! Length not 64 rows, ");
        report(log, "%d rows\n", rows);
    }
}

namespace {

// Fills one cell from its first packed byte; `take` gives each further byte.
template <typename Take>
inline void unpack_cell(XmCell& cell, uint8_t first, Take take)
{
    if (first & xm::packed_flag) {  // bits 0 to 4 say which fields follow
        if (first & xm::packed_note) cell.note = take();
        if (first & xm::packed_instrument) cell.instrument = take();
        if (first & xm::packed_volume) cell.volume = take();
        if (first & xm::packed_effect_type) cell.effect_type = take();
        if (first & xm::packed_effect_parameter) cell.effect_parameter = take();
    } else {  // the note itself, then the other four fields
        cell.note = first;
        cell.instrument = take();
        cell.volume = take();
        cell.effect_type = take();
        cell.effect_parameter = take();
    }
}

}  // namespace

void unpack_pattern(PatternRecord& record, std::span<const uint8_t> packed, unsigned channel_count, unsigned rows)
{
    // Every cell uses at least one packed byte, which bounds the cells reached.
    const size_t wanted = size_t{std::min<unsigned>(record.rows, rows)} * channel_count;
    const size_t reachable = std::min(wanted, packed.size());
    record.cells.assign(reachable, XmCell{});
    XmCell* const cells = record.cells.data();
    size_t count = 0;

    const uint8_t* p = packed.data();
    const uint8_t* const end = p + packed.size();
    // While six bytes are left (a flag byte and five fields), no field can
    // lie past the end.
    while (count < reachable && end - p >= 6) {
        const uint8_t first = *p++;
        unpack_cell(cells[count++], first, [&] { return *p++; });
    }
    // The last few bytes: a field the packed data stops before reads as 0.
    while (count < reachable && p < end) {
        const uint8_t first = *p++;
        unpack_cell(cells[count++], first, [&]() -> uint8_t { return p < end ? *p++ : 0; });
    }
    record.cells.resize(count);
}
