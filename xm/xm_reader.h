// The XM reader: consumes an XM module front to back, fills the module model
// and prints the report of what it reads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/module_model.h"
#include "xm/byte_source.h"
#include "xm/report.h"

// Reads `width` bytes as text of exactly `width` characters: bytes from '!'
// to 'z' pass, every other byte (zero bytes included) becomes a space. `out`
// gets the characters and a terminating zero byte.
void read_text_field(ByteSource& source, unsigned width, char* out);

enum class HeaderResult { matched, not_xm };
HeaderResult read_module_header(ByteSource& source, ModuleHeader& header, Report& log);

void read_patterns(ByteSource& source, const ModuleHeader& header, std::vector<PatternRecord>& pattern_table,
                   Report& log);
// Expands packed pattern data into `record.cells` (first 64 rows only). Never
// reads outside `packed`; cells it does not reach stay 0.
void unpack_pattern(PatternRecord& record, std::span<const uint8_t> packed, unsigned channel_count);

enum class InstrumentsResult { done, too_many_samples };
InstrumentsResult read_instruments(ByteSource& source, const ModuleHeader& header, std::vector<SampleSlot>& sample_slots,
                                   Report& log);

// Decode `frames` delta-coded frames from the source into `out` as 8-bit
// frames, appending. Only frames the source holds are decoded; gives their number.
uint64_t decode_delta_8(uint64_t frames, ByteSource& source, std::vector<uint8_t>& out);
uint64_t decode_delta_16(uint64_t frames, ByteSource& source, std::vector<uint8_t>& out);
