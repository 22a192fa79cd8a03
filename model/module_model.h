// The in-memory module, in the XM's own terms: what the XM reader fills and
// the MOD conversion rules read. Nothing here is in MOD units.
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
    uint16_t restart = 0;
    uint16_t channel_count = 0;
    uint16_t pattern_count = 0;
    uint16_t instrument_count = 0;
    bool amiga_periods = false;  // bit 0 of the flags clear
    uint16_t tempo = 0;          // initial ticks per row
    uint16_t bpm = 0;            // initial beats per minute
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

struct PatternRecord {
    uint16_t rows = 0;         // row count as stored
    uint16_t packed_size = 0;  // packed data bytes as stored
    // The unpacked cells of the rows the reader was asked to keep, row after
    // row, channel 0 first within a row. The vector ends at the last cell the
    // packed data reaches; every cell after it is all zero.
    std::vector<XmCell> cells;
};

// Bits 0 and 1 of the XM sample type.
enum class LoopType : uint8_t { none = 0, forward = 1, ping_pong = 2 };

struct SampleRecord {
    // Lengths in frames: the XM stores bytes for 16-bit samples, and the
    // reader halves them (keeping the sign, so a stored -1 stays -1).
    int32_t length_frames = 0;      // as stored
    int32_t loop_start_frames = 0;  // as stored
    int32_t loop_length_frames = 0; // as stored
    uint32_t held_frames = 0;       // frames the file really holds: the stored
                                    // length, fewer when the file ends early
    uint8_t type = 0;               // the stored type byte
    LoopType loop_type = LoopType::none;  // type & 3; the value 3 reads as forward
    bool sixteen_bit = false;       // type bit 4
    uint8_t volume = 0;             // 0..64 in real files, passed as stored
    int8_t finetune = 0;            // 128ths of a semitone, as stored
    uint8_t panning = 0;
    int8_t relative_note = 0;       // semitones from C-4 = 8363 Hz
    // Decoded 8-bit signed frames from the start of the sample, as many as
    // the reader was asked to keep and the file holds.
    std::vector<uint8_t> data;
};

// An XM volume envelope: up to 12 points of (tick, volume 0..64).
struct VolumeEnvelope {
    std::array<uint16_t, 12> ticks = {};
    std::array<uint16_t, 12> values = {};
    uint8_t point_count = 0;
    uint8_t sustain_point = 0;
    uint8_t loop_start_point = 0;
    uint8_t loop_end_point = 0;
    uint8_t flags = 0;  // bit 0 on, bit 1 sustain, bit 2 loop
};

struct InstrumentRecord {
    std::string name;            // 22 filtered characters; empty for an unused slot
    uint16_t sample_count = 0;   // as stored
    std::array<uint8_t, 96> note_to_sample = {};  // sample number for notes 1..96
    VolumeEnvelope volume_envelope;
    uint16_t fadeout = 0;
    std::vector<SampleRecord> samples;  // the samples read, at most sample_count
};

// The XM format allows 256 patterns and 128 instruments; anything beyond is
// read and reported, then dropped.
inline constexpr unsigned pattern_table_size = 256;
inline constexpr unsigned instrument_table_size = 128;

struct ModuleModel {
    ModuleHeader header;
    std::vector<PatternRecord> pattern_table;   // pattern_table_size records
    std::vector<InstrumentRecord> instruments;  // instrument_table_size records
};

// Puts the model into its starting state: zero numbers, empty names, no data.
void reset_module_model(ModuleModel& model);
