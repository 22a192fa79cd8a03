// Faithful mode, the global volume (G, H): a MOD has none, so it scales the
// volume every channel writes, row by row.
#include <gtest/gtest.h>

#include "tests/convert/faithful_fixtures.h"

namespace {

constexpr uint16_t p49 = 428;

// Channel 0 plays, channel 1 holds the global volume's commands; speed 6.
struct GlobalCase {
    const char* name;
    std::vector<XmCell> played;   // channel 0, from row 0
    std::vector<XmCell> global;   // channel 1, from row 0
    std::vector<Bytes> written;   // channel 0, from row 0
    uint64_t steps_lost = 0;
};

void PrintTo(const GlobalCase& c, std::ostream* os) { *os << c.name; }

class FaithfulGlobalVolume : public testing::TestWithParam<GlobalCase> {};

Bytes volume(uint8_t v) { return mod_bytes(0, 0, 0xC, v); }
XmCell set_global(uint8_t v) { return {0, 0, 0, 0x10, v}; }
XmCell slide_global(uint8_t v) { return {0, 0, 0, 0x11, v}; }
const Bytes nothing(4, 0);

}  // namespace

TEST_P(FaithfulGlobalVolume, VolumePerRow)
{
    const GlobalCase& c = GetParam();
    std::vector<XmCell> cells(64 * 4);
    for (size_t r = 0; r < c.played.size(); ++r)
        cells[r * 4] = c.played[r];
    for (size_t r = 0; r < c.global.size(); ++r)
        cells[r * 4 + 1] = c.global[r];
    const ConversionResult result = convert_faithful(song_of(cells, {tuned_instrument("a")}));
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    for (size_t r = 0; r < c.written.size(); ++r) {
        EXPECT_EQ(cell_of(result.mod, 4, 0, static_cast<unsigned>(r), 0), c.written[r]) << "row " << r;
        EXPECT_EQ(cell_of(result.mod, 4, 0, static_cast<unsigned>(r), 1), nothing) << "row " << r;
    }
    EXPECT_EQ(lost(result, LossKind::global_volume_steps), c.steps_lost);
    EXPECT_EQ(lost(result, LossKind::effects), 0u);
}

// The sample's volume is 64. H slides on ticks 1 to 5 (down where it gives
// only the low nibble), and a row writes the mean of its six ticks.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaithfulGlobalVolume,
    testing::Values(
        GlobalCase{"lowered under a playing note, then restored",
                   {{49, 1, 0, 0, 0}, {}, {}, {}, {}},
                   {{}, set_global(0x20), {}, set_global(0x40), {}},
                   {mod_bytes(p49, 1), volume(32), nothing, volume(64), nothing}},
        GlobalCase{"a note and the volume column under it",
                   {{49, 1, 0, 0, 0}, {49, 1, 0x30, 0, 0}, {49, 0, 0, 0, 0}},
                   {set_global(0x20)},
                   {mod_bytes(p49, 1, 0xC, 32), mod_bytes(p49, 1, 0xC, 16), mod_bytes(p49, 0)}},
        // 64, 62 .. 54: 59 on the mean; then from 54 down to 44: 49; then up by
        // 3 from 44 to 59: 51.5.
        GlobalCase{"slid with H, and again from its memory",
                   {{49, 1, 0, 0, 0}, {}, {}, {}},
                   {{}, slide_global(0x02), slide_global(0x00), slide_global(0x30)},
                   {mod_bytes(p49, 1), volume(59), volume(49), volume(52)}},
        // A01 under half the global volume: 64 .. 59, 30.75 on the mean, in
        // place of the slide; then the 59 it ends at, 29.5.
        GlobalCase{"the note's own slide, scaled",
                   {{49, 1, 0, 0, 0}, {0, 0, 0, 0xA, 0x01}, {}},
                   {set_global(0x20)},
                   {mod_bytes(p49, 1, 0xC, 32), volume(31), volume(30)}},
        // A key-off cuts the note: restoring the global volume leaves it silent.
        GlobalCase{"a note cut before the global volume comes back",
                   {{49, 1, 0, 0, 0}, {97, 0, 0, 0, 0}, {}, {}},
                   {set_global(0x20), {}, set_global(0x40)},
                   {mod_bytes(p49, 1, 0xC, 32), volume(0), nothing, nothing}},
        // So does a note cut by EC: the volume stays 0 as in the XM.
        GlobalCase{"a note cut by EC before the global volume comes back",
                   {{49, 1, 0, 0, 0}, {0, 0, 0, 0xE, 0xC2}, {}, {}},
                   {set_global(0x20), {}, set_global(0x40)},
                   {mod_bytes(p49, 1, 0xC, 32), mod_bytes(0, 0, 0xE, 0xC2), nothing, nothing}},
        // A pitch slide keeps its slot; the number of a copy of the sample
        // with the volume as its default sets it.
        GlobalCase{"a pitch slide keeps its slot",
                   {{49, 1, 0, 0, 0}, {0, 0, 0, 0x1, 0x02}, {}},
                   {{}, set_global(0x20)},
                   {mod_bytes(p49, 1), mod_bytes(0, 2, 0x1, 0x02), nothing}}));

