/*
 * Builds a fixed set of XM modules, each aimed at one thing a converter can get wrong: channel
 * counts, row counts, instrument header sizes, song orders, sample lengths and volumes. Each
 * builder seeds its own generator, makes samples, then patterns, then the order, and returns the
 * module with a name. Content depends on the sequence of draws, so adding or moving one changes
 * what comes after it in that module but leaves the other modules alone. The last part collects
 * them in a fixed order.
 */
#include "testkit/interop_modules.h"

#include <algorithm>

namespace {

// A small linear congruential generator, so that every run builds the same
// modules.
struct Random {
    uint32_t state;
    uint32_t next()
    {
        // Unsigned arithmetic wraps at 32 bits, which is the generator's modulus.
        state = state * 1103515245u + 12345u;
        // Drops the lowest eight bits, which repeat after short cycles in a generator of this
        // kind; 24 bits are left.
        return state >> 8;
    }
    // Gives 0 to bound - 1; `bound` must not be 0.
    unsigned below(unsigned bound) { return next() % bound; }
};

// Cells of a busy pattern: notes over the whole XM range with key-offs,
// instrument numbers up to a few past the last instrument, volume column
// entries and effect types up to the XM's letters.
std::vector<XmCell> busy_cells(unsigned rows, unsigned channels, unsigned instruments, Random& random)
{
    std::vector<XmCell> cells(size_t{rows} * channels);
    for (XmCell& cell : cells) {
        // Leaves about four cells in ten empty.
        if (random.below(10) < 4)
            continue;
        const unsigned pick = random.below(20);
        // One written cell in twenty is a key-off, 97; the others take a note from 1 to 96.
        cell.note = static_cast<uint8_t>(pick == 0 ? 97 : 1 + random.below(96));
        // With 3 instruments this gives 0 to 5: 0 for none, 1 to 3 for real ones, 4 and 5 for
        // missing ones.
        cell.instrument = static_cast<uint8_t>(random.below(instruments + 3));
        // About a third of the written cells get a volume entry, from 0x10 to 0x50, which sets
        // volume 0 to 64.
        if (random.below(3) == 0)
            cell.volume = static_cast<uint8_t>(0x10 + random.below(0x41));
        if (random.below(2) == 0) {
            // Types run from 0 to 35, with any parameter byte.
            cell.effect_type = static_cast<uint8_t>(random.below(36));
            cell.effect_parameter = static_cast<uint8_t>(random.below(256));
        }
    }
    return cells;
}

// Makes one pattern per row count, all drawing on the same generator, so a changed count also
// changes the patterns after it.
std::vector<XmPattern> busy_patterns(const std::vector<uint16_t>& rows, unsigned channels, unsigned instruments,
                                     Random& random)
{
    std::vector<XmPattern> patterns;
    for (uint16_t count : rows)
        patterns.push_back(make_pattern(count, busy_cells(count, channels, instruments, random)));
    return patterns;
}

XmSample sample_8(unsigned frames, Random& random)
{
    std::vector<int8_t> data(frames);
    int value = 0;
    for (int8_t& frame : data) {
        // A random walk in steps of -16 to 16, held within the 8-bit range. The cast to int keeps
        // the sum signed, so that the wave can go below zero.
        value = std::clamp(value + static_cast<int>(random.below(33)) - 16, -128, 127);
        frame = static_cast<int8_t>(value);
    }
    XmSample sample = frames_sample_8(data);
    sample.name = "8-bit " + std::to_string(frames);
    sample.volume = static_cast<uint8_t>(random.below(65));
    // Covers the whole signed byte, -128 to 127; the relative note below stays within an octave
    // either way.
    sample.finetune = static_cast<int8_t>(static_cast<int>(random.below(256)) - 128);
    sample.relative_note = static_cast<int8_t>(static_cast<int>(random.below(25)) - 12);
    return sample;
}

// 16-bit frames whose low bytes vary too, so that a reader taking the wrong
// byte of each frame is caught.
XmSample sample_16(unsigned frames, Random& random)
{
    std::vector<int16_t> data(frames);
    int value = 0;
    for (int16_t& frame : data) {
        // The same walk in steps of -2048 to 2048. Unlike the 8-bit samples, these keep the
        // default relative note.
        value = std::clamp(value + static_cast<int>(random.below(4097)) - 2048, -32768, 32767);
        frame = static_cast<int16_t>(value);
    }
    XmSample sample = frames_sample_16(data);
    sample.name = "16-bit " + std::to_string(frames);
    sample.volume = static_cast<uint8_t>(random.below(65));
    sample.finetune = static_cast<int8_t>(static_cast<int>(random.below(256)) - 128);
    return sample;
}

// `loop_type` 1 forward, 2 ping-pong; start and length in frames.
XmSample looped(XmSample sample, uint8_t loop_type, int32_t start, int32_t length)
{
    // The XM stores loop values in bytes, so a start of 100 frames becomes 200 for 16-bit data.
    // The width is read from the type, which must therefore be set before this call.
    const int32_t unit = (sample.type & 0x10) != 0 ? 2 : 1;
    // Adds to the bits already there, so the sample passed in should have no loop yet: 1 and 2
    // together would make 3.
    sample.type = static_cast<uint8_t>(sample.type | loop_type);
    sample.loop_start = start * unit;
    sample.loop_length = length * unit;
    return sample;
}

XmInstrument with_sample(const std::string& name, XmSample sample, std::optional<int32_t> header_size = std::nullopt)
{
    XmInstrument instrument;
    instrument.name = name;
    instrument.header_size = header_size;
    instrument.sample = std::move(sample);
    return instrument;
}

// The header size has no default here, because it is what these empty instruments vary.
XmInstrument without_sample(const std::string& name, int32_t header_size)
{
    XmInstrument instrument;
    instrument.name = name;
    instrument.header_size = header_size;
    return instrument;
}

// The order must fit the module's table; the longest used here has 256 entries. Positions after
// the song keep their values, and some builders set them by hand afterwards.
void set_order(XmModule& module, const std::vector<uint8_t>& order)
{
    std::copy(order.begin(), order.end(), module.order.begin());
    module.song_length = static_cast<uint16_t>(order.size());
}

std::vector<uint8_t> random_order(unsigned length, unsigned patterns, Random& random)
{
    std::vector<uint8_t> order(length);
    for (uint8_t& entry : order)
        entry = static_cast<uint8_t>(random.below(patterns));
    return order;
}

// One small module for a tagged channel count.
InteropModule channel_sweep(uint16_t channels)
{
    // The seed comes from the channel count, so each width has its own content whichever other
    // widths are built.
    Random random{channels * 7919u};
    XmModule module;
    module.name = "sweep " + std::to_string(channels);
    module.channels = channels;
    // Elements of a braced list are evaluated from left to right, which fixes the order in which
    // the samples draw from the generator.
    module.instruments = {with_sample("lead", looped(sample_8(600, random), 1, 100, 400)),
                          with_sample("bass", looped(sample_16(300, random), 1, 0, 300)),
                          without_sample("unused", 263)};
    // The 33-row pattern is shorter than a MOD's 64 and is played twice. The instrument count
    // includes the one without a sample, so cells name that one too.
    module.patterns = busy_patterns({64, 33, 64}, channels, 3, random);
    set_order(module, {0, 1, 2, 1, 0});
    return {"channels_" + std::to_string(channels), module};
}

InteropModule pattern_lengths()
{
    Random random{11};
    XmModule module;
    module.channels = 6;
    module.instruments = {with_sample("a", sample_8(256, random)), with_sample("b", sample_16(512, random))};
    // Row counts on both sides of the MOD's 64, with 63 and 65 next to it and 1 and 256 far off.
    // The order plays all nine patterns, then some again.
    module.patterns = busy_patterns({32, 64, 1, 48, 100, 128, 256, 63, 65}, 6, 2, random);
    set_order(module, {0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 4, 2, 0});
    return {"pattern_lengths", module};
}

InteropModule header_sizes()
{
    Random random{23};
    XmModule module;
    module.channels = 8;
    // Sizes, sample widths and empty instruments are mixed, so a reader that assumes a header
    // size, instead of stepping by the stored one, loses its place at a later instrument.
    module.instruments = {
        without_sample("old tracker", 29),
        without_sample("usual empty", 33),
        with_sample("short header 8", looped(sample_8(1000, random), 1, 10, 500), 243),
        without_sample("long empty", 263),
        with_sample("usual 16", looped(sample_16(800, random), 2, 200, 400), 263),
        with_sample("short header 16", looped(sample_16(700, random), 1, 0, 700), 243),
        without_sample("old tracker 2", 29),
        with_sample("short header 8b", sample_8(333, random), 243),
        without_sample("long empty 2", 263),
        with_sample("usual 8", looped(sample_8(1234, random), 2, 234, 1000), 263),
    };
    module.patterns = busy_patterns({64, 64, 40}, 8, 10, random);
    set_order(module, {0, 1, 2, 0});
    return {"header_sizes", module};
}

InteropModule unused_patterns()
{
    Random random{37};
    XmModule module;
    module.channels = 10;
    module.instruments = {with_sample("a", looped(sample_8(2000, random), 1, 0, 2000)),
                          without_sample("b", 33), with_sample("c", sample_16(900, random))};
    // Twelve patterns, of which the order plays 0 to 4. The 32-row pattern 3 is among the played
    // ones, the 16-row pattern 8 among the unplayed.
    module.patterns = busy_patterns({64, 64, 64, 32, 64, 64, 64, 64, 16, 64, 64, 64}, 10, 3, random);
    set_order(module, {0, 1, 2, 3, 4, 3, 2, 1});
    return {"unused_patterns_at_end", module};
}

InteropModule missing_patterns()
{
    Random random{41};
    XmModule module;
    module.channels = 12;
    module.instruments = {with_sample("a", sample_8(700, random)), with_sample("b", looped(sample_16(640, random), 1, 64, 128))};
    module.patterns = busy_patterns({64, 64, 32, 64, 64}, 12, 2, random);
    // Only patterns 0 to 4 exist, so 7, 200, 5 and 255 are missing ones inside the song; 5 is the
    // first number past the end.
    set_order(module, {0, 7, 1, 200, 4, 5, 2, 3, 255});
    module.order[20] = 9;  // past the song, naming a missing pattern
    // Also past the song's 9 positions, but naming a pattern that exists.
    module.order[30] = 3;
    return {"missing_patterns", module};
}

InteropModule beyond_64th()
{
    Random random{53};
    XmModule module;
    module.channels = 16;
    module.instruments = {with_sample("a", looped(sample_8(4096, random), 1, 1024, 2048)),
                          with_sample("b", sample_16(3000, random))};
    std::vector<uint16_t> rows(70, 64);
    // Makes one pattern past the 64th short as well; the order below plays it.
    rows[66] = 32;
    module.patterns = busy_patterns(rows, 16, 2, random);
    // Plays all six patterns from 64 to 69, out of order and mixed with lower ones, so a
    // renumbering that relies on ascending order shows.
    set_order(module, {0, 64, 1, 65, 63, 69, 2, 62, 66, 3, 10, 67, 20, 68, 30, 40, 50, 60, 61, 5});
    module.order[100] = 66;  // past the song: written as 0
    module.order[101] = 33;
    return {"patterns_beyond_64th", module};
}

InteropModule long_song()
{
    Random random{67};
    XmModule module;
    module.channels = 18;
    module.instruments = {with_sample("a", sample_8(500, random)), with_sample("b", sample_8(501, random)),
                          without_sample("c", 29)};
    module.patterns = busy_patterns({64, 64, 64, 48, 64, 64, 64, 64, 64, 64}, 18, 3, random);
    // 200 positions are more than the 128 a MOD's order table holds.
    set_order(module, random_order(200, 10, random));
    return {"song_length_200", module};
}

InteropModule long_song_beyond_64th()
{
    Random random{71};
    XmModule module;
    module.channels = 4;
    module.instruments = {with_sample("a", looped(sample_16(5000, random), 2, 1000, 3000))};
    module.patterns = busy_patterns(std::vector<uint16_t>(72, 64), 4, 1, random);
    // Fills all 256 positions from 72 patterns, going past a MOD's order table and past 64
    // patterns at once, in four channels.
    set_order(module, random_order(256, 72, random));
    return {"song_length_256_beyond_64th", module};
}

InteropModule many_instruments()
{
    Random random{83};
    XmModule module;
    module.channels = 32;
    for (unsigned k = 0; k < 40; ++k) {
        const std::string name = "instrument " + std::to_string(k + 1);
        // This test comes first, so k = 24 is empty although it also divides by 3. It leaves eight
        // instruments of the 40 without a sample.
        if (k % 5 == 4)
            module.instruments.push_back(without_sample(name, k % 2 == 0 ? 29 : 263));
        else if (k % 3 == 0)
            module.instruments.push_back(with_sample(name, looped(sample_16(200 + k * 10, random), 1, 50, 100)));
        else
            module.instruments.push_back(with_sample(name, sample_8(300 + k * 7, random), k % 2 == 0 ? 243 : 263));
    }
    module.patterns = busy_patterns({64, 64, 50}, 32, 40, random);
    set_order(module, {0, 1, 2, 1});
    return {"forty_instruments", module};
}

InteropModule sample_lengths()
{
    Random random{97};
    XmModule module;
    module.channels = 8;
    // A MOD sample holds at most 65535 words, 131070 bytes. Both samples past the limit store
    // 140000 bytes, the 16-bit one as 70000 frames, and both at the limit store exactly 131070.
    // The 101 and 3 frames are odd counts, which whole words can't match.
    module.instruments = {
        with_sample("8-bit past the limit", looped(sample_8(140000, random), 1, 1000, 100000)),
        with_sample("16-bit past the limit", looped(sample_16(70000, random), 1, 2000, 60000)),
        with_sample("8-bit odd", sample_8(101, random)),
        with_sample("16-bit at the limit", sample_16(65535, random)),
        with_sample("8-bit at the limit", sample_8(131070, random)),
        with_sample("8-bit tiny", sample_8(3, random)),
    };
    XmSample odd_16 = sample_16(200, random);
    // The extra byte is half a frame, so halving the stored length gives 200 frames again.
    odd_16.data.push_back(0x55);  // 401 stored bytes
    module.instruments.push_back(with_sample("16-bit odd bytes", odd_16));
    module.patterns = busy_patterns({64}, 8, 7, random);
    set_order(module, {0});
    return {"sample_lengths", module};
}

// Sample volumes past the XM's 64, which some trackers store.
InteropModule loud_samples()
{
    Random random{101};
    XmModule module;
    module.channels = 4;
    // The highest volume in range, the first one past it, and two far above, up to the largest
    // byte. Each replaces the random volume the sample was made with.
    for (const uint8_t volume : {64, 65, 200, 255}) {
        XmSample sample = looped(sample_8(400, random), 1, 0, 400);
        sample.volume = volume;
        module.instruments.push_back(with_sample("volume " + std::to_string(volume), sample));
    }
    module.patterns = busy_patterns({64}, 4, 4, random);
    set_order(module, {0});
    return {"sample_volume_65", module};
}

// Cells naming instruments past the 31 a MOD holds, in a four-channel module.
InteropModule instrument_40()
{
    Random random{103};
    XmModule module;
    module.channels = 4;
    for (unsigned k = 0; k < 40; ++k)
        module.instruments.push_back(with_sample("instrument " + std::to_string(k + 1), sample_8(100 + k, random)));
    std::vector<XmCell> cells = busy_cells(64, 4, 40, random);
    // Fixed cells in the first three channels of row 0, set after the random ones so they stay:
    // instrument 40 with a note and an effect, 32 without a note, and 31, the last that fits.
    cells[0] = {49, 40, 0, 0x0C, 0x20};
    cells[1] = {0, 32, 0, 0, 0};
    cells[2] = {61, 31, 0, 0, 0};
    module.patterns = {make_pattern(64, cells)};
    set_order(module, {0});
    return {"instrument_40_in_cells", module};
}

// One channel more than a MOD holds.
InteropModule channels_33()
{
    Random random{107};
    XmModule module;
    module.channels = 33;
    module.instruments = {with_sample("lead", looped(sample_8(600, random), 1, 100, 400))};
    module.patterns = busy_patterns({64, 64}, 33, 1, random);
    set_order(module, {0, 1});
    return {"channels_33", module};
}

}  // namespace

std::vector<InteropModule> interop_modules()
{
    std::vector<InteropModule> modules;
    // Even counts from 4 to 32 make 15 modules; the 12 below bring the list to 27.
    for (uint16_t channels = 4; channels <= 32; channels += 2)
        modules.push_back(channel_sweep(channels));
    modules.push_back(pattern_lengths());
    modules.push_back(header_sizes());
    modules.push_back(unused_patterns());
    modules.push_back(missing_patterns());
    modules.push_back(beyond_64th());
    modules.push_back(long_song());
    modules.push_back(long_song_beyond_64th());
    modules.push_back(many_instruments());
    modules.push_back(sample_lengths());
    modules.push_back(loud_samples());
    modules.push_back(instrument_40());
    modules.push_back(channels_33());
    return modules;
}

// GoogleTest finds this by argument type and prints the module's name in its messages instead of
// the raw bytes of the object.
void PrintTo(const InteropModule& module, std::ostream* out) { *out << module.name; }
