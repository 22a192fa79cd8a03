// Small shapes shared by the converter tests: modules of a few fields, and
// the parts of a report or a MOD file that a test looks at.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "mod/mod_format.h"
#include "tests/test_support.h"

// Offsets in a MOD file; the pattern block starts at 1084 when a tag is written.
inline constexpr size_t mod_record_offset = mod::HeaderLayout::records;
inline constexpr size_t mod_record_size = mod::SampleRecordLayout::end;
inline constexpr size_t mod_song_length_offset = mod::HeaderLayout::song_length;
inline constexpr size_t mod_order_offset = mod::HeaderLayout::order;
inline constexpr size_t mod_tag_offset = mod::HeaderLayout::tag;
inline constexpr size_t mod_patterns_tagged = mod::HeaderLayout::patterns;

// The report after the header lines (from the line after "BPM:").
inline std::string after_header(const std::string& report)
{
    const size_t bpm = report.find("BPM:");
    if (bpm == std::string::npos)
        return {};
    return report.substr(report.find('\n', bpm) + 1);
}

// An 8-bit sample holding `data` as stored (delta-coded) bytes.
inline XmSample sample_bytes(const Bytes& data, uint8_t type = 0)
{
    XmSample sample;
    sample.data = data;
    sample.type = type;
    return sample;
}

inline XmInstrument instrument(const std::string& name)
{
    XmInstrument made;
    made.name = name;
    return made;
}

inline XmInstrument instrument(const std::string& name, const XmSample& sample)
{
    XmInstrument made;
    made.name = name;
    made.sample = sample;
    return made;
}

// "i7" and the like.
inline std::string numbered(const char* prefix, unsigned number)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%u", prefix, number);
    return text;
}

// A module of `channels` channels with one empty 64-row pattern and the
// given instruments.
inline XmModule module_with(std::vector<XmInstrument> instruments, uint16_t channels = 4)
{
    XmModule module;
    module.channels = channels;
    module.patterns = {XmPattern{}};
    module.instruments = std::move(instruments);
    return module;
}

// `count` bytes counting up from `first`, wrapping at 256.
inline Bytes counting_bytes(size_t count, uint8_t first = 0)
{
    Bytes out(count);
    for (size_t k = 0; k < count; ++k)
        out[k] = static_cast<uint8_t>(first + k);
    return out;
}

inline Bytes slice(const Bytes& bytes, size_t offset, size_t count)
{
    if (offset >= bytes.size())
        return {};
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), offset + count)));
}
