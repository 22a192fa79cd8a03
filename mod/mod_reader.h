// Reads a 31-sample MOD file by its own header: the sample records, the
// order, the tag and where the patterns and the sample data lie.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace mod {

inline constexpr size_t header_bytes = 1084;  // up to and with the tag
inline constexpr size_t tag_offset = 1080;

struct ReadSample {
    uint16_t length_words = 0;
    uint8_t finetune = 0;  // the byte as stored: 0..15 in a well-formed file
    uint8_t volume = 0;
    uint16_t loop_start_words = 0;
    uint16_t loop_length_words = 0;
};

struct ModFile {
    std::array<ReadSample, 31> samples = {};
    uint8_t song_length = 0;
    uint8_t restart = 0;
    std::array<uint8_t, 128> order = {};
    std::array<char, 4> tag = {};
    unsigned channels = 0;       // by the tag; 0 for a tag no player knows
    unsigned pattern_count = 0;  // the highest of the 128 order entries, plus one
    uint64_t pattern_offset = header_bytes;
    uint64_t sample_offset = 0;  // after the pattern block
    uint64_t sample_bytes = 0;   // the 31 records' lengths, in bytes
};

// The channels a tag names: M.K., M!K!, FLT4 and 4CHN four, xCHN and xxCH
// their number; 0 for another tag.
unsigned tag_channels(const std::array<char, 4>& tag);
// False when the bytes are too few for a header.
bool read_mod_file(std::span<const uint8_t> bytes, ModFile& file);

}  // namespace mod
