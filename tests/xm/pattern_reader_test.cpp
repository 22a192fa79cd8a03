// Pattern report lines, and what the reader keeps of each pattern.
#include <gtest/gtest.h>

#include "tests/fixtures.h"

namespace {

// The packed bytes are taken as they are, with no check against the row count, so a test can store
// too few, too many or none.
XmPattern stored_pattern(uint16_t rows, Bytes packed)
{
    XmPattern pattern;
    pattern.rows = rows;
    pattern.packed = std::move(packed);
    return pattern;
}

}  // namespace

// `line` is the whole report after the header, compared for equality, so an extra warning fails
// the case too.
struct PatternLineCase {
    uint16_t rows;
    Bytes packed;
    const char* line;
};

void PrintTo(const PatternLineCase& c, std::ostream* os) { *os << c.line; }

class PatternLine : public testing::TestWithParam<PatternLineCase> {};

TEST_P(PatternLine, OneLinePerPattern)
{
    XmModule module;
    module.channels = 1;
    module.patterns = {stored_pattern(GetParam().rows, GetParam().packed)};
    EXPECT_EQ(after_header(convert_in_memory(build_xm(module)).report), GetParam().line);
}

// Emptiness goes by the packed size, not by rows or content: 64 bytes of 0x80 are 64 blank cells
// on one channel and not "empty pattern". With 65535 rows and one packed byte no truncation is
// reported, as the stored data itself is complete.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatternLine,
    testing::Values(PatternLineCase{64, {}, "Pattern 1:empty pattern. 64 rows\n"},
                    PatternLineCase{32, {}, "Pattern 1:empty pattern. Warning! Length not 64 rows, 32 rows\n"},
                    PatternLineCase{0, {}, "Pattern 1:empty pattern. Warning! Length not 64 rows, 0 rows\n"},
                    PatternLineCase{64, Bytes(64, 0x80), "Pattern 1:64 rows\n"},
                    PatternLineCase{128, Bytes(128, 0x80), "Pattern 1:Warning! Length not 64 rows, 128 rows\n"},
                    PatternLineCase{65535, {0x80}, "Pattern 1:Warning! Length not 64 rows, 65535 rows\n"}));

// Empty patterns take a number like the others, and the row warning of pattern 2 does not carry
// over to pattern 3.
TEST(PatternReport, NumberedFromOne)
{
    XmModule module;
    module.patterns = {stored_pattern(64, {}), stored_pattern(16, {0x80}), stored_pattern(64, {})};
    EXPECT_EQ(after_header(convert_in_memory(build_xm(module)).report),
              "Pattern 1:empty pattern. 64 rows\n"
              "Pattern 2:Warning! Length not 64 rows, 16 rows\n"
              "Pattern 3:empty pattern. 64 rows\n");
}

TEST(PatternReader, PackedSizeDecidesWhereTheNextPatternStarts)
{
    // The stored pattern header length is not used: a wrong one changes nothing.
    XmModule module;
    module.channels = 2;
    module.patterns = {make_pattern(1, {{1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}}),
                       make_pattern(1, {{3, 4, 5, 6, 7}, {8, 0, 0, 0, 0}})};
    Bytes bytes = build_xm(module);
    // In an XM the first pattern follows 60 bytes and a 276-byte header, 60 + 276 = 336. This is
    // the low byte of a little-endian length; a reader that trusted it would miss the packed data.
    bytes[336] = 0xEE;  // header length of the first pattern
    const MemoryConversion run = convert_in_memory(bytes);
    const auto& second = run.model.pattern_table[1];
    // One row of two channels makes two cells; the assert keeps the indexing below within bounds.
    ASSERT_EQ(second.cells.size(), 2u);
    // The parameter is the last of an entry's five fields, so 7 here and note 8 in the next cell
    // show that the second pattern was read from its first byte to its last.
    EXPECT_EQ(second.cells[0].effect_parameter, 7);
    EXPECT_EQ(second.cells[1].note, 8);
    EXPECT_EQ(run.report.find("Warning! File"), std::string::npos);
}

// Pattern p starts with note p + 1, so table entry 63 must hold note 64. Entries 64 to 69 lose
// their cells but keep their row count, and their packed bytes are still consumed, or the
// instrument line would come out garbled.
TEST(PatternReader, KeepsCellsOfTheFirst64PatternsOnly)
{
    XmModule module;
    module.channels = 1;
    for (unsigned p = 0; p < 70; ++p)
        module.patterns.push_back(make_pattern(2, {{static_cast<uint8_t>(p + 1), 0, 0, 0, 0}, {}}));
    module.instruments = {instrument("after the patterns")};
    const MemoryConversion run = convert_in_memory(build_xm(module));
    const auto& table = run.model.pattern_table;
    ASSERT_FALSE(table[63].cells.empty());
    EXPECT_EQ(table[63].cells[0].note, 64);
    EXPECT_TRUE(table[64].cells.empty());
    EXPECT_TRUE(table[69].cells.empty());
    EXPECT_EQ(table[69].rows, 2);
    EXPECT_NE(run.report.find("Pattern 70:Warning! Length not 64 rows, 2 rows\n"
                              "Instrument 1:name:after the patterns    , has 0 sample(s)\n"),
              std::string::npos);
}

TEST(PatternReader, PatternsBeyondTheTableAreReadAndReported)
{
    XmModule module;
    module.channels = 1;
    // Each pattern needs one cell, 0x81 0x31, so its third byte is left over. The reader has to
    // move on by the packed size, not by what the unpacker used. Patterns 257 and 258 have no
    // table entry and are still stepped over.
    for (unsigned p = 0; p < 258; ++p)
        module.patterns.push_back(stored_pattern(1, {0x81, 0x31, 0x00}));
    module.instruments = {instrument("in step")};
    const MemoryConversion run = convert_in_memory(build_xm(module));
    EXPECT_EQ(run.model.pattern_table.size(), 256u);
    EXPECT_NE(run.report.find("\nPattern 258:Warning! Length not 64 rows, 1 rows\n"
                              "Instrument 1:name:in step               , has 0 sample(s)\n"),
              std::string::npos);
    EXPECT_EQ(run.report.find("Warning! File"), std::string::npos);
}

TEST(PatternReader, CutInsidePackedData)
{
    XmModule module;
    module.channels = 1;
    module.patterns = {stored_pattern(64, {0x81, 0x31, 0x81, 0x32})};
    // Ten bytes are announced and the file ends after four, so six are missing.
    module.patterns[0].packed_size = 10;
    const MemoryConversion run = convert_in_memory(build_xm(module));
    ASSERT_EQ(run.outcome, ReadOutcome::read);
    EXPECT_EQ(after_header(run.report),
              "Pattern 1:64 rows\n"
              "Warning! File truncated, missing bytes read as 0.\n");
    const auto& cells = run.model.pattern_table[0].cells;
    // The number of stored cells is left open beyond the two that hold data: the unpacker may keep
    // zero cells or stop early.
    ASSERT_GE(cells.size(), 2u);
    EXPECT_EQ(cells[0].note, 0x31);
    EXPECT_EQ(cells[1].note, 0x32);
    // Bytes past the cut may only give blank cells, never a repeat of the last note.
    for (size_t k = 2; k < cells.size(); ++k)
        EXPECT_EQ(cells[k].note | cells[k].instrument | cells[k].effect_parameter, 0);
}
