// Expanding packed pattern data into cells.
#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "xm/xm_reader.h"

namespace {

using Fields = std::array<uint8_t, 5>;

// Cells after the last one the unpacker stored are all zero.
Fields cell_at(const PatternRecord& record, size_t index)
{
    // The unpacker may store fewer cells than the pattern has, so an index past the end counts as
    // a blank cell instead of being read out of bounds.
    if (index >= record.cells.size())
        return {};
    const XmCell& c = record.cells[index];
    // The order is that of the packed entry, flag bits 0 to 4, so expected cells can be written as
    // the bytes stand in the data.
    return {c.note, c.instrument, c.volume, c.effect_type, c.effect_parameter};
}

}  // namespace

struct UnpackCase {
    const char* what;
    uint16_t rows;
    unsigned channels;
    Bytes packed;
    std::vector<Fields> expected;  // the first cells; every later cell is zero
};

void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.what; }

class Unpack : public testing::TestWithParam<UnpackCase> {};

TEST_P(Unpack, Cells)
{
    const UnpackCase& c = GetParam();
    PatternRecord record;
    record.rows = c.rows;
    record.packed_size = static_cast<uint16_t>(c.packed.size());
    unpack_pattern(record, c.packed, c.channels);
    // The cells a pattern can keep: 128 rows on 4 channels give 64 * 4 = 256, and 0 rows or 0
    // channels give none.
    const size_t kept = size_t{std::min<uint16_t>(c.rows, 64)} * c.channels;
    // Only an upper bound holds, as cells after the last entry need not be stored; the loop below
    // checks those as zero.
    EXPECT_LE(record.cells.size(), kept) << c.what;
    for (size_t k = 0; k < kept; ++k) {
        const Fields expected = k < c.expected.size() ? c.expected[k] : Fields{};
        EXPECT_EQ(cell_at(record, k), expected) << c.what << ", cell " << k;
    }
}

// A first byte of 0x80 or more is a flag byte, and each low bit set brings one field: 0x83 is 0x80
// + 2 + 1, so note and instrument follow. Below 0x80 the byte is itself the note and four more
// follow. 0xE1 has bits 5 and 6 set as well but takes only a note. An entry cut short keeps the
// fields it got, and bytes after the last cell are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unpack,
    testing::Values(
        UnpackCase{"0x80 alone uses one byte", 1, 2, {0x80, 0x83, 0x31, 0x01}, {{}, {0x31, 1, 0, 0, 0}}},
        UnpackCase{"0x9F and five bytes", 1, 2, {0x9F, 1, 2, 3, 4, 5, 0x81, 9}, {{1, 2, 3, 4, 5}, {9, 0, 0, 0, 0}}},
        UnpackCase{"0x83 0x31 0x01", 1, 1, {0x83, 0x31, 0x01}, {{0x31, 1, 0, 0, 0}}},
        UnpackCase{"each flag bit alone", 1, 5,
                   {0x81, 1, 0x82, 2, 0x84, 3, 0x88, 4, 0x90, 5},
                   {{1, 0, 0, 0, 0}, {0, 2, 0, 0, 0}, {0, 0, 3, 0, 0}, {0, 0, 0, 4, 0}, {0, 0, 0, 0, 5}}},
        UnpackCase{"bits 5 and 6 not looked at", 1, 2, {0xE1, 7, 0xE0, 0x88, 2}, {{7, 0, 0, 0, 0}, {}}},
        UnpackCase{"literal five-byte entry", 1, 2, {0x31, 0x01, 0x00, 0x0C, 0x40, 0x82, 3},
                   {{0x31, 1, 0, 0x0C, 0x40}, {0, 3, 0, 0, 0}}},
        UnpackCase{"literal zero note", 1, 2, {0x00, 0x05, 0x06, 0x07, 0x08, 0x81, 9},
                   {{0, 5, 6, 7, 8}, {9, 0, 0, 0, 0}}},
        UnpackCase{"flag entry cut short", 2, 1, {0x9F, 1, 2}, {{1, 2, 0, 0, 0}}},
        UnpackCase{"literal entry cut short", 2, 1, {0x31, 0x01}, {{0x31, 1, 0, 0, 0}}},
        UnpackCase{"rows follow channels", 2, 2, {0x81, 1, 0x81, 2, 0x81, 3, 0x81, 4},
                   {{1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {4, 0, 0, 0, 0}}},
        UnpackCase{"rows 0", 0, 4, {0x81, 1, 0x81, 2}, {}},
        UnpackCase{"channels 0", 64, 0, {0x81, 1}, {}},
        UnpackCase{"trailing bytes ignored", 1, 1, {0x81, 5, 0x81, 6, 0x31, 1, 2, 3, 4}, {{5, 0, 0, 0, 0}}}));

// Two bytes a row make 256 packed bytes for 128 rows. Cells 0 to 63 hold notes 1 to 64, so the
// rows kept are the first ones and the rest are dropped without growing the vector.
TEST(Unpack, OnlyTheFirst64RowsAreKept)
{
    Bytes packed;
    for (unsigned row = 0; row < 128; ++row) {
        packed.push_back(0x81);
        packed.push_back(static_cast<uint8_t>(row + 1));
    }
    PatternRecord record;
    record.rows = 128;
    record.packed_size = static_cast<uint16_t>(packed.size());
    unpack_pattern(record, packed, 1);
    ASSERT_EQ(record.cells.size(), 64u);
    EXPECT_EQ(record.cells[0].note, 1);
    EXPECT_EQ(record.cells[63].note, 64);
}

// A record that is used again must not show its old cells: the three filled ones have to read as
// zero like the other 253 of 64 * 4.
TEST(Unpack, EmptyPackedDataGivesZeroCells)
{
    PatternRecord record;
    record.rows = 64;
    record.cells.resize(3, XmCell{1, 2, 3, 4, 5});  // left from before
    unpack_pattern(record, {}, 4);
    for (size_t k = 0; k < 64 * 4; ++k)
        EXPECT_EQ(cell_at(record, k), Fields{}) << k;
}
