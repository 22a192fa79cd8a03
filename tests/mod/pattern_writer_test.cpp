// MOD pattern cells: periods from notes, instrument nibbles, effect types
// cut to four bits; and the 64 rows of every pattern.
#include <gtest/gtest.h>

#include "mod/mod_writer.h"
#include "tests/fixtures.h"

// Checks how XM notes and cells become four-byte MOD cells, and how patterns of other lengths are
// brought to 64 rows. The note table is tested first by itself: notes 25 to 84 have periods, a
// step of 12 notes halves them, and the notes tried outside that range give 0. Single cells and
// whole patterns then go through the full conversion. The pattern tests pair numbered_rows, which
// makes the input, with numbered_cell, which works out the expected bytes through note_to_period
// and so relies on the table being right.
TEST(NoteToPeriod, TableEnds)
{
    const std::pair<uint8_t, uint16_t> cases[] = {{25, 1712}, {37, 856}, {49, 428}, {61, 214}, {73, 107},
                                                  {84, 56},   {24, 0},   {0, 0},    {23, 0},   {85, 0},
                                                  {97, 0},    {255, 0},  {26, 1616}, {36, 906}, {83, 60}};
    for (const auto& [note, period] : cases)
        EXPECT_EQ(note_to_period(note), period) << int{note};
}

// The cell lists note, instrument, volume column, effect type and parameter; written is its
// expected four-byte MOD form.
struct CellCase {
    XmCell cell;
    Bytes written;
};

void PrintTo(const CellCase& c, std::ostream* os) { *os << "note " << int{c.cell.note} << ", instrument " << int{c.cell.instrument} << ", effect " << int{c.cell.effect_type}; }

class ModCell : public testing::TestWithParam<CellCase> {};

TEST_P(ModCell, FourBytes)
{
    XmModule module;
    module.channels = 4;
    // The cell goes into row 0, channel 2, which puts it 8 bytes into the pattern.
    module.patterns = {make_pattern(64, {{}, {}, GetParam().cell})};
    const Bytes mod = convert_in_memory(build_xm(module)).mod;
    ASSERT_EQ(mod.size(), 1084u + 1024);
    EXPECT_EQ(slice(mod, 1084 + 8, 4), GetParam().written);
    Bytes rest = slice(mod, 1084, 1024);
    // Blanking the tested cell leaves a pattern that must be entirely zero, so a write spilling
    // into a neighbouring cell is caught.
    std::fill(rest.begin() + 8, rest.begin() + 12, 0);
    EXPECT_EQ(rest, Bytes(1024, 0));
}

// Instrument 0x1F is split into nibbles 1 and F. From 0x20 on the number becomes 0 and is not
// masked: 0x23 does not turn into 3. Effect types from 16 on are dropped together with their
// parameter, while note and instrument stay, as 27 with instrument 3 shows. Volume column values
// leave no trace.
INSTANTIATE_TEST_SUITE_P(
    Cells, ModCell,
    testing::Values(CellCase{{0, 0, 0, 0, 0}, {0x00, 0x00, 0x00, 0x00}},
                    CellCase{{49, 1, 0, 0x0C, 0x40}, {0x01, 0xAC, 0x1C, 0x40}},
                    CellCase{{25, 0x1F, 0, 0x05, 0x11}, {0x16, 0xB0, 0xF5, 0x11}},
                    CellCase{{25, 0x20, 0, 0x05, 0x11}, {0x06, 0xB0, 0x05, 0x11}},
                    CellCase{{25, 0x23, 0, 0x05, 0x11}, {0x06, 0xB0, 0x05, 0x11}},
                    CellCase{{0, 0x28, 0, 0, 0}, {0x00, 0x00, 0x00, 0x00}},
                    CellCase{{97, 2, 0, 0x0F, 0x06}, {0x00, 0x00, 0x2F, 0x06}},
                    CellCase{{0, 0, 0, 0x0F, 0x22}, {0x00, 0x00, 0x0F, 0x22}},
                    CellCase{{0, 0, 0, 16, 0x22}, {0x00, 0x00, 0x00, 0x00}},
                    CellCase{{0, 0, 0, 17, 0x22}, {0x00, 0x00, 0x00, 0x00}},
                    CellCase{{49, 3, 0, 27, 0x13}, {0x01, 0xAC, 0x30, 0x00}},
                    CellCase{{24, 0, 0x40, 0, 0}, {0x00, 0x00, 0x00, 0x00}},
                    CellCase{{84, 0, 0, 0, 0}, {0x00, 0x38, 0x00, 0x00}},
                    CellCase{{85, 0, 0, 0, 0}, {0x00, 0x00, 0x00, 0x00}},
                    CellCase{{37, 0xFF, 0x50, 0x1A, 0xFF}, {0x03, 0x58, 0x00, 0x00}},
                    CellCase{{0, 0, 0x3F, 0, 0}, {0x00, 0x00, 0x00, 0x00}}));

namespace {

// Channel 0 of row r holds note 25 + r % 60 with instrument r % 32.
XmPattern numbered_rows(uint16_t rows, unsigned channels)
{
    // Cells are stored row by row, so channel 0 of row r is at r * channels. The other cells stay
    // empty. There must be at least one channel.
    std::vector<XmCell> cells(size_t{rows} * channels);
    for (unsigned r = 0; r < rows; ++r)
        cells[r * channels] = {static_cast<uint8_t>(25 + r % 60), static_cast<uint8_t>(r % 32), 0, 0, 0};
    return make_pattern(rows, cells);
}

Bytes numbered_cell(unsigned r)
{
    // For r = 24, note 49 has period 0x1AC and the instrument is 0x18, giving 0x11, 0xAC, 0x80,
    // 0x00.
    const uint16_t period = note_to_period(static_cast<uint8_t>(25 + r % 60));
    const auto instrument = static_cast<uint8_t>(r % 32);
    return {static_cast<uint8_t>((instrument & 0xF0) | (period >> 8)), static_cast<uint8_t>(period & 0xFF),
            static_cast<uint8_t>((instrument << 4) & 0xF0), 0};
}

}  // namespace

TEST(ModPatterns, ShortPatternIsFilledWithEmptyRows)
{
    XmModule module;
    module.channels = 2;
    module.patterns = {numbered_rows(32, 2)};
    const Bytes mod = convert_in_memory(build_xm(module)).mod;
    ASSERT_EQ(mod.size(), 1084u + 64 * 8);  // two channels: "2CHN"
    EXPECT_EQ(slice(mod, 1084, 4), (Bytes{0x06, 0xB0, 0x00, 0x00}));
    EXPECT_EQ(slice(mod, 1084 + 31 * 8, 4), (Bytes{0x11, 0x1D, 0xF0, 0x00}));  // note 56: 285, instrument 31
    // Rows 32 to 63, at 8 bytes a row, are the filling.
    EXPECT_EQ(slice(mod, 1084 + 32 * 8, 32 * 8), Bytes(32 * 8, 0));
}

TEST(ModPatterns, RowsFrom64OnAreDropped)
{
    XmModule module;
    module.channels = 4;
    module.song_length = 2;
    module.order[1] = 1;
    // The second pattern shows that rows 64 to 99 are read past in the source and take no room in
    // the output: it must start 1024 bytes after the first.
    module.patterns = {numbered_rows(100, 4), make_pattern(64, {{61, 1, 0, 0, 0}})};
    const Bytes mod = convert_in_memory(build_xm(module)).mod;
    ASSERT_EQ(mod.size(), 1084u + 2 * 1024);
    for (unsigned r = 0; r < 64; ++r)
        EXPECT_EQ(slice(mod, 1084 + r * 16, 4), numbered_cell(r)) << "row " << r;
    EXPECT_EQ(slice(mod, 1084 + 1024, 4), (Bytes{0x00, 0xD6, 0x10, 0x00}));
}

TEST(ModPatterns, PatternCut128RowsKeepsTheFirst64)
{
    XmModule module;
    module.channels = 1;
    module.patterns = {numbered_rows(128, 1)};
    const MemoryConversion run = convert_in_memory(build_xm(module));
    ASSERT_EQ(run.mod.size(), 1084u + 64 * 4);
    // One channel makes a row 4 bytes, so row 63 is the last cell of the file.
    EXPECT_EQ(slice(run.mod, 1084 + 63 * 4, 4), numbered_cell(63));
}

TEST(ModPatterns, NoChannelsNoPatternBytes)
{
    XmModule module;
    module.channels = 0;
    module.patterns = {XmPattern{}, XmPattern{}};
    module.song_length = 2;
    module.order[1] = 1;
    module.instruments = {instrument("s", sample_bytes({4, 4}))};
    const Bytes mod = convert_in_memory(build_xm(module)).mod;
    ASSERT_EQ(mod.size(), 1080u + 2);
    // With no channels there is neither tag nor pattern data, though two patterns are in the
    // order, and the sample bytes follow the order table at 1080.
    EXPECT_EQ(slice(mod, 1080, 2), (Bytes{4, 8}));
}
