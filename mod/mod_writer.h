// The MOD writer: lays out the module model as a 31-sample MOD file.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mod/byte_sink.h"
#include "model/module_model.h"

// Amiga periods of five octaves, lowest note first; entry 0 is "no note".
// The first octave is twice the second, the last the fourth halved.
inline constexpr std::array<uint16_t, 61> period_table = {
    0,
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
    107, 101, 95, 90, 85, 80, 75, 71, 67, 63, 60, 56,
};

// The format tag after the order table, by channel count; other counts get none.
struct ChannelTag {
    uint16_t channels;
    char tag[5];
};
inline constexpr std::array<ChannelTag, 15> channel_tags = {{
    {4, "M.K."}, {6, "6CHN"}, {8, "8CHN"}, {10, "10CH"}, {12, "12CH"},
    {14, "14CH"}, {16, "16CH"}, {18, "18CH"}, {20, "20CH"}, {22, "22CH"},
    {24, "24CH"}, {26, "26CH"}, {28, "28CH"}, {30, "30CH"}, {32, "32CH"},
}};

// A MOD reader counts the patterns as the highest order entry plus one and
// expects the sample data right after them, so the order table and the
// pattern block are laid out together.
struct ModOrder {
    uint8_t song_length = 0;
    std::array<uint8_t, 128> entries = {};
    unsigned pattern_count = 0;  // patterns in the block: highest entry + 1
};
ModOrder plan_mod_order(const ModuleHeader& header);

uint16_t note_to_period(uint8_t note);
// The record length of a slot: its length in words, clipped to 16 bits.
uint32_t mod_length_words(const SampleSlot& slot);

void write_mod_header(ByteSink& sink, const ModuleModel& model);
void write_mod_patterns(ByteSink& sink, const ModuleHeader& header, const std::vector<PatternRecord>& pattern_table);
void write_mod_sample_data(ByteSink& sink, const std::vector<SampleSlot>& sample_slots);
