/*
 * Builds a fixed set of small XM files in memory, some consistent and some contradicting
 * themselves. The module functions fill an XmModule from the pattern, sample and instrument
 * helpers, and seed_modules passes each through build_xm and stores the bytes under a file name.
 * False claims get in through the optional counts, sizes and lengths, which build_xm writes in
 * place of the values it would derive. The last seeds instead damage finished bytes. Nothing here
 * is random, so a seed keeps its bytes from run to run.
 */
#include "testkit/seed_modules.h"

#include <algorithm>

namespace {

XmCell cell(uint8_t note, uint8_t instrument = 0, uint8_t volume = 0, uint8_t effect_type = 0,
            uint8_t effect_parameter = 0)
{
    return {note, instrument, volume, effect_type, effect_parameter};
}

// `rows` rows of `channels` cells: a note every few cells, the rest empty,
// so that both packed forms and several flag combinations appear.
XmPattern sparse_pattern(uint16_t rows, unsigned channels, uint8_t first_note)
{
    std::vector<XmCell> cells(size_t{rows} * channels);
    // Steps of 3 against k % 4 visit the cases in the order 0, 3, 2, 1, so each kind of cell
    // returns every 12 cells. The first has all five fields set and packs without a flag byte; the
    // others pack with flags 0x81, 0x98 and 0x83, and skipped cells become a lone 0x80.
    for (size_t k = 0; k < cells.size(); k += 3) {
        // At most 60, so with a first_note up to 60 the note stays below 0x80, as the form without
        // a flag byte needs.
        const auto step = static_cast<uint8_t>(k % 61);
        switch (k % 4) {
        case 0: cells[k] = cell(static_cast<uint8_t>(first_note + step), 1, 0x40, 0x0C, 0x20); break;
        case 1: cells[k] = cell(static_cast<uint8_t>(first_note + step), 2); break;
        case 2: cells[k] = cell(0, 0, 0, 0x0F, 0x06); break;
        default: cells[k] = cell(97); break;  // key off
        }
    }
    return make_pattern(rows, cells);
}

XmSample sample_8(unsigned frames, int32_t loop_start = 0, int32_t loop_length = 0)
{
    // The values run from -100 to 99 and so fit a signed byte: frame 0 is -100, frame 1 is -63,
    // and frame 6 wraps to -78.
    std::vector<int8_t> values;
    for (unsigned k = 0; k < frames; ++k)
        values.push_back(static_cast<int8_t>((k * 37) % 200 - 100));
    XmSample sample = frames_sample_8(values, loop_length > 0 ? LoopType::forward : LoopType::none, loop_start,
                                      loop_length);
    sample.name = "eight";
    sample.finetune = -32;
    return sample;
}

// 16-bit data; `odd_byte` adds a lone last byte, as an odd stored length.
XmSample sample_16(unsigned frames, bool odd_byte)
{
    std::vector<int16_t> values;
    for (unsigned k = 0; k < frames; ++k)
        values.push_back(static_cast<int16_t>(k * 1201 - 20000));
    XmSample sample;
    sample.name = "sixteen";
    sample.data = delta_encode_16(values);
    // Added after encoding, so it belongs to no frame: 12 frames give 24 bytes, and the stored
    // length becomes 25.
    if (odd_byte)
        sample.data.push_back(0x55);
    sample.loop_start = 2;
    sample.loop_length = static_cast<int32_t>(frames);  // bytes: half the sample
    sample.type = 0x12;  // 16-bit, ping-pong loop
    sample.volume = 33;
    sample.finetune = 100;
    return sample;
}

XmInstrument with_sample(const std::string& name, const XmSample& sample)
{
    return {name, std::nullopt, std::nullopt, sample};
}

// Without a header_size the builder picks 33; a given size is written as it stands, even one too
// small for the header.
XmInstrument without_sample(const std::string& name, std::optional<int32_t> header_size = std::nullopt)
{
    return {name, header_size, std::nullopt, std::nullopt};
}

XmModule basic_module()
{
    XmModule module;
    module.name = "seed basic";
    module.song_length = 3;
    module.order[0] = 0;
    module.order[1] = 1;
    module.order[2] = 0;
    // The patterns differ in length, and the order plays the first one again after the second.
    module.patterns = {sparse_pattern(16, 4, 30), sparse_pattern(8, 4, 50)};
    module.instruments = {with_sample("square", sample_8(24, 4, 16)), without_sample("silent", 29),
                          with_sample("wide", sample_16(12, true))};
    return module;
}

XmModule channels_module(uint16_t channels)
{
    XmModule module;
    module.name = "seed channels";
    module.channels = channels;
    module.patterns = {sparse_pattern(4, channels, 40)};
    module.instruments = {with_sample("one", sample_8(8))};
    return module;
}

XmModule many_patterns_module()
{
    XmModule module;
    module.name = "seed 70 patterns";
    module.song_length = 80;
    for (unsigned p = 0; p < 70; ++p) {
        // Every tenth pattern holds cells; the others have one row and no packed data at all.
        module.patterns.push_back(p % 10 == 0 ? sparse_pattern(2, 4, 25) : XmPattern{1, {}, std::nullopt});
        module.order[p] = static_cast<uint8_t>(p);
    }
    // This entry lies inside the 80 positions of the song, the one at 200 far past its end.
    module.order[70] = 65;
    module.order[200] = 69;
    return module;
}

XmModule many_instruments_module()
{
    XmModule module;
    module.name = "seed 40 instruments";
    module.patterns = {sparse_pattern(2, 4, 60)};
    for (unsigned i = 0; i < 40; ++i) {
        const std::string name = "instrument " + std::to_string(i + 1);
        // These are instruments 1, 31 and 36: the first and last that fit the 31 sample slots of a
        // MOD, and one beyond them.
        if (i == 0 || i == 30 || i == 35)
            module.instruments.push_back(with_sample(name, sample_8(6)));
        else
            module.instruments.push_back(without_sample(name, i % 2 == 0 ? 29 : 33));
    }
    return module;
}

// Instrument headers of every stored size trackers write, and damaged ones.
XmModule header_sizes_module()
{
    XmModule module;
    module.name = "seed header sizes";
    XmInstrument short_with_sample = with_sample("size 243", sample_8(4));
    short_with_sample.header_size = 243;
    XmInstrument damaged_with_sample = with_sample("size 10", sample_8(4));
    // Too small even for the fields before the sample header size. The builder still writes the
    // full settings after them, because the instrument has one sample.
    damaged_with_sample.header_size = 10;
    module.instruments = {short_with_sample, without_sample("size 263", 263), damaged_with_sample,
                          without_sample("size 0", 0), without_sample("size 40", 40)};
    return module;
}

XmModule two_samples_module()
{
    XmModule module;
    module.name = "seed two samples";
    XmInstrument two = without_sample("two");
    // Only the count says two. No samples are supplied, so the header stays at 33 bytes and the
    // file ends where the two sample headers would start.
    two.sample_count = 2;
    module.instruments = {with_sample("first", sample_8(4)), two};
    return module;
}

// Song and order table out of step with the patterns.
XmModule order_module(uint16_t song_length, uint8_t missing_entry)
{
    XmModule module;
    module.name = "seed order";
    module.song_length = song_length;
    module.patterns = {sparse_pattern(2, 4, 33), sparse_pattern(2, 4, 44)};
    for (unsigned i = 0; i < 256; ++i)
        module.order[i] = static_cast<uint8_t>(i % 2);
    // Passing 1 leaves the alternating table as it was; 7 names a pattern the module lacks, since
    // it has only patterns 0 and 1.
    module.order[1] = missing_entry;
    // Outside the song when its length is 0 or 3, inside it when 200, and past the 128 order
    // positions of a MOD in each case.
    module.order[130] = 200;
    return module;
}

XmModule rows_module()
{
    XmModule module;
    module.name = "seed rows";
    module.channels = 2;
    module.song_length = 4;
    module.order = {0, 1, 2, 3};
    // Row counts on both sides of the 64 rows of a MOD pattern. The pattern with 0 rows has no
    // cells, so its packed data is empty as well.
    module.patterns = {sparse_pattern(1, 2, 37), sparse_pattern(0, 2, 37), sparse_pattern(80, 2, 37),
                       XmPattern{256, {}, std::nullopt}};
    return module;
}

// Packed data cut in the middle of a cell, and a stored size larger than the
// cells need.
XmModule packed_cut_module()
{
    XmModule module;
    module.name = "seed packed cut";
    XmPattern cut = sparse_pattern(4, 4, 48);
    // The last of the 16 cells is a key off packed as 0x81, 97, so this drops exactly that cell
    // and leaves 15. The stored size shrinks too, since the builder takes it from packed.
    cut.packed.resize(cut.packed.size() - 2);
    XmPattern flag_cut{64, {0x9F, 49, 1}, std::nullopt};  // flags name five fields, two follow
    XmPattern note_cut{64, {49, 1, 0x40}, std::nullopt};  // a plain note cell, two fields short
    XmPattern spare = sparse_pattern(2, 4, 48);
    // Two more note cells after the 8 that two rows of four channels hold.
    spare.packed.insert(spare.packed.end(), {0x81, 60, 0x81, 61});
    module.patterns = {cut, flag_cut, note_cut, spare};
    module.song_length = 4;
    module.order = {0, 1, 2, 3};
    module.instruments = {with_sample("after", sample_8(4))};
    return module;
}

XmModule odd_samples_module()
{
    XmModule module;
    module.name = "seed odd samples";
    XmSample negative = sample_8(4);
    // Only the stored length is negative; the four data bytes are still written.
    negative.length = -8;
    negative.loop_start = -2;
    negative.loop_length = -4;
    XmSample claims_more = sample_8(6);
    claims_more.length = 2147483647;
    XmSample empty = sample_8(0);
    XmSample sixteen_even = sample_16(10, false);
    // Clears the loop type but keeps the loop start and length, so the header describes a loop
    // that the type does not turn on.
    sixteen_even.type = 0x10;
    XmSample loop_past_end = sample_8(8, 100000, 300000);
    // The sample claiming 2147483647 bytes goes last, so no other instrument lies within the range
    // it claims.
    module.instruments = {with_sample("negative", negative), with_sample("empty", empty),
                          with_sample("even", sixteen_even), with_sample("loops", loop_past_end),
                          with_sample("claims more", claims_more)};
    return module;
}

XmModule plain_fields_module()
{
    XmModule module;
    module.name = "name\x01\x7f\xff{|}~ !z";
    module.tracker = "";
    module.byte_after_name = 0;
    module.version = 0x0102;
    // Stored as four 0xFF bytes; the builder lays out the rest of the header as usual.
    module.header_size = -1;
    module.flags = 0;  // Amiga periods
    module.tempo = 0;
    module.bpm = 255;
    module.restart = 9;
    module.patterns = {sparse_pattern(64, 4, 1)};
    return module;
}

Bytes cut(Bytes bytes, size_t size)
{
    // The minimum keeps resize from padding with zeros when size is past the end.
    bytes.resize(std::min(size, bytes.size()));
    return bytes;
}

}  // namespace

std::vector<SeedModule> seed_modules()
{
    std::vector<SeedModule> seeds;
    auto add = [&](const std::string& name, const Bytes& bytes) { seeds.push_back({name, bytes}); };

    add("empty.xm", build_xm(XmModule{}));
    const Bytes basic = build_xm(basic_module());
    add("basic.xm", basic);
    // With 0 channels the pattern has rows but no cells.
    for (uint16_t channels : {0, 1, 6, 8, 32, 33})
        add("channels_" + std::to_string(channels) + ".xm", build_xm(channels_module(channels)));
    add("patterns_70.xm", build_xm(many_patterns_module()));
    add("instruments_40.xm", build_xm(many_instruments_module()));
    add("header_sizes.xm", build_xm(header_sizes_module()));
    add("two_samples.xm", build_xm(two_samples_module()));
    add("order_song_0.xm", build_xm(order_module(0, 1)));
    add("order_missing.xm", build_xm(order_module(3, 7)));
    add("order_song_200.xm", build_xm(order_module(200, 1)));
    add("rows.xm", build_xm(rows_module()));
    add("packed_cut.xm", build_xm(packed_cut_module()));
    add("odd_samples.xm", build_xm(odd_samples_module()));
    add("plain_fields.xm", build_xm(plain_fields_module()));

    // Counts the bytes do not hold.
    XmModule claims = basic_module();
    // The module holds two patterns and three instruments, and build_xm writes no more than those.
    claims.pattern_count = 300;
    claims.instrument_count = 200;
    add("claims_counts.xm", build_xm(claims));
    XmModule wide_claim = channels_module(4);
    // Set after the pattern was packed for 4 channels: it holds 16 cells, where 4 rows of 4000
    // channels would need 16000.
    wide_claim.channels = 4000;
    add("claims_channels.xm", build_xm(wide_claim));
    XmModule packed_claim = basic_module();
    // This is the last pattern, so the claimed size runs over the instruments and past the end of
    // the file.
    packed_claim.patterns[1].packed_size = 65535;
    add("claims_packed_size.xm", build_xm(packed_claim));

    // The basic module cut in the ID, the header, the order table, a
    // pattern, an instrument header, a sample header and sample data.
    XmModule basic_patterns = basic_module();
    basic_patterns.instruments.clear();
    // Patterns come before instruments and the counts have a fixed width, so this size is also the
    // offset of the first instrument in basic. Its header takes 263 bytes, its sample header 40
    // and its data 24, so +100, +280 and +310 fall in those three parts in turn. Changing the
    // first instrument of basic_module moves these borders.
    const size_t after_patterns = build_xm(basic_patterns).size();
    for (size_t size : {size_t{10}, size_t{17}, size_t{70}, size_t{200}, size_t{350}, after_patterns + 100,
                        after_patterns + 280, after_patterns + 310, basic.size() - 1})
        add("basic_cut_" + std::to_string(size) + ".xm", cut(basic, size));

    Bytes not_xm = basic;
    // Byte 9 is the M of "Extended Module: ", so the ID differs in case alone and the rest is
    // intact.
    not_xm[9] = 'm';
    add("not_xm.xm", not_xm);
    return seeds;
}
