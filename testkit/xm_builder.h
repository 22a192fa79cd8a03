// Builds XM modules field by field, for tests, examples and benchmarks.
//
// Every field has a value that makes a well-formed module; a test changes the
// fields it is about, including the counts and sizes a damaged file gets wrong.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/module_model.h"

using Bytes = std::vector<uint8_t>;

void put_u8(Bytes& out, uint8_t value);
void put_u16le(Bytes& out, uint16_t value);
void put_u32le(Bytes& out, uint32_t value);
// `text` cut or padded with zero bytes to `width`.
void put_text(Bytes& out, const std::string& text, size_t width);

struct XmSample {
    std::optional<int32_t> length;  // stored length; default: the size of `data`
    int32_t loop_start = 0;
    int32_t loop_length = 0;
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t type = 0;  // 0x10: 16-bit data; bits 0 and 1: loop type
    uint8_t panning = 0x80;
    int8_t relative_note = 0;
    std::string name;
    Bytes data;  // stored (delta-coded) bytes
};

// Up to 12 points of (tick, volume 0..64); `flags` bit 0 on, bit 1 sustain,
// bit 2 loop, as FastTracker 2 stores them.
struct XmEnvelope {
    std::vector<std::pair<uint16_t, uint16_t>> points;
    uint8_t sustain = 0;
    uint8_t loop_start = 0;
    uint8_t loop_end = 0;
    uint8_t flags = 0;
};

struct XmInstrument {
    // The first four fields in order, as the tests often give them.
    XmInstrument(std::string name_ = {}, std::optional<int32_t> header_size_ = {},
                 std::optional<uint16_t> sample_count_ = {}, std::optional<XmSample> sample_ = {})
        : name(std::move(name_)), header_size(header_size_), sample_count(sample_count_), sample(std::move(sample_))
    {
    }

    std::string name;
    // Stored header size; default 263 with a sample and 33 without, which
    // match the fixed widths. From 29 on, the header is this long; below 29,
    // the fixed widths are written.
    std::optional<int32_t> header_size;
    std::optional<uint16_t> sample_count;  // default: 1 with a sample, else 0
    std::optional<XmSample> sample;
    // Samples after the first: their headers follow the first one's, and all
    // the data follows the last header, as in the XM.
    std::vector<XmSample> more_samples;
    std::array<uint8_t, 96> note_map = {};  // sample number for each note
    XmEnvelope volume_envelope;
    uint16_t fadeout = 0;
};

struct XmPattern {
    uint16_t rows = 64;
    Bytes packed;
    std::optional<uint16_t> packed_size;  // stored size; default: size of `packed`
};

struct XmModule {
    std::string name = "tavrel test";
    std::string tracker = "tavrel xm builder";
    uint8_t byte_after_name = 0x1A;
    uint16_t version = 0x0104;
    int32_t header_size = 276;
    std::optional<uint16_t> song_length;  // default: 1
    uint16_t restart = 0;
    uint16_t channels = 4;
    std::optional<uint16_t> pattern_count;     // default: patterns.size()
    std::optional<uint16_t> instrument_count;  // default: instruments.size()
    uint16_t flags = 0x0001;
    uint16_t tempo = 6;
    uint16_t bpm = 125;
    std::array<uint8_t, 256> order = {};
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;
};

Bytes build_xm(const XmModule& module);

// Packs cells the way trackers do: a flag byte naming the fields present,
// except where all five are, which are stored as they stand.
Bytes pack_cells(const std::vector<XmCell>& cells);
// A pattern of `rows` rows whose cells are given row after row.
XmPattern make_pattern(uint16_t rows, const std::vector<XmCell>& cells);

Bytes delta_encode_8(const std::vector<int8_t>& frames);

// A sample of signed frames, delta-coded, with a loop of `loop` type from
// `loop_start` for `loop_length` frames (stored as given, also without a
// loop type). 16-bit samples store their loop in bytes, as the XM counts it.
XmSample frames_sample_8(const std::vector<int8_t>& frames, LoopType loop = LoopType::none, int32_t loop_start = 0,
                         int32_t loop_length = 0);
XmSample frames_sample_16(const std::vector<int16_t>& frames, LoopType loop = LoopType::none, int32_t loop_start = 0,
                          int32_t loop_length = 0);
// 16-bit frames, stored as two bytes each, low byte first.
Bytes delta_encode_16(const std::vector<int16_t>& frames);
