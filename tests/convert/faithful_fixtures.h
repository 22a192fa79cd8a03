// Faithful conversions of small modules, and the parts of the MOD file a test
// looks at: cells by pattern, row and channel, sample records and sample data.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures.h"

inline ConversionResult convert_faithful(const XmModule& module)
{
    return convert_xm_to_mod(build_xm(module), ConversionOptions{.target = ConversionTarget::faithful, .list_losses = true});
}

// The four bytes of a MOD cell: instrument high nibble and period high bits,
// period low byte, instrument low nibble and effect, parameter.
inline Bytes mod_bytes(uint16_t period, uint8_t instrument, uint8_t effect = 0, uint8_t parameter = 0)
{
    return {static_cast<uint8_t>((instrument & 0xF0) | (period >> 8)), static_cast<uint8_t>(period & 0xFF),
            static_cast<uint8_t>(((instrument & 0x0F) << 4) | effect), parameter};
}

// The cell of a tagged MOD at pattern, row and channel.
inline Bytes cell_of(const Bytes& mod, unsigned channels, unsigned pattern, unsigned row, unsigned channel)
{
    return slice(mod, mod_patterns_tagged + ((size_t{pattern} * 64 + row) * channels + channel) * 4, 4);
}

inline unsigned be16(const Bytes& bytes, size_t offset) { return unsigned{bytes[offset]} << 8 | bytes[offset + 1]; }

// One of the 31 sample records, slot from 1.
struct ModRecord {
    unsigned length_words = 0;
    unsigned finetune = 0;
    unsigned volume = 0;
    unsigned loop_start_words = 0;
    unsigned loop_length_words = 0;
    bool operator==(const ModRecord& other) const
    {
        return length_words == other.length_words && finetune == other.finetune && volume == other.volume &&
               loop_start_words == other.loop_start_words && loop_length_words == other.loop_length_words;
    }
};
inline void PrintTo(const ModRecord& r, std::ostream* os)
{
    *os << "{length " << r.length_words << ", finetune " << r.finetune << ", volume " << r.volume
        << ", loop " << r.loop_start_words << "+" << r.loop_length_words << "}";
}

inline ModRecord record_of(const Bytes& mod, unsigned slot)
{
    const size_t at = mod_record_offset + (slot - 1) * mod_record_size;
    ModRecord r;
    r.length_words = be16(mod, at + 22);
    r.finetune = mod[at + 24];
    r.volume = mod[at + 25];
    r.loop_start_words = be16(mod, at + 26);
    r.loop_length_words = be16(mod, at + 28);
    return r;
}

inline std::string name_of(const Bytes& mod, unsigned slot)
{
    const size_t at = mod_record_offset + (slot - 1) * mod_record_size;
    std::string name = std::string(reinterpret_cast<const char*>(mod.data() + at), 22).c_str();
    // Names are written as the XM stores them, padded with spaces.
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

// The sample data of slot `slot` (from 1) as signed frames, read by the MOD's
// own header: after the patterns the highest order entry names, the samples
// in slot order.
inline std::vector<int> frames_of(const Bytes& mod, unsigned channels, unsigned slot)
{
    unsigned highest = 0;
    for (size_t k = 0; k < 128; ++k)
        highest = std::max<unsigned>(highest, mod[mod_order_offset + k]);
    size_t at = mod_patterns_tagged + size_t{highest + 1} * 64 * channels * 4;
    for (unsigned s = 1; s < slot; ++s)
        at += 2 * size_t{record_of(mod, s).length_words};
    const size_t count = 2 * size_t{record_of(mod, slot).length_words};
    std::vector<int> frames;
    for (size_t k = 0; k < count && at + k < mod.size(); ++k)
        frames.push_back(static_cast<int8_t>(mod[at + k]));
    return frames;
}

inline std::vector<unsigned> order_of(const Bytes& mod)
{
    std::vector<unsigned> order;
    for (unsigned k = 0; k < mod[mod_song_length_offset]; ++k)
        order.push_back(mod[mod_order_offset + k]);
    return order;
}

inline uint64_t lost(const ConversionResult& result, LossKind kind)
{
    return result.plan.losses.counts[static_cast<size_t>(kind)];
}

// An 8-bit sample of `frames` (signed values), optionally looped.
inline XmSample frames_sample(const std::vector<int8_t>& frames, uint8_t type = 0, int32_t loop_start = 0,
                              int32_t loop_length = 0)
{
    XmSample sample = frames_sample_8(frames, LoopType::none, loop_start, loop_length);
    sample.type = type;  // as given: the tests try every value
    return sample;
}

// An instrument with one sample of `count` frames counting up from 1, and a
// relative note and finetune.
inline XmInstrument tuned_instrument(const std::string& name, int8_t relative_note = 0, int8_t finetune = 0,
                                     size_t count = 16)
{
    std::vector<int8_t> frames(count);
    for (size_t k = 0; k < count; ++k)
        frames[k] = static_cast<int8_t>(1 + k);
    XmSample sample = frames_sample(frames);
    sample.relative_note = relative_note;
    sample.finetune = finetune;
    XmInstrument made = instrument(name, sample);
    return made;
}

// A tuned instrument whose volume envelope decays from 64 to 0 over 12 ticks
// (two rows at speed 6): a step on every row it plays.
inline XmInstrument decaying_instrument(const std::string& name)
{
    XmInstrument made = tuned_instrument(name);
    made.volume_envelope.points = {{0, 64}, {12, 0}};
    made.volume_envelope.flags = 1;
    return made;
}

// A module of one pattern of `rows` rows holding `cells`, with `instruments`.
inline XmModule song_of(std::vector<XmCell> cells, std::vector<XmInstrument> instruments, uint16_t channels = 4,
                        uint16_t rows = 64)
{
    XmModule module;
    module.channels = channels;
    module.flags = 0;  // Amiga frequencies: slides count in periods, as in a MOD
    module.patterns = {make_pattern(rows, cells)};
    module.instruments = std::move(instruments);
    return module;
}
