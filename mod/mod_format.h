// Facts of the 31-sample MOD format, as ProTracker defined it: limits, the
// layout of the header and its records, the period table, the channel tags
// and the effect numbers. Numbers in the file are big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mod {

// 31 sample records of at most 65535 words, 128 order positions, patterns
// of 64 rows; a player counts at most 64 patterns.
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
inline constexpr size_t tag_width = 4;
// The restart byte ProTracker writes: no restart position.
inline constexpr uint8_t no_restart = 127;
inline constexpr unsigned max_volume = 64;
// A player starts a song at speed 6 (ticks per row) and 125 BPM; an F
// command's parameter sets the speed below 32 and the BPM from 32 on.
inline constexpr unsigned initial_speed = 6;
inline constexpr unsigned initial_bpm = 125;
inline constexpr unsigned first_bpm = 32;

// A sample record: name, length in words, finetune (low nibble, -8..7
// eighths of a semitone), volume, loop start and loop length in words.
struct SampleRecordLayout {
    static constexpr size_t name = 0;
    static constexpr size_t length = name + sample_name_width;
    static constexpr size_t finetune = length + 2;
    static constexpr size_t volume = finetune + 1;
    static constexpr size_t loop_start = volume + 1;
    static constexpr size_t loop_length = loop_start + 2;
    static constexpr size_t end = loop_length + 2;
};
static_assert(SampleRecordLayout::end == 30);

// The header: title, 31 sample records, song length, restart byte, order
// table, and the channel tag, after which the patterns start.
struct HeaderLayout {
    static constexpr size_t title = 0;
    static constexpr size_t records = title + title_width;
    static constexpr size_t song_length = records + sample_slots * SampleRecordLayout::end;
    static constexpr size_t restart = song_length + 1;
    static constexpr size_t order = restart + 1;
    static constexpr size_t tag = order + order_positions;
    static constexpr size_t patterns = tag + tag_width;
};
static_assert(HeaderLayout::song_length == 950 && HeaderLayout::tag == 1080 && HeaderLayout::patterns == 1084);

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
// The octave above the table, C-7 to B-7 in XM notes: periods too short for
// ProTracker, which libopenmpt and libxmp play; each the nearest to 428
// times 2 to the power of -k/12 semitones away from C-4.
inline constexpr std::array<uint16_t, 12> octave_above_table = {54, 51, 48, 45, 42, 40, 38, 36, 34, 32, 30, 28};
// C-4, entry 25, where a sample plays at its own rate.
inline constexpr uint16_t c4_period = 428;
static_assert(period_table[25] == c4_period);

// The four bytes of a cell: the sample number split over the high nibbles of
// bytes 0 and 2, the period in the rest of bytes 0 and 1, the effect number
// and its parameter.
inline void cell_bytes_of(uint16_t period, uint8_t sample, uint8_t effect, uint8_t parameter,
                          uint8_t out[cell_bytes])
{
    out[0] = static_cast<uint8_t>((sample & 0xF0) | (period >> 8));
    out[1] = static_cast<uint8_t>(period & 0xFF);
    out[2] = static_cast<uint8_t>(((sample << 4) & 0xF0) | (effect & 0x0F));
    out[3] = parameter;
}

// The tag after the order table, by channel count: "M.K." for 4, "1CHN" to
// "9CHN" and "10CH" to "32CH" for the others up to 32; nullptr for 0 and more
// than 32 channels, which no tag names.
const char* channel_tag(unsigned channels);

// Effect numbers.
inline constexpr uint8_t effect_arpeggio = 0x0;
inline constexpr uint8_t effect_porta_up = 0x1;
inline constexpr uint8_t effect_porta_down = 0x2;
inline constexpr uint8_t effect_tone_porta = 0x3;
inline constexpr uint8_t effect_vibrato = 0x4;
inline constexpr uint8_t effect_tone_porta_slide = 0x5;
inline constexpr uint8_t effect_vibrato_slide = 0x6;
inline constexpr uint8_t effect_tremolo = 0x7;
inline constexpr uint8_t effect_panning = 0x8;
inline constexpr uint8_t effect_offset = 0x9;
inline constexpr uint8_t effect_volume_slide = 0xA;
inline constexpr uint8_t effect_jump = 0xB;
inline constexpr uint8_t effect_volume = 0xC;
inline constexpr uint8_t effect_break = 0xD;
inline constexpr uint8_t effect_extended = 0xE;
inline constexpr uint8_t effect_speed = 0xF;
inline constexpr uint8_t last_effect = effect_speed;

}  // namespace mod
