// The order table and the number of patterns in the block: a MOD reader
// counts the patterns as the highest of the 128 entries plus one and finds
// the sample data right after them.
#include <gtest/gtest.h>

#include <map>

#include "tests/fixtures.h"

// The order table is set by position up to 255 although a MOD keeps 128, and the song length is 16
// bits wide, so that values such as 200 and 256 can be tried.
struct OrderCase {
    const char* what;
    uint16_t pattern_count;
    uint16_t song_length;
    std::map<unsigned, uint8_t> stored;   // order entries; the others are 0
    uint8_t song_length_byte;
    std::map<unsigned, uint8_t> written;  // the 128 entries written; the others are 0
    unsigned patterns_written;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OrderCase; a failure then prints the case's text.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

class OrderLayout : public testing::TestWithParam<OrderCase> {};

TEST_P(OrderLayout, SongLengthEntriesAndPatternBlock)
{
    const OrderCase& c = GetParam();
    XmModule module;
    module.channels = 4;
    module.song_length = c.song_length;
    module.patterns.resize(c.pattern_count);
    for (const auto& [index, entry] : c.stored)
        module.order[index] = entry;
    // The two stored bytes become two 8-bit frames, which are the + 2 in the size check below.
    module.instruments = {instrument("s", sample_bytes({1, 1}))};
    const Bytes mod = convert_in_memory(build_xm(module)).mod;

    EXPECT_EQ(mod[mod_song_length_offset], c.song_length_byte) << c.what;
    for (unsigned i = 0; i < 128; ++i) {
        const auto found = c.written.find(i);
        // A position missing from the map is checked as 0, so a stray entry anywhere in the table
        // fails the case.
        EXPECT_EQ(mod[mod_order_offset + i], found == c.written.end() ? 0 : found->second) << c.what << ", entry " << i;
    }
    // A pattern takes 64 rows of 4 channels at 4 bytes a cell, 1024 bytes.
    EXPECT_EQ(mod.size(), mod_patterns_tagged + size_t{c.patterns_written} * 1024 + 2) << c.what;
    // Reading the file back ties the table to the block: the count comes from the entries, so a
    // highest entry that disagreed with the patterns written would misplace the sample data.
    const ModLayout layout = read_mod_layout(mod, 4);
    EXPECT_EQ(layout.pattern_count, c.patterns_written) << c.what;
    EXPECT_EQ(layout.expected_size, mod.size()) << c.what;
}

// P is the module's pattern count and N the number written. With P = 70 and a song of 0, 65, 1,
// 64, 2, the entries 65 and 64 go and the rest close up to 0, 1, 2. Position 3, now after the
// song, held 64 and becomes 0, while position 4 keeps its 2. No entry left reaches 63, so position
// 127 gets it and a reader counts 64 patterns. A song of 128 plays position 127 itself, so there N
// shrinks instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderLayout,
    testing::Values(
        OrderCase{"every entry carried", 3, 3, {{0, 0}, {1, 1}, {2, 2}}, 3, {{0, 0}, {1, 1}, {2, 2}}, 3},
        OrderCase{"entry beyond P < 64: an empty pattern is added",
                  2, 3, {{0, 0}, {1, 5}, {2, 1}}, 3, {{0, 0}, {1, 2}, {2, 1}}, 3},
        OrderCase{"several entries beyond P share the added pattern",
                  3, 4, {{0, 9}, {1, 3}, {2, 200}, {3, 2}}, 4, {{0, 3}, {1, 3}, {2, 3}, {3, 2}}, 4},
        OrderCase{"P = 64: entries 64 and above dropped, song shrinks",
                  70, 5, {{0, 0}, {1, 65}, {2, 1}, {3, 64}, {4, 2}, {10, 66}, {11, 5}},
                  3, {{0, 0}, {1, 1}, {2, 2}, {4, 2}, {11, 5}, {127, 63}}, 64},
        OrderCase{"P = 64: every played entry dropped",
                  64, 2, {{0, 64}, {1, 70}}, 0, {{127, 63}}, 64},
        OrderCase{"P = 64: entry 64 after the song becomes 0",
                  64, 1, {{0, 63}, {1, 64}}, 1, {{0, 63}}, 64},
        OrderCase{"positions after the song: stored when below N",
                  4, 2, {{0, 1}, {1, 0}, {2, 3}, {3, 7}, {4, 2}}, 2, {{0, 1}, {2, 3}, {4, 2}}, 4},
        OrderCase{"positions after the song may name the added pattern",
                  2, 1, {{0, 3}, {1, 1}, {2, 2}, {3, 5}}, 1, {{0, 2}, {1, 1}, {2, 2}}, 3},
        OrderCase{"position 127 names the last pattern", 5, 2, {{0, 0}, {1, 1}}, 2, {{1, 1}, {127, 4}}, 5},
        OrderCase{"position 127 overwritten when it is below N - 1",
                  5, 2, {{0, 0}, {1, 1}, {127, 2}}, 2, {{1, 1}, {127, 4}}, 5},
        OrderCase{"position 127 kept when it names the last pattern",
                  5, 2, {{0, 0}, {1, 1}, {127, 4}}, 2, {{1, 1}, {127, 4}}, 5},
        OrderCase{"song of 128 with highest below N - 1: fewer patterns",
                  5, 128, {{1, 1}, {3, 1}, {127, 1}}, 128, {{1, 1}, {3, 1}, {127, 1}}, 2},
        OrderCase{"0 patterns, song of 1: one empty pattern", 0, 1, {}, 1, {}, 1},
        OrderCase{"0 patterns, song of 0", 0, 0, {{5, 3}}, 0, {}, 1},
        OrderCase{"0 patterns, entry named", 0, 2, {{1, 7}}, 2, {}, 1},
        OrderCase{"song length 0 with patterns", 3, 0, {{0, 1}}, 0, {{0, 1}, {127, 2}}, 3},
        OrderCase{"song length 200 becomes 128", 2, 200, {{1, 1}, {127, 1}, {128, 1}, {200, 1}},
                  128, {{1, 1}, {127, 1}}, 2},
        OrderCase{"song length 256 becomes 128", 2, 256, {{0, 1}}, 128, {{0, 1}}, 2},
        OrderCase{"entries 128 to 255 dropped", 2, 1, {{128, 1}, {255, 1}}, 1, {{127, 1}}, 2}));

// Entry 9 is beyond the two patterns and becomes 2, the added one. The module has no instruments,
// so the file ends with the pattern block.
TEST(OrderLayout, AddedPatternIsEmptyAndOthersKeepTheirCells)
{
    XmModule module;
    module.channels = 4;
    module.song_length = 2;
    module.order[0] = 1;
    module.order[1] = 9;
    module.patterns = {make_pattern(64, {{49, 1, 0, 0, 0}}), make_pattern(64, {{}, {}, {}, {25, 2, 0, 0, 0}})};
    const Bytes mod = convert_in_memory(build_xm(module)).mod;
    ASSERT_EQ(mod.size(), 1084u + 3 * 1024);
    EXPECT_EQ(slice(mod, 952, 3), (Bytes{1, 2, 0}));
    EXPECT_EQ(slice(mod, 1084, 4), (Bytes{0x01, 0xAC, 0x10, 0x00}));
    // The fourth cell of a row starts 12 bytes in. Note 25 lies two octaves below note 49, so its
    // period is four times as large: 0x6B0 against 0x1AC.
    EXPECT_EQ(slice(mod, 1084 + 1024 + 12, 4), (Bytes{0x06, 0xB0, 0x20, 0x00}));
    EXPECT_EQ(slice(mod, 1084 + 2048, 1024), Bytes(1024, 0));
}

// The song plays pattern 0 alone, yet patterns 1 and 2 must survive, which takes a 2 in position
// 127 for a reader to count three.
TEST(OrderLayout, PatternsNoEntryNamesAreWritten)
{
    XmModule module;
    module.channels = 4;
    module.song_length = 1;
    module.patterns = {XmPattern{}, make_pattern(64, {{37, 3, 0, 0, 0}}), XmPattern{}};
    const Bytes mod = convert_in_memory(build_xm(module)).mod;
    ASSERT_EQ(mod.size(), 1084u + 3 * 1024);
    EXPECT_EQ(mod[952 + 127], 2);
    EXPECT_EQ(slice(mod, 1084 + 1024, 4), (Bytes{0x03, 0x58, 0x30, 0x00}));
}
