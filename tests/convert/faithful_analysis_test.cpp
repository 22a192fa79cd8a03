// Faithful mode, the analysis of the song: which notes set a volume beside an
// effect that keeps the cell's one effect slot, by the effect and its
// parameter.
#include <gtest/gtest.h>

#include <iterator>

#include "convert/faithful/analysis.h"

namespace {

struct VolumeBeside {
    uint8_t type;
    uint8_t parameter;
    bool counted;  // the effect takes the slot, so the note's volume needs a copy of its sample
};

}  // namespace

TEST(FaithfulAnalysis, AVolumeBesideAnEffectCountsWhereTheEffectTakesTheSlot)
{
    const VolumeBeside cases[] = {
        {0x0, 0x00, false},   // no effect at all
        {0x0, 0x37, true},    // an arpeggio
        {0x1, 0x00, true},    // a slide, even from memory
        {0x4, 0x44, true},    // vibrato
        {0x8, 0x80, false},   // panning, dropped
        {0xC, 0x20, true},    // a set volume
        {0xE, 0x12, true},    // a fine slide
        {0xE, 0x60, true},    // a pattern loop
        {0xE, 0x8F, false},   // E8x, panning
        {0xE, 0xF0, false},   // EFx
        {0xF, 0x06, false},   // a speed, which moves to a free slot
        {0x10, 0x40, false},  // global volume, folded into the channels
        {0x11, 0x01, false},  // global volume slide
        {0x14, 0x03, true},   // K, a key-off
        {0x15, 0x10, false},  // L, an envelope position
        {0x1B, 0x31, true},   // R, multi retrig
        {0x21, 0x15, true},   // X, an extra fine slide
        {0x22, 0x01, false},  // past the XM's effects
        {0xFF, 0x12, false},
        {0xB, 0x00, false},  // a jump, which ends the song here, written in a slot of its own
    };
    // One channel, a note of its own on each row, set to volume 32 beside
    // the row's effect.
    ModuleModel model;
    reset_module_model(model);
    model.header.channel_count = 1;
    model.header.pattern_count = 1;
    model.header.instrument_count = 1;
    model.header.song_length = 1;
    model.pattern_table[0].rows = static_cast<uint16_t>(std::size(cases));
    for (unsigned k = 0; k < std::size(cases); ++k)
        model.pattern_table[0].cells.push_back(
            {static_cast<uint8_t>(1 + k), 1, 0x30, cases[k].type, cases[k].parameter});
    const faithful::SongAnalysis song = faithful::analyse_song(model, faithful::Limits{});
    for (unsigned k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(testing::Message() << "effect " << unsigned{cases[k].type} << ", parameter "
                                        << unsigned{cases[k].parameter});
        EXPECT_EQ(song.volume_notes.contains({0, 1 + k, 32}), cases[k].counted);
    }
}
