// Where an instrument's sample header starts: the stored instrument header
// size from 29 bytes on, the usual widths (33 and 263) below it.
#include <gtest/gtest.h>

#include "tests/fixtures.h"

namespace {

// An instrument written byte by byte: `filler` bytes of 0xEE after the
// sample count, then, with one sample, its 40-byte header and data.
void put_raw_instrument(Bytes& out, int32_t header_size, uint16_t sample_count, size_t filler,
                        const std::string& name, const Bytes& data)
{
    // A negative size goes out as its two's complement, -1 as FF FF FF FF.
    put_u32le(out, static_cast<uint32_t>(header_size));
    put_text(out, name, 22);
    put_u8(out, 0);
    put_u16le(out, sample_count);
    out.insert(out.end(), filler, 0xEE);
    // Only a count of one gets a sample header and data here; any other count ends the instrument
    // at the filler.
    if (sample_count != 1)
        return;
    put_u32le(out, static_cast<uint32_t>(data.size()));
    put_u32le(out, 0);
    put_u32le(out, 0);
    put_u8(out, 64);
    put_u8(out, 0);
    put_u8(out, 0);
    put_u8(out, 0x80);
    put_u8(out, 0);
    put_u8(out, 0);
    put_text(out, "sample", 22);
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

struct HeaderSizeCase {
    int32_t header_size;
    uint16_t sample_count;
    size_t filler;  // bytes between the sample count and what follows
};

// gtest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// HeaderSizeCase.
void PrintTo(const HeaderSizeCase& c, std::ostream* os) { *os << "size " << c.header_size << ", " << c.sample_count << " sample(s)"; }

class InstrumentHeaderSize : public testing::TestWithParam<HeaderSizeCase> {};

// The second instrument is the probe: if the reader skips one byte too many or too few after the
// first, its name, deltas and length shift.
TEST_P(InstrumentHeaderSize, NextFieldsReadInStep)
{
    const HeaderSizeCase& c = GetParam();
    XmModule module;
    // The count is set by hand because both instruments are appended after build_xm, outside its
    // instrument list.
    module.instrument_count = 2;
    Bytes bytes = build_xm(module);
    put_raw_instrument(bytes, c.header_size, c.sample_count, c.filler, "first", {1, 1, 1});
    put_raw_instrument(bytes, 263, 1, 234, "next", {5, 5});

    const MemoryConversion run = convert_in_memory(bytes);
    ASSERT_EQ(run.outcome, ReadOutcome::read);
    const auto& slots = run.sample_slots;
    if (c.sample_count == 1) {
        // The stored bytes are deltas: 1, 1, 1 add up to 1, 2, 3, and 5, 5 below to 5, 10.
        EXPECT_EQ(slots[0].data, (Bytes{1, 2, 3}));
        EXPECT_EQ(slots[0].volume, 64);
    }
    EXPECT_EQ(slots[1].name, "next                  ");
    EXPECT_EQ(slots[1].data, (Bytes{5, 10}));
    EXPECT_EQ(slots[1].length_words, 1);
    EXPECT_EQ(run.report.find("Warning! File"), std::string::npos) << after_header(run.report);
}

// From 29 on the filler is size - 29, as 300 - 29 = 271, even where the size is unusual for the
// count. Below 29 the filler matches the fallback: 33 - 29 = 4 without a sample, 263 - 29 = 234
// with one.
INSTANTIATE_TEST_SUITE_P(Sizes, InstrumentHeaderSize,
                         testing::Values(HeaderSizeCase{29, 0, 0}, HeaderSizeCase{33, 0, 4},
                                         HeaderSizeCase{263, 0, 234}, HeaderSizeCase{243, 1, 214},
                                         HeaderSizeCase{263, 1, 234}, HeaderSizeCase{300, 1, 271},
                                         HeaderSizeCase{29, 1, 0}, HeaderSizeCase{243, 0, 214},
                                         HeaderSizeCase{33, 1, 4},
                                         // damaged sizes: the usual widths
                                         HeaderSizeCase{28, 0, 4}, HeaderSizeCase{20, 0, 4},
                                         HeaderSizeCase{20, 1, 234}, HeaderSizeCase{0, 1, 234},
                                         HeaderSizeCase{-1, 0, 4}, HeaderSizeCase{-263, 1, 234}));

// The report has no truncation warning although 100000 bytes are announced and none follow the
// count: the count has to be judged before the rest of the header is skipped.
TEST(InstrumentHeaderSize, TooManySamplesBeforeAnySkip)
{
    XmModule module;
    module.instrument_count = 1;
    Bytes bytes = build_xm(module);
    put_raw_instrument(bytes, 100000, 2, 0, "two", {});  // the file ends at the count
    const MemoryConversion run = convert_in_memory(bytes);
    EXPECT_EQ(run.outcome, ReadOutcome::too_many_samples);
    EXPECT_EQ(after_header(run.report),
              "Instrument 1:name:two                   , has 2 sample(s) Error: more than 1 sample per instrument\n");
}

// The skip swallows "lost" as well, so instrument 2 is read wholly from missing bytes: a blank
// name and a count of 0. The run still ends as read, with a single warning.
TEST(InstrumentHeaderSize, HugeSizeRunsOffTheEnd)
{
    XmModule module;
    module.instrument_count = 2;
    Bytes bytes = build_xm(module);
    put_raw_instrument(bytes, 0x7FFFFFFF, 0, 0, "huge", {});
    put_raw_instrument(bytes, 33, 0, 4, "lost", {});
    const MemoryConversion run = convert_in_memory(bytes);
    ASSERT_EQ(run.outcome, ReadOutcome::read);
    EXPECT_EQ(after_header(run.report),
              "Instrument 1:name:huge                  , has 0 sample(s)\n"
              "Instrument 2:name:                      , has 0 sample(s)\n"
              "Warning! File truncated, missing bytes read as 0.\n");
}
