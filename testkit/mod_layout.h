// A MOD file read back the way a MOD reader finds its way through it: by its
// own header alone.
#pragma once

#include <cstdint>
#include <vector>

// What a MOD reader derives from a MOD file's own header.
struct ModLayout {
    bool tagged = false;           // a known format tag at offset 1080
    unsigned channels = 0;         // from the tag; 0 when untagged
    unsigned song_length = 0;
    unsigned pattern_count = 0;    // highest of the 128 order entries, plus one
    uint64_t sample_bytes = 0;     // sum of the 31 record lengths, in bytes
    uint64_t pattern_offset = 0;   // 1084 tagged, 1080 untagged
    uint64_t sample_offset = 0;    // pattern_offset + pattern_count * 64 * channels * 4
    uint64_t expected_size = 0;    // sample_offset + sample_bytes
};
// `channels_when_untagged` is used when the file has no tag (readers cannot
// know it then).
ModLayout read_mod_layout(const std::vector<uint8_t>& mod, unsigned channels_when_untagged);
