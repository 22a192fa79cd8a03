/*
 * Builds the XM inputs for the robustness tests, most through a module description and some by
 * changing the built bytes afterwards. The gap between claim and content comes from setting a
 * count, row number or length that the small data behind it doesn't match. The last function
 * gathers them all under file names.
 */
#include "testkit/hostile_modules.h"

namespace {

// Holds eight frames, delta-encoded; type bit 0x10 marks the 16-bit form.
XmSample small_sample(bool sixteen_bit)
{
    XmSample sample;
    sample.name = "small";
    if (sixteen_bit) {
        sample.data = delta_encode_16({100, -200, 300, -400, 500, -600, 700, -800});
        sample.type = 0x10;
    } else {
        sample.data = delta_encode_8({10, -20, 30, -40, 50, -60, 70, -80});
    }
    return sample;
}

}  // namespace

Bytes hostile_empty_patterns()
{
    XmModule module;
    module.channels = 32;
    // Claims 256 * 65535 * 32 = 536862720 cells without one packed byte.
    module.patterns.assign(256, XmPattern{65535, {}, std::nullopt});
    return build_xm(module);
}

Bytes hostile_claimed_counts()
{
    XmModule module;
    module.pattern_count = 65535;
    module.instrument_count = 65535;
    Bytes bytes = build_xm(module);
    // The first pattern header holds 2 rows and 1 packed byte; the rest of the
    // file is zero bytes.
    put_u32le(bytes, 9);
    // The 9 header bytes are the size just written (4), this byte, the rows (2) and the packed
    // size (2).
    put_u8(bytes, 0);
    put_u16le(bytes, 2);
    put_u16le(bytes, 1);
    put_u8(bytes, 0x80);
    // 336 bytes up to the end of the order table, 9 of pattern header and 1 packed byte make 346,
    // so 54 zero bytes follow.
    bytes.resize(400, 0);
    return bytes;
}

Bytes hostile_sample_length(bool sixteen_bit)
{
    XmModule module;
    XmSample sample = small_sample(sixteen_bit);
    // Only the claim grows; the data stays at eight frames.
    sample.length = 2147483647;
    module.instruments = {{"huge", std::nullopt, std::nullopt, sample}};
    return build_xm(module);
}

Bytes hostile_instrument_header_size()
{
    XmModule module;
    module.instruments = {{"first", std::nullopt, std::nullopt, small_sample(false)},
                          {"second", std::nullopt, std::nullopt, small_sample(false)}};
    Bytes bytes = build_xm(module);
    // The first instrument starts right after the order table (no patterns).
    const size_t at = 60 + 276;
    // Overwrites the size field low byte first: FF FF FF 7F.
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = static_cast<uint8_t>(2147483647u >> (8 * k));
    return bytes;
}

Bytes hostile_packed_cut()
{
    XmModule module;
    // 0x9F is the flag bit 0x80 with all five field bits; note 49 and instrument 1 follow, and the
    // other three fields are missing.
    module.patterns = {XmPattern{64, {0x9F, 49, 1}, std::nullopt}};
    module.instruments = {{"after", std::nullopt, std::nullopt, small_sample(false)}};
    return build_xm(module);
}

Bytes small_valid_module()
{
    XmModule module;
    module.name = "cut me";
    module.channels = 4;
    module.song_length = 2;
    module.order[1] = 1;
    // Two rows of four channels; the key-off, 97, is in the third channel of the second row.
    module.patterns = {make_pattern(2, {{49, 1, 0x40, 0x0C, 0x30}, {}, {61, 2, 0, 0, 0}, {}, {}, {}, {97}, {}}),
                       make_pattern(1, {{}, {}, {}, {}})};
    module.instruments = {{"no sample", 29, std::nullopt, std::nullopt},
                          {"with sample", std::nullopt, std::nullopt, small_sample(true)}};
    return build_xm(module);
}

Bytes hostile_wide_channels()
{
    XmModule module;
    module.channels = 65535;
    module.patterns.assign(64, XmPattern{64, {}, std::nullopt});
    module.song_length = 64;
    // Plays each pattern once, so targets that keep only played patterns meet all 64.
    for (unsigned p = 0; p < 64; ++p)
        module.order[p] = static_cast<uint8_t>(p);
    return build_xm(module);
}

Bytes largest_kept_model()
{
    XmModule module;
    module.channels = 65535;
    module.song_length = 64;
    // Flag bytes without fields: one byte per cell, so 65535 cells a pattern.
    const XmPattern full{64, Bytes(65535, 0x80), std::nullopt};
    module.patterns.assign(64, full);
    for (unsigned p = 0; p < 64; ++p)
        module.order[p] = static_cast<uint8_t>(p);
    XmSample sample;
    // Two frames more than the 131070 a MOD sample can hold, so the limit is reached and passed.
    sample.data.assign(131072, 1);
    for (unsigned i = 0; i < 31; ++i)
        module.instruments.push_back({"full", std::nullopt, std::nullopt, sample});
    return build_xm(module);
}

std::vector<HostileInput> hostile_inputs()
{
    return {
        {"empty_patterns.xm", hostile_empty_patterns()},
        {"claimed_counts.xm", hostile_claimed_counts()},
        {"sample_length_8.xm", hostile_sample_length(false)},
        {"sample_length_16.xm", hostile_sample_length(true)},
        {"instrument_header_size.xm", hostile_instrument_header_size()},
        {"packed_cut.xm", hostile_packed_cut()},
        {"small_valid.xm", small_valid_module()},
        {"wide_channels.xm", hostile_wide_channels()},
        {"largest_kept_model.xm", largest_kept_model()},
    };
}
