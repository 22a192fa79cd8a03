// The rules that turn an XM module, as the model holds it, into MOD values:
// every XM-to-MOD decision lives here, and the writers only lay out the plan
// these rules make.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mod/losses.h"
#include "model/module_model.h"

// How to convert. The default carries each XM value as the MOD layout has
// room for it; the faithful mode changes what it must so that the MOD plays
// as close to the XM as the format allows.
struct ConversionOptions {
    bool faithful = false;
    bool list_losses = false;  // every loss with its place in the plan, for a verbose summary
};

namespace mod {

// A 31-sample MOD holds 31 sample records of at most 65535 words, 128 order
// positions, and patterns of 64 rows; a player counts at most 64 patterns.
inline constexpr unsigned sample_slots = 31;
// The most channels a tag names; players read no MOD of more.
inline constexpr unsigned max_channels = 32;
inline constexpr uint32_t max_words = 65535;
inline constexpr uint32_t max_frames = 2 * max_words;
inline constexpr unsigned order_positions = 128;
inline constexpr unsigned rows_per_pattern = 64;
inline constexpr unsigned max_patterns = 64;
// Past 64 patterns, players read up to 128 whatever the tag, a four-channel
// file tagged "M!K!" instead of "M.K.".
inline constexpr unsigned max_patterns_read = 128;
inline constexpr char many_patterns_tag[] = "M!K!";
inline constexpr size_t cell_bytes = 4;
inline constexpr size_t sample_name_width = 22;
inline constexpr size_t title_width = 20;
inline constexpr uint8_t no_restart = 127;
inline constexpr unsigned max_volume = 64;
// A player starts a song at speed 6 (ticks per row) and 125 BPM; an F
// command's parameter sets the speed below 32 and the BPM from 32 on.
inline constexpr unsigned initial_speed = 6;
inline constexpr unsigned initial_bpm = 125;
inline constexpr unsigned first_bpm = 32;

}  // namespace mod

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

namespace mod {
// The period of C-4 (XM note 49), where a sample plays at its own rate.
inline constexpr uint16_t c4_period = 428;
static_assert(period_table[49 - 24] == c4_period);
}  // namespace mod

// A MOD reader counts the patterns as the highest order entry plus one and
// expects the sample data right after them, so the order table and the
// pattern block are laid out together.
struct ModOrder {
    uint8_t song_length = 0;
    std::array<uint8_t, mod::order_positions> entries = {};
    unsigned pattern_count = 0;  // patterns in the block: highest entry + 1
};
ModOrder plan_mod_order(const ModuleHeader& header);

// One MOD sample record and where its frames come from.
struct ModSample {
    std::array<uint8_t, mod::sample_name_width> name = {};  // zero bytes after the name
    uint16_t length_words = 0;
    uint8_t finetune = 0;  // 0..15: -8..7 eighths of a semitone
    uint8_t volume = 0;
    uint16_t loop_start_words = 0;
    uint16_t loop_length_words = 0;
    // The first 2 x length_words frames of `frames` when the conversion made
    // them; otherwise of the model's sample `sample` of instrument
    // `instrument`, which holds at least that many.
    int instrument = -1;
    int sample = -1;
    std::vector<uint8_t> frames;
};

// One MOD cell given by the conversion, at `index` = row x channels + channel.
struct ModCellAt {
    uint32_t index = 0;
    std::array<uint8_t, mod::cell_bytes> bytes = {};
    bool operator==(const ModCellAt&) const = default;
};

// One MOD pattern: 64 rows, from `row_count` rows of an XM pattern starting
// at `first_row`, the rest empty. No source: all 64 rows are empty.
struct ModPattern {
    int source = -1;
    unsigned first_row = 0;
    unsigned row_count = 0;
    // When `given`, the pattern is these cells, in index order, and empty
    // cells elsewhere, instead of the XM rows.
    bool given = false;
    std::vector<ModCellAt> cells;
};

// The whole MOD file as the writers lay it out.
struct ModPlan {
    std::array<uint8_t, mod::title_width> title = {};
    std::array<ModSample, mod::sample_slots> samples = {};
    uint8_t song_length = 0;
    uint8_t restart = mod::no_restart;
    std::array<uint8_t, mod::order_positions> order = {};
    bool tagged = false;
    std::array<char, 4> tag = {};
    unsigned channel_count = 0;
    std::vector<ModPattern> patterns;
    Losses losses;  // what the MOD does not carry
};

// A plan with the parts both conversions lay out alike: the title, the
// channel count (the first 32 channels of a wider module) and its tag;
// `list_losses` keeps every loss with its place.
ModPlan plan_front(const ModuleHeader& header, bool list_losses);
// Counts the channels past the 32nd and a channel count without a tag.
void note_channel_losses(const ModuleHeader& header, ModPlan& plan);
// The plan of the standard conversion; `list_losses` keeps every loss with
// its place.
ModPlan plan_standard(const ModuleModel& model, bool list_losses);
// The frames a planned sample writes: its own, or the model's it names.
const std::vector<uint8_t>* planned_frames(const ModuleModel& model, const ModSample& sample);
// The size of the MOD file the plan describes.
uint64_t mod_file_size(const ModPlan& plan);

// Sample lengths: frames to words (halved, an odd last frame dropped, the
// sign kept), and a record's length clipped to 16 bits.
constexpr int32_t words_from_frames(int32_t frames) { return frames >> 1; }
uint16_t record_words(int64_t words);
// The MOD finetune nibble of an XM finetune: its top four bits.
uint8_t finetune_nibble(int8_t finetune);
// The period of an XM note; 0 for notes the table does not hold.
inline uint16_t note_to_period(uint8_t note)
{
    const int index = note - 24;  // XM note 25 is the lowest note of the table
    if (index < 0 || index >= static_cast<int>(period_table.size()))
        return 0;
    return period_table[static_cast<size_t>(index)];
}
// The XM effects 0 to F are the MOD's; the XM-only ones (G and later, types
// 16 and up) have no MOD number and are dropped: their low four bits would
// name unrelated MOD effects (R, multi-retrig, would become B, a position
// jump).
inline constexpr uint8_t last_mod_effect = 0x0F;
// The four bytes of a MOD cell: the instrument number split over the high
// nibbles of bytes 0 and 2, the period in the rest of bytes 0 and 1, the
// effect number and its parameter.
inline void mod_cell_bytes(uint16_t period, uint8_t instrument, uint8_t effect, uint8_t parameter,
                           uint8_t out[mod::cell_bytes])
{
    out[0] = static_cast<uint8_t>((instrument & 0xF0) | (period >> 8));
    out[1] = static_cast<uint8_t>(period & 0xFF);
    out[2] = static_cast<uint8_t>(((instrument << 4) & 0xF0) | (effect & 0x0F));
    out[3] = parameter;
}
// The MOD cell of one XM cell, by the rules of the plain conversion. An
// instrument past the 31 slots names no sample of the MOD: the cell keeps its
// note and effect without it.
inline void mod_cell(const XmCell& cell, uint8_t out[mod::cell_bytes])
{
    const bool carried = cell.effect_type <= last_mod_effect;
    const uint8_t instrument = cell.instrument <= mod::sample_slots ? cell.instrument : 0;
    mod_cell_bytes(note_to_period(cell.note), instrument, carried ? cell.effect_type : 0,
                   carried ? cell.effect_parameter : 0, out);
}
// The format tag after the order table, by channel count: "M.K." for 4, "1CHN"
// to "9CHN" and "10CH" to "32CH" for the others up to 32; nullptr for 0 and
// more than 32 channels, which no tag names.
const char* channel_tag(unsigned channels);
