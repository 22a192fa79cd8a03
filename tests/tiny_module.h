// A small module whose whole report and MOD bytes are known, for the tests
// that run the built program.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>

#include "tests/fixtures.h"

inline ProgramRun tavrel(const std::vector<std::string>& args) { return run_program(tavrel_path(), args); }

// Four channels, one pattern with one cell, one instrument with a sample.
inline XmModule tiny_module()
{
    // XM stores samples as differences, so these decode to 0x10, 0x20, 0x00, 0x01; the third
    // wraps, 0x20 + 0xE0 = 0x100.
    XmSample sample = sample_bytes({0x10, 0x10, 0xE0, 0x01});
    sample.name = "sq";
    sample.volume = 0x30;
    XmModule module;
    module.name = "tiny";
    module.tracker = "builder";
    module.patterns = {make_pattern(64, {{49, 1, 0, 0x0C, 0x40}})};
    module.instruments = {instrument("lead", sample)};
    return module;
}

// Must match tiny_module line for line; names are padded with spaces to their full field width.
inline const std::string tiny_report =
    "It is an XM indeed\n"
    "Name:tiny                \n"
    "Tracker name:builder             \n"
    "Version:104\n"
    "Header size:276\n"
    "Song length:1\n"
    "Restart:0\n"
    "Channels:4\n"
    "Patterns:1\n"
    "Instruments:1\n"
    "Amiga periods:no. You have been warned.\n"
    "Tempo:6\n"
    "BPM:125\n"
    "Pattern 1:64 rows\n"
    "Instrument 1:name:lead                  , has 1 sample(s)\n"
    " Sample 0:Length 4, 8-bit, Name:sq                    \n";

inline Bytes tiny_mod()
{
    // Header of 1084 bytes, one pattern of 64 rows x 4 channels x 4 bytes = 1024, then 4 sample
    // bytes.
    Bytes mod(1084 + 1024 + 4, 0);
    const std::string title = "tiny                ";
    std::copy(title.begin(), title.end(), mod.begin());
    const std::string name = "lead                  ";
    std::copy(name.begin(), name.end(), mod.begin() + 20);
    // MOD numbers are big-endian, so this is the low byte of the length: 4 frames make 2 words.
    mod[20 + 23] = 2;     // length in words
    mod[20 + 25] = 0x30;  // volume
    mod[950] = 1;
    mod[951] = 0x7F;
    const std::string tag = "M.K.";
    std::copy(tag.begin(), tag.end(), mod.begin() + 1080);
    // Packed cell: period 0x1AC = 428, sample 1 from the high nibble of 0x1C, effect C with
    // parameter 0x40.
    const uint8_t cell[] = {0x01, 0xAC, 0x1C, 0x40};
    std::copy(std::begin(cell), std::end(cell), mod.begin() + 1084);
    const uint8_t frames[] = {0x10, 0x20, 0x00, 0x01};
    // 2108 = 1084 + 1024, right behind the pattern. These are the decoded frames, not the stored
    // differences.
    std::copy(std::begin(frames), std::end(frames), mod.begin() + 2108);
    return mod;
}
