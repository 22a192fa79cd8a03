#include <algorithm>

#include "xm/xm_reader.h"

void read_patterns(ByteSource& source, const ModuleHeader& header, std::vector<PatternRecord>& pattern_table,
                   Report& log)
{
    std::vector<uint8_t> scratch;
    for (unsigned i = 0; i < header.pattern_count; ++i) {
        report(log, "Pattern %d:", i + 1);
        source_skip(source, 5);  // header length and packing type: always 9 and 0
        uint16_t rows = read_u16le(source);
        uint16_t packed_size = read_u16le(source);
        if (packed_size == 0)
            report(log, "empty pattern. ");
        if (i < kept_patterns) {
            PatternRecord& record = pattern_table[i];
            record.rows = rows;
            record.packed_size = packed_size;
            unpack_pattern(record, source_span(source, packed_size, scratch), header.channel_count);
        } else {
            source_skip(source, packed_size);  // never written
            if (i < pattern_table.size()) {
                pattern_table[i].rows = rows;
                pattern_table[i].packed_size = packed_size;
            }
        }
        if (rows != 64)
            report(log, "Warning! Length not 64 rows, ");
        report(log, "%d rows\n", rows);
    }
}

namespace {

// Fills one cell from its first packed byte; `take` gives each further byte.
template <typename Take>
inline void unpack_cell(XmCell& cell, uint8_t first, Take take)
{
    if (first & 0x80) {  // flag byte: bits 0 to 4 say which fields follow
        if (first & 0x01) cell.note = take();
        if (first & 0x02) cell.instrument = take();
        if (first & 0x04) cell.volume = take();
        if (first & 0x08) cell.effect_type = take();
        if (first & 0x10) cell.effect_parameter = take();
    } else {  // the note itself, then the other four fields
        cell.note = first;
        cell.instrument = take();
        cell.volume = take();
        cell.effect_type = take();
        cell.effect_parameter = take();
    }
}

}  // namespace

void unpack_pattern(PatternRecord& record, std::span<const uint8_t> packed, unsigned channel_count)
{
    // Every cell uses at least one packed byte, which bounds the cells reached.
    const size_t wanted = size_t{std::min<unsigned>(record.rows, kept_rows)} * channel_count;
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
