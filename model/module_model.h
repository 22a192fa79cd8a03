// The in-memory module: what the XM reader fills and the MOD writer reads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Header values and the song order of an XM module.
struct ModuleHeader {
    char module_name[21] = {};   // 20 filtered characters, then a zero byte
    char tracker_name[21] = {};  // 20 filtered characters, then a zero byte; reported only
    uint16_t version = 0;        // reported only
    int32_t header_size = 0;     // reported only
    uint16_t song_length = 0;
    uint16_t restart = 0;        // reported only
    uint16_t channel_count = 0;
    uint16_t pattern_count = 0;
    uint16_t instrument_count = 0;
    bool amiga_periods = false;  // bit 0 of the flags clear; reported only
    uint16_t tempo = 0;          // reported only
    uint16_t bpm = 0;            // reported only
    std::array<uint8_t, 256> order_table = {};
};

// One unpacked pattern cell, in the order the packed data stores its fields.
struct XmCell {
    uint8_t note = 0;
    uint8_t instrument = 0;
    uint8_t volume = 0;
    uint8_t effect_type = 0;
    uint8_t effect_parameter = 0;
};

// The MOD layout carries 64 patterns of 64 rows; only those cells are kept.
inline constexpr unsigned kept_patterns = 64;
inline constexpr unsigned kept_rows = 64;

struct PatternRecord {
    uint16_t rows = 0;         // row count as stored
    uint16_t packed_size = 0;  // packed data bytes as stored
    // The unpacked cells of the first 64 rows, row after row, channel 0 first
    // within a row. The vector ends at the last cell the packed data reaches;
    // every cell after it is all zero.
    std::vector<XmCell> cells;
};

// A MOD sample record holds at most 65535 words, so no more frames are kept.
inline constexpr uint32_t kept_frames = 131070;
// Only the first 31 slots become MOD samples.
inline constexpr unsigned mod_sample_slots = 31;

struct SampleSlot {
    int32_t length_words = 0;       // frame count halved, an odd last frame dropped
    uint8_t volume = 0;             // XM sample volume, passed unchanged
    int32_t loop_start_words = 0;
    int32_t loop_length_words = 0;
    std::string name;               // 22 filtered characters; empty for an unused slot
    uint8_t finetune = 0;           // top four bits of the XM finetune byte
    std::vector<uint8_t> data;      // 8-bit signed frames; at least 2 x length_words
                                    // of them, at most kept_frames
};

// The XM format allows 256 patterns and 128 instruments; anything beyond is
// read and reported, then dropped.
inline constexpr unsigned pattern_table_size = 256;
inline constexpr unsigned sample_slot_count = 128;

struct ModuleModel {
    ModuleHeader header;
    std::vector<PatternRecord> pattern_table;  // pattern_table_size records
    std::vector<SampleSlot> sample_slots;      // sample_slot_count slots
};

// Puts the model into its starting state: zero numbers, empty names, no data.
void reset_module_model(ModuleModel& model);
