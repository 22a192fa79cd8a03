// The XM reader: consumes an XM module front to back, fills the module model
// in XM terms and prints the report of what it reads.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

#include "io/byte_source.h"
#include "io/report.h"
#include "model/module_model.h"

// Chooses which samples' frames the reader keeps, and holds them until the
// reading is done: a sample it chose may lose its place to a later one, and
// its frames are then freed in the keeper's own storage, not in the model
// being read.
struct SampleKeeper {
    // The frames to decode of sample `sample` of instrument `instrument`,
    // whose header and sample headers have been read.
    virtual uint32_t frames_to_keep(unsigned instrument, unsigned sample, const InstrumentRecord& record) = 0;
    // The frames decoded for a sample that frames_to_keep gave some to.
    virtual void keep_frames(unsigned instrument, unsigned sample, std::vector<uint8_t>&& frames) = 0;

protected:
    ~SampleKeeper() = default;
};

// How much of the module the reader keeps. The reader reads and reports
// everything, but decodes and keeps only what the caller can use, which
// bounds the memory a module of any size takes.
struct XmKeep {
    std::bitset<256> patterns;         // patterns whose cells are unpacked
    unsigned rows = 0;                 // rows unpacked of each such pattern
    uint64_t cell_budget = UINT64_MAX; // cells unpacked over all patterns; past it none are
    unsigned sample_instruments = 0;   // instruments, from the first, whose sample data is decoded
    uint32_t frames = 0;               // frames decoded of each such sample
    uint16_t samples_per_instrument = 1;  // an instrument with more ends the read
    unsigned instrument_warning = 0;   // more instruments than this get "Warning! Too many instruments."
    bool round_16_bit = false;         // 16-bit frames rounded to 8 bits, not cut to the high byte
    // When set, chooses the frames of each sample instead of
    // sample_instruments and frames, and holds them.
    SampleKeeper* keeper = nullptr;
};

// Reads `width` bytes as text of exactly `width` characters: bytes from '!'
// to 'z' pass, every other byte (zero bytes included) becomes a space. `out`
// gets the characters and a terminating zero byte.
void read_text_field(ByteSource& source, unsigned width, char* out);

enum class HeaderResult { matched, not_xm };
HeaderResult read_module_header(ByteSource& source, ModuleHeader& header, const XmKeep& keep, Report& log);

void read_patterns(ByteSource& source, const ModuleHeader& header, std::vector<PatternRecord>& pattern_table,
                   const XmKeep& keep, Report& log);
// Expands packed pattern data into `record.cells`, the first `rows` rows at
// most. Never reads outside `packed`; cells it does not reach stay 0.
void unpack_pattern(PatternRecord& record, std::span<const uint8_t> packed, unsigned channel_count,
                    unsigned rows = 64);

enum class InstrumentsResult { done, too_many_samples };
InstrumentsResult read_instruments(ByteSource& source, const ModuleHeader& header,
                                   std::vector<InstrumentRecord>& instruments, const XmKeep& keep, Report& log);

// Decode `frames` delta-coded frames from the source into `out` as 8-bit
// frames, appending. Only frames the source holds are decoded; gives their
// number. 16-bit frames keep their high byte, or are rounded when asked.
uint64_t decode_delta_8(uint64_t frames, ByteSource& source, std::vector<uint8_t>& out);
uint64_t decode_delta_16(uint64_t frames, ByteSource& source, std::vector<uint8_t>& out, bool rounded = false);
