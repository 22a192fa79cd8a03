// Faithful mode, the song: effects and the volume column as MOD effects,
// effect memory resolved in play order, key-offs, the initial tempo, patterns
// shorter or longer than 64 rows, the order list and the restart position.
#include <gtest/gtest.h>

#include <cmath>

#include "convert/faithful/internal.h"
#include "tests/convert/faithful_fixtures.h"
#include "xm/xm_format.h"

namespace {

constexpr uint16_t p37 = 856, p49 = 428, p61 = 214;
constexpr uint8_t fx_k = xm::effect_key_off, fx_r = xm::effect_multi_retrig, fx_x = xm::effect_extra_fine;

// A pattern of `rows` rows on `channels` channels with the given cells at
// (row, channel).
struct Placed {
    unsigned row;
    unsigned channel;
    XmCell cell;
};
XmPattern pattern_with(uint16_t rows, unsigned channels, const std::vector<Placed>& placed)
{
    std::vector<XmCell> cells(size_t{rows} * channels);
    for (const Placed& p : placed)
        cells[p.row * channels + p.channel] = p.cell;
    return make_pattern(rows, cells);
}

XmModule song(std::vector<XmPattern> patterns, std::vector<uint8_t> order, uint16_t channels = 4)
{
    XmModule module;
    module.channels = channels;
    module.flags = 0;  // Amiga frequencies: slides count in periods, as in a MOD
    module.patterns = std::move(patterns);
    module.song_length = static_cast<uint16_t>(order.size());
    std::copy(order.begin(), order.end(), module.order.begin());
    module.instruments = {tuned_instrument("i")};
    return module;
}

}  // namespace

// One cell in, one cell out: effects and the volume column, with what is lost.
struct EffectCellCase {
    XmCell cell;
    Bytes written;
    uint64_t effects_lost = 0;
    uint64_t volume_lost = 0;
    uint64_t key_offs_lost = 0;
};

void PrintTo(const EffectCellCase& c, std::ostream* os)
{
    *os << "note " << int{c.cell.note} << " volume 0x" << std::hex << int{c.cell.volume} << " effect 0x"
        << int{c.cell.effect_type} << " parameter 0x" << int{c.cell.effect_parameter};
}

class FaithfulCell : public testing::TestWithParam<EffectCellCase> {};

TEST_P(FaithfulCell, ConvertedInPlace)
{
    const EffectCellCase& c = GetParam();
    const ConversionResult result = convert_faithful(song({pattern_with(64, 4, {{0, 0, c.cell}})}, {0}));
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), c.written);
    // Nothing else in the pattern.
    for (unsigned k = 1; k < 256; ++k)
        ASSERT_EQ(cell_of(result.mod, 4, 0, k / 4, k % 4), Bytes(4, 0)) << "cell " << k;
    EXPECT_EQ(lost(result, LossKind::effects), c.effects_lost);
    EXPECT_EQ(lost(result, LossKind::volume_column), c.volume_lost);
    EXPECT_EQ(lost(result, LossKind::key_offs), c.key_offs_lost);
}

INSTANTIATE_TEST_SUITE_P(
    Effects, FaithfulCell,
    testing::Values(
        // At speed 6 an arpeggio's nibbles swap (see FaithfulArpeggio).
        EffectCellCase{{0, 0, 0, 0x0, 0x37}, mod_bytes(0, 0, 0x0, 0x73)},
        EffectCellCase{{0, 0, 0, 0x1, 0x05}, mod_bytes(0, 0, 0x1, 0x05)},
        EffectCellCase{{0, 0, 0, 0x4, 0x48}, mod_bytes(0, 0, 0x4, 0x48)},
        EffectCellCase{{0, 0, 0, 0x9, 0x10}, mod_bytes(0, 0, 0x9, 0x10)},
        EffectCellCase{{0, 0, 0, 0xC, 0x20}, mod_bytes(0, 0, 0xC, 0x20)},
        EffectCellCase{{0, 0, 0, 0xF, 0x03}, mod_bytes(0, 0, 0xF, 0x03)},
        EffectCellCase{{0, 0, 0, 0xE, 0x93}, mod_bytes(0, 0, 0xE, 0x93)},
        EffectCellCase{{0, 0, 0, 0xE, 0xC2}, mod_bytes(0, 0, 0xE, 0xC2)},
        // E5x: XM finetune x * 16 - 128, MOD x - 8 in eighths (x >= 8).
        EffectCellCase{{0, 0, 0, 0xE, 0x58}, mod_bytes(0, 0, 0xE, 0x50)},
        EffectCellCase{{0, 0, 0, 0xE, 0x50}, mod_bytes(0, 0, 0xE, 0x58)},
        EffectCellCase{{0, 0, 0, 0xE, 0x59}, mod_bytes(0, 0, 0xE, 0x51)},
        EffectCellCase{{0, 0, 0, 0xE, 0x57}, mod_bytes(0, 0, 0xE, 0x5F)},
        // K: key off at tick x.
        EffectCellCase{{0, 0, 0, fx_k, 0x00}, mod_bytes(0, 0, 0xC, 0x00)},
        EffectCellCase{{0, 0, 0, fx_k, 0x05}, mod_bytes(0, 0, 0xE, 0xC5)},
        // R: retrigger every y ticks; the volume change x is dropped.
        EffectCellCase{{0, 0, 0, fx_r, 0x83}, mod_bytes(0, 0, 0xE, 0x93)},
        // X1y / X2y: a quarter of a fine slide, rounded.
        EffectCellCase{{0, 0, 0, fx_x, 0x18}, mod_bytes(0, 0, 0xE, 0x12)},
        EffectCellCase{{0, 0, 0, fx_x, 0x17}, mod_bytes(0, 0, 0xE, 0x12)},
        EffectCellCase{{0, 0, 0, fx_x, 0x2F}, mod_bytes(0, 0, 0xE, 0x24)},
        EffectCellCase{{0, 0, 0, fx_x, 0x11}, Bytes(4, 0), 1},
        // G and H go into the volumes of the channels playing: none here.
        EffectCellCase{{0, 0, 0, 16, 0x20}, Bytes(4, 0)}, EffectCellCase{{0, 0, 0, 17, 0x0F}, Bytes(4, 0)},
        // No MOD equivalent: dropped, never turned into another effect.
        EffectCellCase{{0, 0, 0, 21, 0x10}, Bytes(4, 0), 1}, EffectCellCase{{0, 0, 0, 25, 0x10}, Bytes(4, 0), 1},
        EffectCellCase{{0, 0, 0, 29, 0x22}, Bytes(4, 0), 1}, EffectCellCase{{0, 0, 0, 0x8, 0x80}, Bytes(4, 0), 1},
        EffectCellCase{{0, 0, 0, 0xE, 0x85}, Bytes(4, 0), 1}, EffectCellCase{{0, 0, 0, 0xE, 0xF3}, Bytes(4, 0), 1}));

INSTANTIATE_TEST_SUITE_P(
    VolumeColumn, FaithfulCell,
    testing::Values(
        EffectCellCase{{0, 0, 0x10, 0, 0}, mod_bytes(0, 0, 0xC, 0x00)},
        EffectCellCase{{0, 0, 0x30, 0, 0}, mod_bytes(0, 0, 0xC, 0x20)},
        EffectCellCase{{0, 0, 0x50, 0, 0}, mod_bytes(0, 0, 0xC, 0x40)},
        EffectCellCase{{0, 0, 0x63, 0, 0}, mod_bytes(0, 0, 0xA, 0x03)},
        EffectCellCase{{0, 0, 0x74, 0, 0}, mod_bytes(0, 0, 0xA, 0x40)},
        EffectCellCase{{0, 0, 0x82, 0, 0}, mod_bytes(0, 0, 0xE, 0xB2)},
        EffectCellCase{{0, 0, 0x95, 0, 0}, mod_bytes(0, 0, 0xE, 0xA5)},
        EffectCellCase{{0, 0, 0xF2, 0, 0}, mod_bytes(0, 0, 0x3, 0x20)},
        EffectCellCase{{0, 0, 0xB3, 0, 0}, mod_bytes(0, 0, 0x4, 0x03)},
        EffectCellCase{{0, 0, 0xA5, 0, 0}, Bytes(4, 0)},  // the speed alone is only remembered
        EffectCellCase{{0, 0, 0x5F, 0, 0}, Bytes(4, 0)},  // past 0x50: no command
        EffectCellCase{{0, 0, 0x60, 0, 0}, Bytes(4, 0)},  // a slide of nothing
        EffectCellCase{{0, 0, 0xC8, 0, 0}, Bytes(4, 0), 0, 1},
        EffectCellCase{{0, 0, 0xE3, 0, 0}, Bytes(4, 0), 0, 1},
        EffectCellCase{{49, 1, 0x30, 0, 0}, mod_bytes(p49, 1, 0xC, 0x20)},
        // A note of no instrument, or of one past the module's, plays
        // nothing: only its volume is written.
        EffectCellCase{{49, 0, 0x30, 0, 0}, mod_bytes(0, 0, 0xC, 0x20)},
        EffectCellCase{{49, 2, 0x30, 0, 0}, mod_bytes(0, 0, 0xC, 0x20)},
        EffectCellCase{{49, 255, 0x30, 0, 0}, mod_bytes(0, 0, 0xC, 0x20)},
        // A note's volume beside an effect: a copy of the sample (slot 2)
        // with that volume as its default sets it; the sample's own default
        // needs no copy.
        EffectCellCase{{49, 1, 0x30, 0x1, 0x05}, mod_bytes(p49, 2, 0x1, 0x05)},
        EffectCellCase{{49, 1, 0x50, 0x1, 0x05}, mod_bytes(p49, 1, 0x1, 0x05)},
        // Without a note, the effect keeps the slot where it is a sample
        // offset, a pitch slide or an arpeggio (whose loss changes the notes)...
        EffectCellCase{{0, 0, 0x30, 0x9, 0x10}, mod_bytes(0, 0, 0x9, 0x10), 0, 1},
        EffectCellCase{{0, 0, 0x30, 0x2, 0x04}, mod_bytes(0, 0, 0x2, 0x04), 0, 1},
        EffectCellCase{{0, 0, 0x88, 0xA, 0x04}, mod_bytes(0, 0, 0xA, 0x04), 0, 1},
        EffectCellCase{{0, 0, 0x30, 0x0, 0x47}, mod_bytes(0, 0, 0x0, 0x74), 0, 1},
        // ...and a set volume wins over a vibrato, a tremolo and a volume
        // slide; any change of the volume over a vibrato. Over a slide it
        // holds the row's mean, the volume slid on ticks 1 to 5: 32 .. 12
        // down by 4 is 22 on the mean, up by 2 is 37, and down from 2 is 0.
        EffectCellCase{{0, 0, 0x30, 0x4, 0x48}, mod_bytes(0, 0, 0xC, 0x20), 1},
        EffectCellCase{{0, 0, 0x30, 0x7, 0x48}, mod_bytes(0, 0, 0xC, 0x20), 1},
        EffectCellCase{{0, 0, 0x30, 0xA, 0x04}, mod_bytes(0, 0, 0xC, 22), 1},
        EffectCellCase{{0, 0, 0x30, 0x6, 0x04}, mod_bytes(0, 0, 0xC, 22), 1},
        EffectCellCase{{0, 0, 0x30, 0xA, 0x20}, mod_bytes(0, 0, 0xC, 37), 1},
        EffectCellCase{{0, 0, 0x12, 0xA, 0x04}, mod_bytes(0, 0, 0xC, 0), 1},
        EffectCellCase{{0, 0, 0x81, 0x4, 0x48}, mod_bytes(0, 0, 0xE, 0xB1), 1},
        EffectCellCase{{0, 0, 0x62, 0x4, 0x48}, mod_bytes(0, 0, 0xA, 0x02), 1}));

INSTANTIATE_TEST_SUITE_P(
    KeyOff, FaithfulCell,
    testing::Values(EffectCellCase{{97, 0, 0, 0, 0}, mod_bytes(0, 0, 0xC, 0x00)},
                    EffectCellCase{{97, 0, 0, 0xA, 0x04}, mod_bytes(0, 0, 0xA, 0x04), 0, 0, 1}));

// A key-off writes C00 even where its channel has played nothing yet, as the
// pattern may be played again later, when it has: except on the song's first
// row, where the initial tempo needs the slot and nothing has played.
TEST(FaithfulKeyOff, OnTheFirstRowItLeavesItsSlotToTheTempo)
{
    XmModule module = song({pattern_with(64, 2, {{0, 0, {97, 0, 0, 0, 0}}, {0, 1, {97, 0, 0, 0, 0}}, {5, 0, {97, 0, 0, 0, 0}}}),
                            pattern_with(64, 2, {{0, 0, {97, 0, 0, 0, 0}}})},
                           {0, 1}, 2);
    module.tempo = 3;
    module.bpm = 150;
    const ConversionResult result = convert_faithful(module);
    EXPECT_EQ(cell_of(result.mod, 2, 0, 0, 0), mod_bytes(0, 0, 0xF, 3));
    EXPECT_EQ(cell_of(result.mod, 2, 0, 0, 1), mod_bytes(0, 0, 0xF, 150));
    EXPECT_EQ(cell_of(result.mod, 2, 0, 5, 0), mod_bytes(0, 0, 0xC, 0)) << "a later row keeps its C00";
    EXPECT_EQ(cell_of(result.mod, 2, 1, 0, 0), mod_bytes(0, 0, 0xC, 0));
    EXPECT_EQ(lost(result, LossKind::tempo), 0u);
    EXPECT_EQ(lost(result, LossKind::effects), 0u);
}

namespace {

// Slots holding copies of the first slot's sample, each with its volume as
// the default: (slot, volume).
void expect_copies_of_the_first(const Bytes& mod, std::initializer_list<std::pair<unsigned, unsigned>> copies)
{
    for (const auto& [slot, volume] : copies) {
        ModRecord copy = record_of(mod, 1);
        copy.volume = volume;
        EXPECT_EQ(record_of(mod, slot), copy) << "slot " << slot;
        EXPECT_EQ(frames_of(mod, 4, slot), frames_of(mod, 4, 1)) << "slot " << slot;
    }
}

}  // namespace

// The copies of a sample for the volumes its notes set beside an effect:
// they take only the slots the samples leave free, the most needed first;
// notes after them that keep the volume write no number.
TEST(FaithfulVolumeCopies, MostNeededFirstInTheFreeSlots)
{
    XmModule module = song({pattern_with(64, 4,
                                         {{0, 0, {49, 1, 0x20, 0x9, 0x02}},
                                          {1, 0, {49, 1, 0x30, 0x9, 0x02}},
                                          {2, 0, {51, 0, 0x30, 0x9, 0x02}},
                                          {3, 0, {53, 0, 0, 0, 0}},
                                          {4, 0, {53, 1, 0, 0, 0}}})},
                           {0});
    const ConversionResult result = convert_faithful(module);
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    expect_copies_of_the_first(result.mod, {{2, 32}, {3, 16}});  // volume 32 is set twice
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(p49, 3, 0x9, 0x02));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 1, 0), mod_bytes(p49, 2, 0x9, 0x02));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 2, 0), mod_bytes(381, 2, 0x9, 0x02)) << "a number, though the XM gives none";
    EXPECT_EQ(cell_of(result.mod, 4, 0, 3, 0), mod_bytes(339, 0)) << "the volume stays: no number";
    EXPECT_EQ(cell_of(result.mod, 4, 0, 4, 0), mod_bytes(339, 1)) << "the XM's number resets it";
    EXPECT_EQ(lost(result, LossKind::volume_column), 0u);
}

// A row without a note sets the volume of the note playing the same way: a
// number without a note sets its sample's default volume and keeps the note
// playing, so a copy of the playing sample leaves the slot to the effect.
// Where the slot is free, the volume is a C as before; a channel that plays
// nothing yet has no sample to copy.
TEST(FaithfulVolumeCopies, ARowWithoutANoteSetsItsVolumeByTheCopysNumber)
{
    XmModule module = song({pattern_with(64, 4,
                                         {{0, 0, {49, 1, 0, 0, 0}},
                                          {1, 0, {0, 0, 0x30, 0x0, 0x47}},
                                          {2, 0, {0, 0, 0x20, 0x9, 0x02}},
                                          {3, 0, {0, 0, 0x30, 0x0, 0x47}},
                                          {4, 0, {0, 0, 0x40, 0, 0}},
                                          {5, 0, {51, 0, 0, 0, 0}},
                                          {1, 1, {0, 0, 0x30, 0x0, 0x47}}})},
                           {0});
    const ConversionResult result = convert_faithful(module);
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    expect_copies_of_the_first(result.mod, {{2, 32}, {3, 16}});  // volume 32 is set twice
    EXPECT_EQ(cell_of(result.mod, 4, 0, 1, 0), mod_bytes(0, 2, 0x0, 0x74));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 2, 0), mod_bytes(0, 3, 0x9, 0x02));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 3, 0), mod_bytes(0, 2, 0x0, 0x74));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 4, 0), mod_bytes(0, 0, 0xC, 0x30)) << "a free slot takes a C";
    EXPECT_EQ(cell_of(result.mod, 4, 0, 5, 0), mod_bytes(381, 0)) << "the same frames: no number";
    EXPECT_EQ(cell_of(result.mod, 4, 0, 1, 1), mod_bytes(0, 0, 0x0, 0x74)) << "nothing playing";
    EXPECT_EQ(lost(result, LossKind::volume_column), 1u);
}

TEST(FaithfulVolumeCopies, NoFreeSlotKeepsTheEffectAndCountsTheVolume)
{
    XmModule module;
    module.channels = 4;
    module.flags = 0;
    std::vector<Placed> placed;
    for (unsigned k = 0; k < 31; ++k) {
        module.instruments.push_back(tuned_instrument(std::to_string(k)));
        placed.push_back({k, 1, {49, static_cast<uint8_t>(k + 1), 0, 0, 0}});
    }
    placed.push_back({40, 0, {49, 1, 0x30, 0x9, 0x02}});
    module.patterns = {pattern_with(64, 4, placed)};
    const ConversionResult result = convert_faithful(module);
    EXPECT_EQ(cell_of(result.mod, 4, 0, 40, 0), mod_bytes(p49, 1, 0x9, 0x02));
    EXPECT_EQ(lost(result, LossKind::volume_column), 1u);
}

// A speed or tempo beside a volume column moves to a free slot of the row:
// it is the song's, not the channel's. With no free slot it stays.
TEST(FaithfulVolumeColumn, SpeedMovesToAFreeSlotOfTheRow)
{
    const ConversionResult result = convert_faithful(song(
        {pattern_with(64, 2,
                      {{0, 0, {0, 0, 0x30, 0xF, 0x03}}, {0, 1, {0, 0, 0, 0xA, 0x01}}, {1, 1, {0, 0, 0x30, 0xF, 0x90}}})},
        {0}, 2));
    EXPECT_EQ(cell_of(result.mod, 2, 0, 0, 0), mod_bytes(0, 0, 0xF, 0x03)) << "row 0 has no free slot";
    EXPECT_EQ(cell_of(result.mod, 2, 0, 0, 1), mod_bytes(0, 0, 0xA, 0x01));
    EXPECT_EQ(lost(result, LossKind::volume_column), 1u);
    EXPECT_EQ(cell_of(result.mod, 2, 0, 1, 0), mod_bytes(0, 0, 0xF, 0x90));
    EXPECT_EQ(cell_of(result.mod, 2, 0, 1, 1), mod_bytes(0, 0, 0xC, 0x20));
}

// FastTracker 2 plays an arpeggio base, y, x where the speed is a multiple
// of 3 and a MOD player base, x, y: the nibbles swap at such speeds, the
// row's own speed included.
TEST(FaithfulArpeggio, NibblesSwapWhereTheSpeedIsAMultipleOfThree)
{
    struct Case {
        uint8_t tempo;
        uint8_t row_speed;  // 0: none on the row
        uint8_t written;
    };
    const Case cases[] = {{6, 0, 0x73}, {3, 0, 0x73}, {4, 0, 0x37}, {5, 0, 0x37}, {7, 0, 0x37},
                          {12, 0, 0x73}, {6, 4, 0x37}, {4, 9, 0x73}};
    for (const Case& c : cases) {
        std::vector<Placed> placed = {{0, 0, {0, 0, 0, 0x0, 0x37}}};
        if (c.row_speed != 0)
            placed.push_back({0, 1, {0, 0, 0, 0xF, c.row_speed}});
        XmModule module = song({pattern_with(64, 4, placed)}, {0});
        module.tempo = c.tempo;
        const ConversionResult result = convert_faithful(module);
        EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(0, 0, 0x0, c.written))
            << "speed " << int{c.tempo} << ", row's speed " << int{c.row_speed};
    }
}

// Effect parameters 00 that repeat the channel's last value, row after row
// on channel 0; and a second channel that remembers on its own.
struct MemoryCase {
    const char* name;
    std::vector<XmCell> rows;
    std::vector<Bytes> written;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class FaithfulMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(FaithfulMemory, ResolvedInPlayOrder)
{
    const MemoryCase& c = GetParam();
    std::vector<Placed> placed;
    for (unsigned r = 0; r < c.rows.size(); ++r) {
        placed.push_back({r, 0, c.rows[r]});
        // Channel 1 repeats with 00 only: it has nothing remembered.
        if (c.rows[r].effect_type != 0 || c.rows[r].effect_parameter != 0)
            placed.push_back({r, 1, {0, 0, 0, c.rows[r].effect_type, 0x00}});
    }
    const ConversionResult result = convert_faithful(song({pattern_with(64, 4, placed)}, {0}));
    ASSERT_EQ(c.rows.size(), c.written.size());
    for (unsigned r = 0; r < c.rows.size(); ++r)
        EXPECT_EQ(cell_of(result.mod, 4, 0, r, 0), c.written[r]) << "row " << r;
}

namespace {
Bytes fx(uint8_t effect, uint8_t parameter) { return mod_bytes(0, 0, effect, parameter); }
XmCell xm_fx(uint8_t effect, uint8_t parameter) { return {0, 0, 0, effect, parameter}; }
XmCell xm_vol(uint8_t volume) { return {0, 0, volume, 0, 0}; }
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, FaithfulMemory,
    testing::Values(
        MemoryCase{"porta up and down remember apart",
                   {xm_fx(1, 0x05), xm_fx(2, 0x03), xm_fx(1, 0), xm_fx(2, 0)},
                   {fx(1, 0x05), fx(2, 0x03), fx(1, 0x05), fx(2, 0x03)}},
        MemoryCase{"tone porta, also from the volume column",
                   {xm_fx(3, 0x10), xm_fx(3, 0), xm_vol(0xF0)},
                   {fx(3, 0x10), fx(3, 0x10), fx(3, 0x10)}},
        MemoryCase{"volume slide shared by 5 and 6",
                   {xm_fx(0xA, 0x04), xm_fx(5, 0), xm_fx(6, 0), xm_fx(6, 0x20), xm_fx(0xA, 0)},
                   {fx(0xA, 0x04), fx(5, 0x04), fx(6, 0x04), fx(6, 0x20), fx(0xA, 0x20)}},
        MemoryCase{"vibrato per nibble",
                   {xm_fx(4, 0x48), xm_fx(4, 0x02), xm_fx(4, 0x30), xm_fx(4, 0)},
                   {fx(4, 0x48), fx(4, 0x42), fx(4, 0x32), fx(4, 0x32)}},
        MemoryCase{"vibrato from the volume column",
                   {xm_fx(4, 0x48), xm_vol(0xB0), xm_vol(0xA3), xm_vol(0xB5)},
                   {fx(4, 0x48), fx(4, 0x48), Bytes(4, 0), fx(4, 0x35)}},
        MemoryCase{"tremolo per nibble", {xm_fx(7, 0x56), xm_fx(7, 0), xm_fx(7, 0x03)},
                   {fx(7, 0x56), fx(7, 0x56), fx(7, 0x53)}},
        MemoryCase{"sample offset", {xm_fx(9, 0x10), xm_fx(9, 0)}, {fx(9, 0x10), fx(9, 0x10)}},
        MemoryCase{"fine slides",
                   {xm_fx(0xE, 0x13), xm_fx(0xE, 0x24), xm_fx(0xE, 0x10), xm_fx(0xE, 0x20)},
                   {fx(0xE, 0x13), fx(0xE, 0x24), fx(0xE, 0x13), fx(0xE, 0x24)}},
        MemoryCase{"fine volume slides",
                   {xm_fx(0xE, 0xA2), xm_fx(0xE, 0xB5), xm_fx(0xE, 0xA0), xm_fx(0xE, 0xB0)},
                   {fx(0xE, 0xA2), fx(0xE, 0xB5), fx(0xE, 0xA2), fx(0xE, 0xB5)}},
        MemoryCase{"retrigger", {xm_fx(fx_r, 0x83), xm_fx(fx_r, 0)}, {fx(0xE, 0x93), fx(0xE, 0x93)}},
        MemoryCase{"extra fine slides",
                   {xm_fx(fx_x, 0x18), xm_fx(fx_x, 0x2C), xm_fx(fx_x, 0x10), xm_fx(fx_x, 0x20)},
                   {fx(0xE, 0x12), fx(0xE, 0x23), fx(0xE, 0x12), fx(0xE, 0x23)}}));

TEST(FaithfulMemory, AChannelWithNothingRememberedWritesZero)
{
    const ConversionResult result = convert_faithful(
        song({pattern_with(64, 4, {{0, 0, xm_fx(0xA, 0x05)}, {1, 1, xm_fx(0xA, 0)}, {2, 1, xm_fx(1, 0)}})}, {0}));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 1, 1), fx(0xA, 0));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 2, 1), fx(1, 0));
}

TEST(FaithfulMemory, FollowsPlayOrderAcrossPatterns)
{
    // Order 1, 0: XM pattern 1 plays first and sets A05; pattern 0's A00
    // repeats it. MOD pattern 0 is XM pattern 1.
    const ConversionResult result = convert_faithful(song(
        {pattern_with(64, 4, {{0, 0, xm_fx(0xA, 0)}}), pattern_with(64, 4, {{5, 0, xm_fx(0xA, 0x05)}})}, {1, 0}));
    EXPECT_EQ(order_of(result.mod), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 5, 0), fx(0xA, 0x05));
    EXPECT_EQ(cell_of(result.mod, 4, 1, 0, 0), fx(0xA, 0x05));
}

// Instruments followed per channel in play order.
TEST(FaithfulInstruments, NoteWithoutInstrumentPlaysTheChannelsLast)
{
    XmModule module = song({pattern_with(64, 4, {{0, 0, {49, 2, 0, 0, 0}}, {1, 0, {49, 0, 0, 0, 0}}, {2, 1, {49, 1, 0, 0, 0}}}),
                            pattern_with(64, 4, {{0, 0, {37, 0, 0, 0, 0}}, {0, 1, {49, 0, 0, 0, 0}}})},
                           {0, 1});
    module.instruments = {tuned_instrument("rel0"), tuned_instrument("rel12", 12)};
    const ConversionResult result = convert_faithful(module);
    // Instrument 2 plays first: slot 1; instrument 1 slot 2.
    EXPECT_EQ(name_of(result.mod, 1), "rel12");
    EXPECT_EQ(name_of(result.mod, 2), "rel0");
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(p61, 1));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 1, 0).at(1), p61 & 0xFF);
    EXPECT_EQ(cell_of(result.mod, 4, 0, 2, 1), mod_bytes(p49, 2));
    // The next pattern: channel 0 still plays instrument 2 at +12, channel 1 instrument 1.
    EXPECT_EQ(be16(cell_of(result.mod, 4, 1, 0, 0), 0) & 0x0FFF, 428u);
    EXPECT_EQ(be16(cell_of(result.mod, 4, 1, 0, 1), 0) & 0x0FFF, p49);
}

TEST(FaithfulInstruments, RowsAfterABreakDoNotChangeTheChannel)
{
    // Pattern 0 breaks at row 1; its row 2 (instrument 2) never plays, so
    // pattern 1's note without an instrument plays instrument 1, untransposed.
    XmModule module = song({pattern_with(64, 4, {{0, 0, {49, 1, 0, 0, 0}}, {1, 1, xm_fx(0xD, 0)}, {2, 0, {49, 2, 0, 0x9, 0x20}}}),
                            pattern_with(64, 4, {{0, 0, {49, 0, 0, 0x9, 0}}})},
                           {0, 1});
    module.instruments = {tuned_instrument("rel0"), tuned_instrument("rel12", 12)};
    const ConversionResult result = convert_faithful(module);
    EXPECT_EQ(be16(cell_of(result.mod, 4, 1, 0, 0), 0) & 0x0FFF, p49);
    // 900 repeats nothing played: no offset was given before.
    EXPECT_EQ(cell_of(result.mod, 4, 1, 0, 0).at(3), 0u);
}

// The initial tempo and BPM as F commands on the first row played.
TEST(FaithfulTempo, SpeedAndBpmOnTheFirstRowPlayed)
{
    XmModule module = song({pattern_with(64, 4, {}), pattern_with(64, 4, {{0, 0, xm_fx(0xA, 0x01)}})}, {1, 0});
    module.tempo = 3;
    module.bpm = 150;
    const ConversionResult result = convert_faithful(module);
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), fx(0xA, 0x01));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 1), fx(0xF, 3));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 2), fx(0xF, 150));
    EXPECT_EQ(cell_of(result.mod, 4, 1, 0, 0), Bytes(4, 0));
    EXPECT_EQ(lost(result, LossKind::tempo), 0u);
}

TEST(FaithfulTempo, DefaultsWriteNothingAndARowsOwnSpeedWins)
{
    XmModule plain = song({pattern_with(64, 4, {})}, {0});
    EXPECT_EQ(cell_of(convert_faithful(plain).mod, 4, 0, 0, 0), Bytes(4, 0));

    XmModule own = song({pattern_with(64, 4, {{0, 2, xm_fx(0xF, 0x08)}})}, {0});
    own.tempo = 3;
    own.bpm = 140;
    const Bytes mod = convert_faithful(own).mod;
    EXPECT_EQ(cell_of(mod, 4, 0, 0, 0), fx(0xF, 140));
    EXPECT_EQ(cell_of(mod, 4, 0, 0, 1), Bytes(4, 0));
    EXPECT_EQ(cell_of(mod, 4, 0, 0, 2), fx(0xF, 0x08));
}

TEST(FaithfulTempo, FirstPatternPlayedAgainGetsACopy)
{
    XmModule module = song({pattern_with(64, 4, {{3, 0, {49, 1, 0, 0, 0}}}), pattern_with(64, 4, {})}, {0, 1, 0});
    module.tempo = 4;
    const ConversionResult result = convert_faithful(module);
    EXPECT_EQ(order_of(result.mod), (std::vector<unsigned>{0, 1, 2}));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), fx(0xF, 4));
    EXPECT_EQ(cell_of(result.mod, 4, 2, 0, 0), Bytes(4, 0));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 3, 0), mod_bytes(p49, 1));
    EXPECT_EQ(cell_of(result.mod, 4, 2, 3, 0), mod_bytes(p49, 1));
}

// With no free slot on the first row, the initial tempo takes the place of
// the least important effect (a tempo one row late changes the whole song);
// never of a jump, a break or a speed.
TEST(FaithfulTempo, NoFreeSlotDisplacesTheLeastImportantEffect)
{
    XmModule module = song({pattern_with(64, 3, {{0, 0, xm_fx(0xA, 0x01)}, {0, 1, xm_fx(0x4, 0x48)}, {0, 2, xm_fx(0x9, 0x10)}})},
                           {0}, 3);
    module.tempo = 3;
    const ConversionResult result = convert_faithful(module);
    EXPECT_EQ(cell_of(result.mod, 3, 0, 0, 0), fx(0xA, 0x01));
    EXPECT_EQ(cell_of(result.mod, 3, 0, 0, 1), fx(0xF, 0x03)) << "the vibrato gives way";
    EXPECT_EQ(cell_of(result.mod, 3, 0, 0, 2), fx(0x9, 0x10));
    EXPECT_EQ(lost(result, LossKind::effects), 1u);
    EXPECT_EQ(lost(result, LossKind::tempo), 0u);

    XmModule breaking = song({pattern_with(64, 1, {{0, 0, xm_fx(0xD, 0x00)}}), pattern_with(64, 1, {})}, {0, 1}, 1);
    breaking.tempo = 3;
    const ConversionResult kept = convert_faithful(breaking);
    EXPECT_EQ(cell_of(kept.mod, 1, 0, 0, 0), fx(0xD, 0x00));
    EXPECT_EQ(lost(kept, LossKind::tempo), 1u);
}

// Pattern lengths, the order and the jumps.
TEST(FaithfulPatterns, ShortPatternBreaksOnItsLastRow)
{
    const ConversionResult result = convert_faithful(
        song({pattern_with(32, 4, {{31, 0, xm_fx(0xA, 0x01)}}), pattern_with(16, 4, {})}, {0, 1}));
    EXPECT_EQ(order_of(result.mod), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 31, 0), fx(0xA, 0x01));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 31, 1), fx(0xD, 0));
    EXPECT_EQ(cell_of(result.mod, 4, 1, 15, 0), fx(0xD, 0));
    EXPECT_EQ(cell_of(result.mod, 4, 1, 16, 0), Bytes(4, 0));
}

TEST(FaithfulPatterns, LongPatternIsSplitAndJumpsRenumbered)
{
    // Pattern 0: 64 rows, breaking at row 5 to row 70 of the next position.
    // Pattern 1: 100 rows, jumping back to position 0 at its row 99.
    const ConversionResult result = convert_faithful(song(
        {pattern_with(64, 4, {{5, 0, xm_fx(0xD, 0x70)}}),
         pattern_with(100, 4,
                      {{0, 0, {49, 1, 0, 0, 0}}, {63, 0, {50, 1, 0, 0, 0}}, {64, 0, {51, 1, 0, 0, 0}},
                       {70, 0, {61, 1, 0, 0, 0}}, {99, 3, xm_fx(0xB, 0)}})},
        {0, 1}));
    EXPECT_EQ(order_of(result.mod), (std::vector<unsigned>{0, 2, 1}))
        << "chunks in order of first play: 0, then row 70 (chunk 1), then chunk 0";
    // Row 70 is row 6 of the second 64-row part, at MOD position 2.
    const Bytes b = cell_of(result.mod, 4, 0, 5, 0);
    const Bytes d = cell_of(result.mod, 4, 0, 5, 1);
    EXPECT_EQ(b, fx(0xB, 2));
    EXPECT_EQ(d, fx(0xD, 0x06));
    // MOD pattern 1 is XM rows 64..99, ending in B00.
    EXPECT_EQ(be16(cell_of(result.mod, 4, 1, 0, 0), 0) & 0x0FFF, 381u);
    EXPECT_EQ(be16(cell_of(result.mod, 4, 1, 6, 0), 0) & 0x0FFF, 214u);
    EXPECT_EQ(cell_of(result.mod, 4, 1, 35, 3), fx(0xB, 0));
    EXPECT_EQ(cell_of(result.mod, 4, 1, 36, 3), Bytes(4, 0));
    // MOD pattern 2 is XM rows 0..63, running on into pattern 1.
    EXPECT_EQ(be16(cell_of(result.mod, 4, 2, 0, 0), 0) & 0x0FFF, 428u);
    EXPECT_EQ(be16(cell_of(result.mod, 4, 2, 63, 0), 0) & 0x0FFF, 404u);
}

TEST(FaithfulPatterns, SplitPatternsInOrderAndJumpTargets)
{
    // Pattern 0: 100 rows played straight; pattern 1 jumps to position 0.
    const ConversionResult result = convert_faithful(song(
        {pattern_with(100, 4, {{10, 0, {49, 1, 0, 0, 0}}}), pattern_with(64, 4, {{20, 0, xm_fx(0xB, 0x01)}})},
        {1, 0, 1}));
    // Positions: 1 -> MOD 0; 0 -> MOD 1, 2; 1 -> MOD 3 (the same pattern 0).
    // Pattern 1's B01 names XM position 1, MOD position 1.
    EXPECT_EQ(order_of(result.mod), (std::vector<unsigned>{0, 1, 2, 0}));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 20, 0), fx(0xB, 0x01));
    EXPECT_EQ(cell_of(result.mod, 4, 2, 35, 0), fx(0xD, 0));
    EXPECT_EQ(cell_of(result.mod, 4, 1, 10, 0), mod_bytes(p49, 1));
}

// Players read up to 128 patterns; a four-channel file of more than 64 is
// tagged "M!K!", as "M.K." means 64 at most.
TEST(FaithfulPatterns, UpTo128PatternsTaggedForFourChannels)
{
    struct Case {
        unsigned patterns;
        uint16_t channels;
        const char* tag;
    };
    for (const Case& c : {Case{64, 4, "M.K."}, Case{65, 4, "M!K!"}, Case{128, 4, "M!K!"}, Case{100, 8, "8CHN"}}) {
        std::vector<XmPattern> patterns;
        std::vector<uint8_t> order;
        for (unsigned p = 0; p < c.patterns; ++p) {
            patterns.push_back(pattern_with(64, c.channels, {{0, 0, {49, 1, 0, 0, 0}}}));
            order.push_back(static_cast<uint8_t>(p));
        }
        const ConversionResult result = convert_faithful(song(patterns, order, c.channels));
        ASSERT_EQ(result.outcome, ReadOutcome::read);
        EXPECT_EQ(std::string(result.mod.begin() + 1080, result.mod.begin() + 1084), c.tag) << c.patterns;
        EXPECT_EQ(order_of(result.mod).size(), c.patterns);
        EXPECT_EQ(result.mod.size(), 1084u + size_t{c.patterns} * 64 * 4 * c.channels + 16) << c.patterns;
        EXPECT_EQ(lost(result, LossKind::patterns_dropped), 0u);
        EXPECT_EQ(lost(result, LossKind::positions_dropped), 0u);
    }
}

// A pattern played again with other channels (another instrument, other
// memory) gets a copy of its own, converted with them; played again with
// the same channels, or where its copy comes out the same, it is shared.
TEST(FaithfulPatterns, ReplayedWithOtherChannelsGetsACopy)
{
    struct Case {
        const char* name;
        std::vector<Placed> replayed;  // pattern 1, played at positions 1 and 3
        std::vector<unsigned> order;
    };
    const Case cases[] = {
        {"a note without a number", {{0, 0, {49, 0, 0, 0, 0}}}, {0, 1, 2, 3}},
        {"a slide that repeats its memory", {{0, 0, xm_fx(0xA, 0x00)}}, {0, 1, 2, 3}},
        {"notes with numbers", {{0, 0, {49, 1, 0, 0, 0}}}, {0, 1, 2, 1}},
        {"empty", {}, {0, 1, 2, 1}},
    };
    for (const Case& c : cases) {
        XmModule module = song({pattern_with(64, 4, {{0, 0, {49, 1, 0, 0xA, 0x01}}}), pattern_with(64, 4, c.replayed),
                                pattern_with(64, 4, {{0, 0, {49, 2, 0, 0xA, 0x02}}})},
                               {0, 1, 2, 1});
        module.instruments = {tuned_instrument("one"), tuned_instrument("two", 12)};
        const ConversionResult result = convert_faithful(module);
        EXPECT_EQ(order_of(result.mod), c.order) << c.name;
    }
    XmModule module = song({pattern_with(64, 4, {{0, 0, {49, 1, 0, 0xA, 0x01}}}),
                            pattern_with(64, 4, {{0, 0, {49, 0, 0, 0xA, 0x00}}}),
                            pattern_with(64, 4, {{0, 0, {49, 2, 0, 0xA, 0x02}}})},
                           {0, 1, 2, 1});
    module.instruments = {tuned_instrument("one"), tuned_instrument("two", 12)};
    const ConversionResult result = convert_faithful(module);
    EXPECT_EQ(cell_of(result.mod, 4, 1, 0, 0), mod_bytes(p49, 0, 0xA, 0x01));
    EXPECT_EQ(cell_of(result.mod, 4, 3, 0, 0), mod_bytes(p61, 0, 0xA, 0x02)) << "instrument 2, an octave up";
}

TEST(FaithfulPatterns, OnlyPlayedPatternsInOrderOfFirstPlay)
{
    // Three XM patterns, the order names 2 and 0: pattern 1 is not written.
    const ConversionResult result = convert_faithful(
        song({pattern_with(64, 4, {{0, 0, {37, 1, 0, 0, 0}}}), pattern_with(64, 4, {{0, 0, {49, 1, 0, 0, 0}}}),
              pattern_with(64, 4, {{0, 0, {61, 1, 0, 0, 0}}})},
             {2, 0}));
    EXPECT_EQ(order_of(result.mod), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(result.mod.size(), 1084u + 2 * 1024 + 16);
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(p61, 1));
    EXPECT_EQ(cell_of(result.mod, 4, 1, 0, 0), mod_bytes(p37, 1));
}

// The restart position, renumbered like the order, or 127.
struct RestartCase {
    uint16_t restart;
    uint8_t written;
    uint64_t lost;
};

class FaithfulRestart : public testing::TestWithParam<RestartCase> {};

TEST_P(FaithfulRestart, Renumbered)
{
    // Positions: pattern 0 (100 rows: MOD positions 0 and 1), pattern 1 (2).
    XmModule module = song({pattern_with(100, 4, {}), pattern_with(64, 4, {})}, {0, 1});
    module.restart = GetParam().restart;
    const ConversionResult result = convert_faithful(module);
    EXPECT_EQ(result.mod[951], GetParam().written);
    EXPECT_EQ(lost(result, LossKind::restart), GetParam().lost);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaithfulRestart,
                         testing::Values(RestartCase{0, 0, 0}, RestartCase{1, 2, 0}, RestartCase{2, 127, 1},
                                         RestartCase{200, 127, 1}));

// A four-channel MOD that sets no tempo of 32 or more reads as an old
// NoiseTracker module, whose breaks all go to row 0: where it breaks to a
// row, F7D (the 125 BPM every player starts at) on its first row marks it.
TEST(FaithfulPatterns, BreakToARowMarksAFourChannelFileWithATempo)
{
    struct Case {
        const char* name;
        uint16_t channels;
        uint8_t bpm;
        uint8_t break_row;
        uint8_t first_effect;  // on the note of row 0, channel 0 (A0x: a volume slide)
        Bytes first;           // row 0, channel 0: the note, with the tempo in its free slot
        Bytes second;          // row 0, channel 1
    };
    const Bytes empty(4, 0);
    const Case cases[] = {
        {"break to row 32", 4, 125, 0x32, 0, mod_bytes(p49, 1, 0xF, 125), empty},
        {"break to row 0", 4, 125, 0x00, 0, mod_bytes(p49, 1), empty},
        {"a BPM already", 4, 140, 0x32, 0, mod_bytes(p49, 1, 0xF, 140), empty},
        {"eight channels", 8, 125, 0x32, 0, mod_bytes(p49, 1), empty},
        {"the note's slot taken: the next, empty cell", 4, 125, 0x32, 0x01, mod_bytes(p49, 1, 0xA, 0x01),
         fx(0xF, 125)},
    };
    for (const Case& c : cases) {
        XmModule module = song({pattern_with(64, c.channels,
                                             {{0, 0, {49, 1, 0, static_cast<uint8_t>(c.first_effect != 0 ? 0xA : 0),
                                                      c.first_effect}},
                                              {4, 2, xm_fx(0xD, c.break_row)}}),
                                pattern_with(64, c.channels, {})},
                               {0, 1}, c.channels);
        module.bpm = c.bpm;
        const ConversionResult result = convert_faithful(module);
        EXPECT_EQ(cell_of(result.mod, c.channels, 0, 0, 0), c.first) << c.name;
        EXPECT_EQ(cell_of(result.mod, c.channels, 0, 0, 1), c.second) << c.name;
        EXPECT_EQ(cell_of(result.mod, c.channels, 0, 0, 2), empty) << c.name;
        EXPECT_EQ(cell_of(result.mod, c.channels, 0, 4, 2), fx(0xD, c.break_row)) << c.name;
    }
}

// A wider module keeps its first 32 channels, each MOD row 32 cells; the
// rows past a short pattern's end are empty.
TEST(FaithfulPatterns, AWideModuleKeepsItsFirst32ChannelsAndAShortPatternEndsInEmptyRows)
{
    const XmCell note{49, 1, 0, 0, 0};
    const ConversionResult result =
        convert_faithful(song({pattern_with(40, 40, {{0, 0, note}, {39, 31, note}, {39, 35, note}}),
                               pattern_with(64, 40, {{0, 31, note}, {63, 32, note}})},
                              {0, 1}, 40));
    ASSERT_EQ(result.mod.size(), mod_patterns_tagged + 2 * 64 * 32 * 4 + 16);  // two patterns, one sample
    EXPECT_EQ(cell_of(result.mod, 32, 0, 0, 0), mod_bytes(p49, 1));
    EXPECT_EQ(cell_of(result.mod, 32, 0, 39, 31), mod_bytes(p49, 1));
    EXPECT_EQ(cell_of(result.mod, 32, 0, 39, 0), fx(0xD, 0)) << "the short pattern breaks on its last row";
    const Bytes rows_after = slice(result.mod, mod_patterns_tagged + 40 * 32 * 4, 24 * 32 * 4);
    EXPECT_EQ(rows_after, Bytes(rows_after.size(), 0));
    EXPECT_EQ(cell_of(result.mod, 32, 1, 0, 31), mod_bytes(p49, 1));
    EXPECT_EQ(cell_of(result.mod, 32, 1, 63, 31), Bytes(4, 0)) << "channel 32 of the XM is not carried";
    EXPECT_EQ(lost(result, LossKind::channels_dropped), 8u);
}

// A MOD player loops (E6x) within one pattern: a loop across a 64-row split
// would replay the wrong rows, so it is dropped and counted; one within a
// split part is kept.
TEST(FaithfulPatterns, PatternLoopsAcrossASplitAreDroppedAndCounted)
{
    const ConversionResult result = convert_faithful(song(
        {pattern_with(128, 4,
                      {{10, 0, xm_fx(0xE, 0x60)}, {100, 0, xm_fx(0xE, 0x61)}, {70, 1, xm_fx(0xE, 0x60)},
                       {80, 1, xm_fx(0xE, 0x62)}, {120, 2, xm_fx(0xE, 0x63)}})},
        {0}));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 10, 0), Bytes(4, 0));
    EXPECT_EQ(cell_of(result.mod, 4, 1, 36, 0), Bytes(4, 0));
    EXPECT_EQ(cell_of(result.mod, 4, 1, 6, 1), fx(0xE, 0x60));
    EXPECT_EQ(cell_of(result.mod, 4, 1, 16, 1), fx(0xE, 0x62));
    EXPECT_EQ(cell_of(result.mod, 4, 1, 56, 2), Bytes(4, 0)) << "no E60: the loop starts at XM row 0";
    EXPECT_EQ(lost(result, LossKind::pattern_loops), 2u);
}

TEST(FaithfulPatterns, JumpComesBeforeTheBreakInTheRow)
{
    // The D70 is on channel 2; the B and D that replace it must be in that
    // order across the row, or a MOD player takes the B's row 0.
    const ConversionResult result = convert_faithful(
        song({pattern_with(64, 4, {{5, 2, xm_fx(0xD, 0x70)}}), pattern_with(100, 4, {})}, {0, 1}));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 5, 0), fx(0xB, 2));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 5, 2), fx(0xD, 0x06));
}

// A break where every slot of its row is taken (here by the steps of a
// falling envelope, on the break's own channel too) takes the place of the
// least important effect: a lost break would play the rest of the pattern.
TEST(FaithfulPatterns, ABreakDisplacesAnEffectWhereNoSlotIsFree)
{
    XmModule module = song({pattern_with(64, 2, {{0, 0, {49, 1, 0, 0, 0}}, {0, 1, {49, 1, 0, 0, 0}}, {2, 1, xm_fx(0xD, 0x00)}}),
                            pattern_with(64, 2, {})},
                           {0, 1}, 2);
    module.instruments[0].volume_envelope.points = {{0, 64}, {200, 0}};
    module.instruments[0].volume_envelope.flags = 1;
    const ConversionResult result = convert_faithful(module);
    const Bytes first = cell_of(result.mod, 2, 0, 2, 0);
    const Bytes second = cell_of(result.mod, 2, 0, 2, 1);
    EXPECT_TRUE((first == fx(0xD, 0x00)) != (second == fx(0xD, 0x00)));
    EXPECT_EQ((first[2] & 0x0F) + (second[2] & 0x0F), 0xD + 0xC) << "the other envelope step stays";
    EXPECT_EQ(lost(result, LossKind::effects), 1u);
}

// A module wider than the MOD's 32 channels: a break that finds no free slot
// among them takes the place of one of their effects, never a cell past the
// row's last channel (which is the next row's first).
TEST(FaithfulPatterns, BreakWithoutAFreeSlotInAWideModuleStaysInItsRow)
{
    constexpr unsigned channels = 33;
    std::vector<Placed> cells = {{5, 0, {0, 0, 0x30, 0xD, 0x20}}};  // the column takes the break's slot
    for (unsigned c = 1; c < 32; ++c)
        cells.push_back({5, c, xm_fx(0xA, 0x01)});
    const ConversionResult result = convert_faithful(song({pattern_with(64, channels, cells)}, {0}, channels));
    EXPECT_EQ(cell_of(result.mod, 32, 0, 5, 0), fx(0xC, 0x20));
    EXPECT_EQ(cell_of(result.mod, 32, 0, 6, 0), Bytes(4, 0)) << "nothing on the next row";
    unsigned breaks = 0;
    for (unsigned r = 0; r < 64; ++r)
        for (unsigned c = 0; c < 32; ++c)
            breaks += (cell_of(result.mod, 32, 0, r, c)[2] & 0x0F) == 0xD;
    EXPECT_EQ(breaks, 1u);
    EXPECT_EQ(cell_of(result.mod, 32, 0, 5, 1)[2] & 0x0F, 0xD) << "in place of the first volume slide";
    EXPECT_EQ(lost(result, LossKind::effects), 1u) << "the volume slide it took the place of";
}

// With linear frequencies a pitch slide moves by 64ths of a semitone, four to
// a unit, whatever the note; a MOD slide moves by periods. At C-4 (period 428)
// a unit is 4 x 428 x ln 2 / 768 = 1.545 periods, an octave up half that.
TEST(FaithfulLinearFrequencies, SlidesAndVibratoScaledByThePeriodPlayed)
{
    const std::vector<Placed> cells = {
        {0, 0, {49, 1, 0, 0x1, 0x08}},  // C-4: 8 x 1.545 = 12.4
        {1, 0, {0, 0, 0, 0x4, 0x48}},   // vibrato depth 8: 12
        {2, 0, {61, 0, 0, 0x2, 0x08}},  // C-5 (period 214): 8 x 0.773 = 6.2
        {3, 0, {0, 0, 0, 0xE, 0x14}},   // fine slide 4: 3.1
        {4, 0, {0, 0, 0, 0x3, 0xFF}},   // tone portamento at most 255
    };
    struct Mode {
        uint16_t flags;
        std::vector<Bytes> written;
    };
    const Mode modes[] = {
        {0x0001, {mod_bytes(428, 1, 0x1, 12), mod_bytes(0, 0, 0x4, 0x4C), mod_bytes(214, 0, 0x2, 6),
                  mod_bytes(0, 0, 0xE, 0x13), mod_bytes(0, 0, 0x3, 197)}},
        {0x0000, {mod_bytes(428, 1, 0x1, 8), mod_bytes(0, 0, 0x4, 0x48), mod_bytes(214, 0, 0x2, 8),
                  mod_bytes(0, 0, 0xE, 0x14), mod_bytes(0, 0, 0x3, 0xFF)}},
    };
    for (const Mode& mode : modes) {
        XmModule module = song({pattern_with(64, 4, cells)}, {0});
        module.flags = mode.flags;
        const ConversionResult result = convert_faithful(module);
        for (unsigned r = 0; r < mode.written.size(); ++r)
            EXPECT_EQ(cell_of(result.mod, 4, 0, r, 0), mode.written[r]) << "flags " << mode.flags << ", row " << r;
    }
}

// With Amiga frequencies a slide moves by periods in the XM as in the MOD, but
// a note whose sample is halved plays an octave lower in the table, where a
// period is worth half as much: the amounts double (and halve for a doubled
// sample).
TEST(FaithfulAmigaFrequencies, SlidesScaledByTheOctavesTheNoteMoved)
{
    XmSample low = tuned_instrument("low").sample.value();
    low.relative_note = -24;  // note 37 plays as 13: doubled, and written as 25
    XmModule module = song({pattern_with(64, 4,
                                         {{0, 0, {61, 1, 0, 0x1, 0x08}},  // 85: halved, written as 73
                                          {1, 0, {0, 0, 0, 0x4, 0x43}},
                                          {2, 0, {0, 0, 0, 0xE, 0x14}},
                                          {3, 0, {37, 2, 0, 0x2, 0x08}},
                                          {4, 0, {0, 0, 0, 0x3, 0xFF}}})},
                           {0});
    module.instruments = {tuned_instrument("high", 24), instrument("low", low)};
    const ConversionResult result = convert_faithful(module);
    const std::vector<Bytes> written = {mod_bytes(107, 1, 0x1, 0x10), fx(0x4, 0x46), fx(0xE, 0x18),
                                        mod_bytes(1712, 2, 0x2, 0x04), fx(0x3, 0x80)};
    for (unsigned r = 0; r < written.size(); ++r)
        EXPECT_EQ(cell_of(result.mod, 4, 0, r, 0), written[r]) << "row " << r;
}

// A linear slide's scale is taken by the reciprocal of 768, not over 768:
// at every period the MOD can hold, every amount comes out as with the
// quotient, both where it is rounded to a byte and where a quarter of it is
// rounded to a nibble (extra fine slides).
TEST(FaithfulLinearSlides, TheScaleRoundsAsTheQuotientDoesAtEveryPeriod)
{
    unsigned other_doubles = 0;
    for (unsigned period = 1; period <= UINT16_MAX; ++period) {
        const double quotient = 4.0 * period * std::log(2.0) / 768.0;
        const double scale = faithful::linear_period_scale(static_cast<uint16_t>(period));
        if (scale == quotient)
            continue;
        ++other_doubles;
        for (unsigned amount = 1; amount <= 0xFF; ++amount)
            ASSERT_EQ(static_cast<long>(amount * scale + 0.5), static_cast<long>(amount * quotient + 0.5))
                << "period " << period << ", amount " << amount;
        for (unsigned amount = 1; amount <= 0x0F; ++amount)
            ASSERT_EQ(std::lround(amount / 4.0 * scale), std::lround(amount / 4.0 * quotient))
                << "period " << period << ", amount " << amount;
    }
    EXPECT_GT(other_doubles, 0u);  // the shortcut is not the quotient itself
}
