// Facts of the XM file format: the ID, record sizes and flag bits, as
// FastTracker 2 defined them. All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xm {

// The first 17 bytes of every XM file.
inline constexpr char id_text[] = "Extended Module: ";
inline constexpr size_t id_length = 17;
static_assert(sizeof id_text == id_length + 1);

// FastTracker 2 writes 0x1A after the module name (the end-of-file mark of
// DOS text); files with other values there exist. Nothing depends on it.
inline constexpr uint8_t name_end_mark = 0x1A;

// 0x0104 is the version FastTracker 2 writes from 2.06 on, and the one later
// trackers write; files of older FastTracker 2 releases carry 0x0102 or
// 0x0103 and a slightly different layout. The version is reported only:
// every file is read in the 0x0104 layout.
inline constexpr uint16_t common_version = 0x0104;

// Module header: 60 bytes up to the header size field. The stored size counts
// from that field; FastTracker 2 writes 276 (20 bytes of fields and the
// 256-entry order table). It is reported only.
inline constexpr size_t module_header_fields = 60;
inline constexpr size_t order_table_length = 256;
inline constexpr uint16_t flag_linear_frequencies = 0x0001;

// Pattern header: length (4, stored as 9), packing type (1, always 0), row
// count (2), packed data size (2).
inline constexpr size_t pattern_header_skipped = 5;
inline constexpr uint16_t usual_rows = 64;

// A packed cell starts with a flag byte when bit 7 is set; bits 0 to 4 say
// which of the five fields follow. Otherwise the byte is the note, and all
// five fields are stored.
inline constexpr uint8_t packed_flag = 0x80;
inline constexpr uint8_t packed_note = 0x01;
inline constexpr uint8_t packed_instrument = 0x02;
inline constexpr uint8_t packed_volume = 0x04;
inline constexpr uint8_t packed_effect_type = 0x08;
inline constexpr uint8_t packed_effect_parameter = 0x10;
inline constexpr size_t cell_fields = 5;

// The note that releases a sustained note ("key off"); notes 1..96 play C-0
// to B-7.
inline constexpr uint8_t key_off_note = 97;
inline constexpr unsigned note_count = 96;
inline constexpr uint8_t c4_note = 49;
// A cell's volume column sets the volume to 0..64 with 0x10..0x50.
inline constexpr uint8_t volume_set_first = 0x10;
inline constexpr uint8_t volume_set_last = 0x50;

// Effect types past the MOD's 0 to F (G = 16, ...), the XM's own.
inline constexpr uint8_t effect_global_volume = 16;  // G
inline constexpr uint8_t effect_global_slide = 17;   // H
inline constexpr uint8_t effect_key_off = 20;       // K
inline constexpr uint8_t effect_multi_retrig = 27;  // R
inline constexpr uint8_t effect_extra_fine = 33;    // X

// Instrument header: size (4), name (22), type (1), sample count (2) = 29
// bytes; with samples there follow the sample header size (4), the note map
// (96), volume and panning envelope points (48 each), point counts, sustain
// and loop points and types (10), auto-vibrato (4), fadeout (2) and reserved
// bytes.
//
// The stored size says where the first sample header starts. FastTracker 2's
// own instrument record is 263 bytes, the size its files give instruments
// with samples. Instruments without samples are found stored with 29 (the
// fields up to the sample count) or 33 (those and the sample header size),
// and instruments with samples with 243 (the record without its last 20
// bytes) in files of other trackers. A size below 29 cannot hold
// the fields before it and marks a damaged file.
inline constexpr int32_t instrument_front = 29;
inline constexpr int32_t instrument_header_full = 263;
// The fixed widths, used when the stored size is damaged: sample header
// size, note map, envelope points, further settings; then 4 bytes that every
// instrument has.
inline constexpr uint64_t instrument_settings_width = 4 + 96 + 96 + 34;
inline constexpr uint64_t instrument_tail_width = 4;
inline constexpr unsigned envelope_points = 12;
// Envelope type bits.
inline constexpr uint8_t envelope_on = 0x01;
inline constexpr uint8_t envelope_sustain = 0x02;
inline constexpr uint8_t envelope_loop = 0x04;

// Instrument settings after the sample count, offsets from the sample header
// size field.
struct InstrumentSettingsLayout {
    static constexpr size_t sample_header_size = 0;
    static constexpr size_t note_map = 4;
    static constexpr size_t volume_points = note_map + note_count;  // 12 x (tick, value)
    static constexpr size_t panning_points = volume_points + 48;
    static constexpr size_t volume_point_count = panning_points + 48;
    static constexpr size_t panning_point_count = volume_point_count + 1;
    static constexpr size_t volume_sustain = panning_point_count + 1;
    static constexpr size_t volume_loop_start = volume_sustain + 1;
    static constexpr size_t volume_loop_end = volume_loop_start + 1;
    static constexpr size_t volume_type = volume_loop_end + 4;  // past the panning sustain and loop
    static constexpr size_t fadeout = volume_type + 2 + 4;      // past the panning type and auto-vibrato
    static constexpr size_t end = fadeout + 2;
};
static_assert(InstrumentSettingsLayout::end == 212);
// 243 = the fields through the fadeout and 2 reserved bytes; 263 = FastTracker
// 2's record, which has 20 bytes more (MIDI settings and reserved bytes).
static_assert(instrument_front + InstrumentSettingsLayout::end + 2 + 20 == instrument_header_full);

// Sample header: length (4), loop start (4), loop length (4), volume (1),
// finetune (1, signed), type (1), panning (1), relative note (1, signed),
// reserved (1), name (22). Lengths count bytes, frames for 8-bit data.
inline constexpr size_t sample_header_width = 40;
// FastTracker 2 gives an instrument at most 16 samples.
inline constexpr unsigned max_samples = 16;
inline constexpr uint8_t sample_loop_bits = 0x03;  // 0 none, 1 forward, 2 ping-pong
inline constexpr uint8_t sample_16_bit = 0x10;

inline constexpr size_t module_name_width = 20;
inline constexpr size_t tracker_name_width = 20;
inline constexpr size_t instrument_name_width = 22;
inline constexpr size_t sample_name_width = 22;

}  // namespace xm
