// Writes the modules that bench/fidelity.sh converts and scores: short tunes
// made with the XM builder, each leaning on one thing of the XM that a MOD
// cannot hold as it stands, and named for it. Samples are waveforms made
// here; every melody comes from a fixed seed, so the files are the same on
// every run.
//
//   make_fidelity_modules DIR
//
// writes DIR/NAME.xm for every module, and into DIR/sanity/ the modules the
// meter is checked with: silence.xm (no notes), and mod_safe.xm moved a
// semitone up (transposed.xm), played 5% faster (faster.xm) and with every
// sample at half its volume (quieter.xm, which must still score about 1).

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "testkit/xm_builder.h"

namespace {

// XM effect numbers beyond F, by letter.
constexpr uint8_t fx_global_volume = 16;  // G
constexpr uint8_t fx_key_off = 20;        // K
constexpr uint8_t fx_panning_slide = 25;  // P
constexpr uint8_t fx_retrigger = 27;      // R
constexpr uint8_t fx_tremor = 29;         // T
constexpr uint8_t fx_extra_fine = 33;     // X

constexpr uint8_t key_off = 97;

// A linear congruential generator of our own: std::uniform_int_distribution
// differs between standard libraries, and the modules must not.
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    int below(int count) { return static_cast<int>(next() % static_cast<uint32_t>(count)); }

private:
    uint32_t state_;
};

// ---- Samples ----

std::vector<int8_t> square_wave(int length, int amplitude)
{
    std::vector<int8_t> frames;
    for (int k = 0; k < length; ++k)
        frames.push_back(static_cast<int8_t>(k < length / 2 ? amplitude : -amplitude));
    return frames;
}

std::vector<int8_t> saw_wave(int length, int amplitude)
{
    std::vector<int8_t> frames;
    for (int k = 0; k < length; ++k)
        frames.push_back(static_cast<int8_t>(-amplitude + 2 * amplitude * k / length));
    return frames;
}

// A sine with a little of its second and third harmonic, so that a pitch
// error moves more than one band.
std::vector<int8_t> soft_sine(int length, int amplitude)
{
    std::vector<int8_t> frames;
    for (int k = 0; k < length; ++k) {
        const double phase = 2.0 * std::numbers::pi * k / length;
        const double value = std::sin(phase) + 0.3 * std::sin(2 * phase) + 0.15 * std::sin(3 * phase);
        frames.push_back(static_cast<int8_t>(std::lround(amplitude * value / 1.3)));
    }
    return frames;
}

std::vector<int16_t> sine_16(int length, int amplitude)
{
    std::vector<int16_t> frames;
    for (int k = 0; k < length; ++k)
        frames.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * k / length))));
    return frames;
}

std::vector<int16_t> saw_16(int length, int amplitude)
{
    std::vector<int16_t> frames;
    for (int k = 0; k < length; ++k)
        frames.push_back(static_cast<int16_t>(-amplitude + 2 * amplitude * k / length));
    return frames;
}

// Decaying noise: a hi-hat or a snare, by its length.
std::vector<int8_t> noise_burst(int length, double decay, uint32_t seed)
{
    Random random(seed);
    std::vector<int8_t> frames;
    for (int k = 0; k < length; ++k) {
        const double envelope = std::exp(-k / decay);
        frames.push_back(static_cast<int8_t>(std::lround((random.below(220) - 110) * envelope)));
    }
    return frames;
}

// A sine that falls from 150 to 50 Hz at 8363 Hz: a bass drum.
std::vector<int8_t> kick(int length)
{
    std::vector<int8_t> frames;
    double phase = 0.0;
    for (int k = 0; k < length; ++k) {
        const double hz = 50.0 + 100.0 * std::exp(-k / 600.0);
        phase += 2.0 * std::numbers::pi * hz / 8363.0;
        frames.push_back(static_cast<int8_t>(std::lround(120.0 * std::sin(phase) * std::exp(-k / 1500.0))));
    }
    return frames;
}

// A plucked tone: a cycle of 64 frames with harmonics that fades out.
std::vector<int8_t> pluck(int length)
{
    std::vector<int8_t> frames;
    for (int k = 0; k < length; ++k) {
        const double phase = 2.0 * std::numbers::pi * k / 64.0;
        const double value = std::sin(phase) + 0.5 * std::sin(2 * phase) * std::exp(-k / 800.0) + 0.25 * std::sin(3 * phase);
        frames.push_back(static_cast<int8_t>(std::lround(70.0 * value * std::exp(-k / 1800.0))));
    }
    return frames;
}

// Named samples, looped whole when `loop`.
XmSample sample_8(const std::string& name, const std::vector<int8_t>& frames, bool loop, uint8_t volume = 64)
{
    const auto length = static_cast<int32_t>(loop ? frames.size() : 0);
    XmSample sample = frames_sample_8(frames, loop ? LoopType::forward : LoopType::none, 0, length);
    sample.name = name;
    sample.volume = volume;
    return sample;
}

XmSample sample_16(const std::string& name, const std::vector<int16_t>& frames, bool loop, uint8_t volume = 64)
{
    const auto length = static_cast<int32_t>(loop ? frames.size() : 0);
    XmSample sample = frames_sample_16(frames, loop ? LoopType::forward : LoopType::none, 0, length);
    sample.name = name;
    sample.volume = volume;
    return sample;
}

XmInstrument instrument(const std::string& name, const XmSample& sample)
{
    XmInstrument result;
    result.name = name;
    result.sample = sample;
    return result;
}

// The usual band: 1 square lead, 2 saw bass, 3 sine pad, 4 hi-hat, 5 kick.
std::vector<XmInstrument> band_instruments()
{
    return {
        instrument("square lead", sample_8("square 64", square_wave(64, 70), true, 48)),
        instrument("saw bass", sample_8("saw 64", saw_wave(64, 100), true, 56)),
        instrument("sine pad", sample_8("sine 64", soft_sine(64, 100), true, 40)),
        instrument("hi-hat", sample_8("noise", noise_burst(1500, 250.0, 7), false, 36)),
        instrument("kick", sample_8("kick", kick(4000), false, 64)),
    };
}

// ---- Patterns ----

void set_effect(XmCell& cell, uint8_t type, int parameter)
{
    cell.effect_type = type;
    cell.effect_parameter = static_cast<uint8_t>(parameter);
}

class Grid {
public:
    Grid(int rows, int channels) : rows_(rows), channels_(channels), cells_(static_cast<size_t>(rows * channels)) {}
    int rows() const { return rows_; }
    int channels() const { return channels_; }
    XmCell& at(int row, int channel) { return cells_[static_cast<size_t>(row * channels_ + channel)]; }
    XmPattern pattern() const { return make_pattern(static_cast<uint16_t>(rows_), cells_); }

private:
    int rows_;
    int channels_;
    std::vector<XmCell> cells_;
};

// Natural minor; degrees past the octave go on into the next.
uint8_t scale_note(int base, int degree)
{
    static const int steps[7] = {0, 2, 3, 5, 7, 8, 10};
    const int octave = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
    const int within = degree - octave * 7;
    return static_cast<uint8_t>(base + 12 * octave + steps[within]);
}

struct Band {
    int lead_channel = 0;
    int bass_channel = 1;
    int pad_channel = 2;
    int drum_channel = 3;
    uint8_t lead = 1, bass = 2, pad = 3, hat = 4, kick = 5;  // instrument numbers, 0: that voice left out
    int lead_base = 61;  // C-5
    int bass_base = 37;  // C-3
    int pad_base = 49;   // C-4
    int lead_every = 2;  // rows between lead notes
};

// A bar of four chords over the grid: a lead that walks the scale, a bass on
// the chord roots, a pad that arpeggiates the chord, and drums. `section`
// shifts the chord progression, so that patterns differ.
void play_band(Grid& grid, const Band& band, Random& random, int section)
{
    static const int progression[8] = {0, 5, 2, 6, 3, 0, 4, 4};
    int degree = 4 + random.below(3);
    for (int row = 0; row < grid.rows(); ++row) {
        const int chord = progression[(row / 16 + section) % 8];
        if (band.lead != 0 && row % band.lead_every == 0 && random.below(8) != 0) {
            degree += random.below(5) - 2;
            degree = std::max(0, std::min(11, degree));
            grid.at(row, band.lead_channel) = {scale_note(band.lead_base, degree), band.lead, 0, 0, 0};
        }
        if (band.bass != 0 && row % 4 == 0) {
            const int octave = (row % 8 == 4) ? 7 : 0;
            grid.at(row, band.bass_channel) = {scale_note(band.bass_base, chord + octave), band.bass, 0, 0, 0};
        }
        if (band.pad != 0 && row % 4 == 2) {
            const int tone = (row / 4) % 3 * 2;  // root, third, fifth
            grid.at(row, band.pad_channel) = {scale_note(band.pad_base, chord + tone), band.pad, 0, 0, 0};
        }
        if (row % 8 == 0 && band.kick != 0)
            grid.at(row, band.drum_channel) = {49, band.kick, 0, 0, 0};
        else if (row % 2 == 0 && band.hat != 0)
            grid.at(row, band.drum_channel) = {61, band.hat, 0, 0x0C, static_cast<uint8_t>(row % 4 == 0 ? 0x30 : 0x18)};
    }
}

void set_song(XmModule& module, const std::vector<uint8_t>& order)
{
    module.song_length = static_cast<uint16_t>(order.size());
    for (size_t k = 0; k < order.size(); ++k)
        module.order[k] = order[k];
}

// One pattern of a made song: its rows, where it starts in the chord
// progression, and the band that plays it (none: the pattern stays empty).
struct Part {
    int rows = 64;
    int section = 0;
    std::optional<Band> band = Band{};
};

// `count` patterns of 64 rows played by `band`, at sections 0, `step`, 2 × `step`...
std::vector<Part> parts(int count, int step, const Band& band = {})
{
    std::vector<Part> made;
    for (int k = 0; k < count; ++k)
        made.push_back(Part{64, k * step, band});
    return made;
}

// What a song adds to a pattern once the band has played it, told the
// pattern's index; the song's Random goes on from the band's.
using Touch = std::function<void(Grid&, int part, Random&)>;

// The skeleton of the made songs: Amiga frequencies, as in a MOD; the band's
// instruments; one 4-channel pattern for each part, played from `seed` and
// then touched; and the order.
XmModule band_song(const std::string& name, uint32_t seed, const std::vector<Part>& song_parts,
                   const std::vector<uint8_t>& order, const Touch& touch = {})
{
    XmModule module;
    module.name = name;
    module.flags = 0;
    module.instruments = band_instruments();
    Random random(seed);
    for (size_t k = 0; k < song_parts.size(); ++k) {
        const Part& part = song_parts[k];
        Grid grid(part.rows, 4);
        if (part.band)
            play_band(grid, *part.band, random, part.section);
        if (touch)
            touch(grid, static_cast<int>(k), random);
        module.patterns.push_back(grid.pattern());
    }
    set_song(module, order);
    return module;
}

// Only what a MOD holds: 4 channels, patterns of 64 rows, notes 25..84,
// effects 0 to F with parameters, forward loops, speed 6 and 125 BPM, Amiga
// frequencies. `transpose` and `bpm` make the sanity modules.
XmModule mod_safe(int transpose = 0, uint16_t bpm = 125)
{
    Band band;
    band.lead_base += transpose;
    band.bass_base += transpose;
    band.pad_base += transpose;
    XmModule module = band_song("mod safe", 101, parts(4, 2, band), {0, 1, 2, 1, 3}, [](Grid& grid, int, Random&) {
        // Effects a MOD carries, each with its parameter.
        set_effect(grid.at(8, 0), 0x04, 0x46);   // vibrato
        set_effect(grid.at(10, 0), 0x04, 0x46);
        set_effect(grid.at(18, 2), 0x00, 0x37);  // arpeggio
        set_effect(grid.at(34, 2), 0x00, 0x47);
        set_effect(grid.at(41, 0), 0x0A, 0x04);  // volume slide
        set_effect(grid.at(48, 1), 0x01, 0x02);  // slides
        set_effect(grid.at(52, 1), 0x02, 0x02);
        set_effect(grid.at(57, 0), 0x0E, 0xA2);  // fine volume up
        if (grid.at(60, 0).note != 0)
            set_effect(grid.at(60, 0), 0x03, 0x10);  // tone portamento to the new note
    });
    module.bpm = bpm;
    return module;
}

// Relative notes and finetunes that the MOD's note and finetune must carry.
XmModule relative_note()
{
    Band band;
    band.lead_base = 49;  // sounds at C-5
    band.bass_base = 42;  // sounds at C-3 + 0
    band.pad_base = 25;   // sounds at C-4
    XmModule module = band_song("relative note", 202, parts(3, 3, band), {0, 1, 2, 0});
    module.instruments[0].sample->relative_note = 12;  // lead an octave up
    module.instruments[0].sample->finetune = -16;
    module.instruments[1].sample->relative_note = -5;
    module.instruments[1].sample->finetune = 40;
    module.instruments[2].sample->relative_note = 24;
    module.instruments[2].sample->finetune = 8;
    return module;
}

// Speed 3 and 150 BPM in the header, and no F command in the song to set them.
XmModule tempo_bpm()
{
    XmModule module = band_song("tempo bpm", 303, parts(4, 1), {0, 1, 2, 3, 1, 2});
    module.tempo = 3;
    module.bpm = 150;
    return module;
}

// Samples that do not loop but store a loop start and length: plucks and
// drums whose tails a loop would hold.
XmModule no_loop_values()
{
    Band band;
    band.lead_every = 4;
    band.pad = 0;
    XmModule module = band_song("no loop values", 404, parts(3, 2, band), {0, 1, 2}, [](Grid& grid, int, Random& random) {
        // Sparse plucks on the third channel, whose tails ring alone.
        for (int row = 6; row < 64; row += 16)
            grid.at(row, 2) = {scale_note(61, random.below(8)), 1, 0, 0, 0};
    });
    XmSample plucked = sample_8("pluck", pluck(6000), false, 60);
    plucked.loop_start = 1024;
    plucked.loop_length = 640;
    XmSample bass = sample_8("bass pluck", pluck(5000), false, 64);
    bass.loop_start = 2000;
    bass.loop_length = 1600;
    XmSample snare = sample_8("snare", noise_burst(3000, 500.0, 11), false, 44);
    snare.loop_start = 1000;
    snare.loop_length = 1000;
    XmSample drum = sample_8("kick", kick(4000), false, 64);
    drum.loop_start = 2500;
    drum.loop_length = 1500;
    module.instruments = {instrument("pluck", plucked), instrument("bass pluck", bass), instrument("pad", sample_8("sine", soft_sine(64, 90), true, 24)),
                          instrument("snare", snare), instrument("kick", drum)};
    return module;
}

// Effects G to X: multi-retrigger, tremor, panning slide, global volume,
// key-off and extra fine slides, which the MOD's effect nibble cannot name.
XmModule effects_above_f()
{
    return band_song("effects above f", 505, parts(4, 2), {0, 1, 2, 3}, [](Grid& grid, int section, Random&) {
        for (int row = 0; row < 64; ++row) {
            XmCell& lead = grid.at(row, 0);
            XmCell& pad = grid.at(row, 2);
            XmCell& drum = grid.at(row, 3);
            if (row % 16 == 4)
                set_effect(lead, fx_tremor, 0x21);
            if (row % 16 == 10)
                set_effect(lead, fx_extra_fine, row % 32 == 10 ? 0x18 : 0x28);
            if (row % 16 == 14 && pad.note != 0)
                set_effect(pad, fx_key_off, 0x03);
            if (row % 8 == 6 && drum.note != 0)
                set_effect(drum, fx_retrigger, row % 16 == 6 ? 0x82 : 0x03);
            if (row % 32 == 20)
                set_effect(pad, fx_panning_slide, 0x40);
        }
        set_effect(grid.at(0, 1), fx_global_volume, section % 2 == 0 ? 0x40 : 0x20);
        set_effect(grid.at(32, 1), fx_global_volume, 0x30);
    });
}

// Patterns of 128 and 96 rows, longer than a MOD pattern.
XmModule long_patterns()
{
    return band_song("long patterns", 606, {Part{128, 4}, Part{96, 3}, Part{64, 2}}, {0, 1, 2, 1});
}

// Patterns of 16, 32 and 48 rows, shorter than a MOD pattern.
XmModule short_patterns()
{
    return band_song("short patterns", 707, {Part{16, 1}, Part{32, 2}, Part{48, 3}}, {0, 1, 2, 1, 0, 2, 0, 1});
}

// The volume column: set volume, slides, fine slides, vibrato and tone
// portamento.
XmModule volume_column()
{
    return band_song("volume column", 808, parts(3, 3), {0, 1, 2, 0}, [](Grid& grid, int, Random&) {
        for (int row = 0; row < 64; ++row) {
            XmCell& lead = grid.at(row, 0);
            XmCell& bass = grid.at(row, 1);
            XmCell& pad = grid.at(row, 2);
            if (lead.note != 0) {
                static const uint8_t volumes[4] = {0x50, 0x20, 0x38, 0x18};
                lead.volume = volumes[(row / 2) % 4];
            } else if (row % 2 == 1) {
                lead.volume = row % 8 < 4 ? 0x64 : 0x72;  // slide down 4, up 2
            }
            if (row % 16 == 12 && lead.note == 0)
                lead.volume = 0xB6;  // vibrato depth
            if (row % 16 == 13)
                lead.volume = 0xA4;  // vibrato speed
            if (bass.note != 0 && row % 8 == 4)
                bass.volume = 0x30;
            if (row % 4 == 1)
                bass.volume = 0x83;  // fine slide down
            if (row % 4 == 3)
                bass.volume = 0x92;  // fine slide up
            if (pad.note != 0 && row % 16 == 10)
                pad.volume = 0xF3;  // tone portamento to the new note
            else if (pad.note != 0)
                pad.volume = static_cast<uint8_t>(0x10 + 16 + 8 * ((row / 4) % 5));
        }
    });
}

// Effects whose parameter 00 repeats the last one given in an XM, where a
// MOD does nothing: 1, 2, A, 5, 6, E1, E2, EA, EB.
XmModule effect_memory()
{
    Band band;
    band.lead_every = 8;
    return band_song("effect memory", 909, parts(3, 2, band), {0, 1, 2}, [](Grid& grid, int, Random&) {
        for (int row = 0; row < 64; ++row) {
            XmCell& lead = grid.at(row, 0);
            XmCell& bass = grid.at(row, 1);
            XmCell& pad = grid.at(row, 2);
            const int phase = row % 8;
            const int bar = (row / 8) % 4;
            // The lead slides, up in one bar and down in the next, the first
            // row with a value and the rows after with 00.
            if (bar == 0)
                set_effect(lead, 0x01, phase == 0 ? 0x04 : 0x00);
            else if (bar == 1)
                set_effect(lead, 0x02, phase == 0 ? 0x06 : 0x00);
            else if (bar == 2)
                set_effect(lead, 0x0A, phase == 0 ? 0x03 : 0x00);
            else if (phase == 0)
                set_effect(lead, 0x04, 0x58);  // vibrato, then 6 00
            else
                set_effect(lead, 0x06, phase == 1 ? 0x02 : 0x00);
            // The pad: tone portamento with volume slide, 5 then 5 00.
            if (pad.note != 0 && row % 16 == 6)
                set_effect(pad, 0x03, 0x08);
            else if (row % 16 == 7)
                set_effect(pad, 0x05, 0x02);
            else if (row % 16 > 7 && row % 16 < 12)
                set_effect(pad, 0x05, 0x00);
            // The bass: fine slides and fine volume slides.
            if (row % 4 == 1)
                set_effect(bass, 0x0E, row % 16 == 1 ? 0x13 : 0x10);
            else if (row % 4 == 2)
                set_effect(bass, 0x0E, row % 16 == 2 ? 0x24 : 0x20);
            else if (row % 4 == 3 && row % 32 < 16)
                set_effect(bass, 0x0E, row % 16 == 3 ? 0xB4 : 0xB0);
            else if (row % 4 == 3)
                set_effect(bass, 0x0E, row % 16 == 3 ? 0xA3 : 0xA0);
        }
    });
}

// Key-off (note 97) on instruments without an envelope, which cuts the note.
XmModule key_off_notes()
{
    Band band;
    band.lead_every = 4;
    return band_song("key off", 1010, parts(3, 2, band), {0, 1, 2, 1}, [](Grid& grid, int, Random&) {
        for (int row = 0; row < 64; ++row) {
            if (grid.at(row, 0).note != 0 && row + 1 < 64 && row % 8 == 0)
                grid.at(row + 1, 0) = {key_off, 0, 0, 0, 0};
            if (grid.at(row, 0).note != 0 && row + 2 < 64 && row % 8 == 4)
                grid.at(row + 2, 0) = {key_off, 0, 0, 0, 0};
            if (grid.at(row, 1).note != 0 && row + 2 < 64)
                grid.at(row + 2, 1) = {key_off, 0, 0, 0, 0};
            if (grid.at(row, 2).note != 0 && row + 1 < 64 && row % 8 == 2)
                grid.at(row + 1, 2) = {key_off, 0, 0, 0, 0};
        }
    });
}

// Instruments of two and three samples, chosen by the note map.
XmModule multi_sample()
{
    Band band;
    band.lead_base = 56;  // walks across the split points
    XmModule module = band_song("multi sample", 1111, parts(3, 3, band), {0, 1, 2});
    XmInstrument& lead = module.instruments[0];
    lead.name = "lead, three samples";
    lead.sample = sample_8("sine low", soft_sine(64, 100), true, 48);
    lead.more_samples = {sample_8("square mid", square_wave(64, 60), true, 40), sample_8("saw high", saw_wave(32, 80), true, 44)};
    lead.more_samples[1].relative_note = -12;  // a 32-frame cycle, an octave down
    for (int note = 0; note < 96; ++note)
        lead.note_map[static_cast<size_t>(note)] = note < 60 ? 0 : (note < 66 ? 1 : 2);
    XmInstrument& bass = module.instruments[1];
    bass.name = "bass, two samples";
    bass.more_samples = {sample_16("saw 16-bit", saw_16(128, 20000), true, 56)};
    for (int note = 0; note < 96; ++note)
        bass.note_map[static_cast<size_t>(note)] = note < 40 ? 0 : 1;
    return module;
}

// Ping-pong loops: a saw cycle played back and forth is a triangle of twice
// the period, and a longer loop turns over in the middle.
XmModule ping_pong()
{
    XmModule module = band_song("ping pong", 1212, parts(3, 2), {0, 1, 2});
    module.instruments[0].sample->data = delta_encode_8(saw_wave(64, 80));
    module.instruments[0].sample->type = 0x02;
    module.instruments[1].sample->type = 0x02;
    // A tone that rises in pitch through the sample: forward it jumps back
    // to the start, ping-pong it falls again.
    std::vector<int8_t> sweep;
    double phase = 0.0;
    for (int k = 0; k < 3000; ++k) {
        phase += 2.0 * std::numbers::pi * (1.0 + k / 3000.0) / 64.0;
        sweep.push_back(static_cast<int8_t>(std::lround(90.0 * std::sin(phase))));
    }
    XmSample swept = sample_8("sweep", sweep, false, 40);
    swept.type = 0x02;
    swept.loop_start = 1000;
    swept.loop_length = 2000;
    module.instruments[2].sample = swept;
    return module;
}

// 16-bit samples whose low byte matters: quiet sines, alone and under a
// 16-bit bass.
XmModule sixteen_bit()
{
    std::vector<Part> song_parts = parts(3, 2);
    song_parts[0].band->bass = 0;  // the quiet sines alone
    song_parts[0].band->hat = 0;
    song_parts[0].band->kick = 0;
    XmModule module = band_song("sixteen bit", 1313, song_parts, {0, 1, 2, 0});
    module.instruments = {
        instrument("quiet sine", sample_16("sine, amplitude 300", sine_16(64, 300), true, 64)),
        instrument("saw bass 16", sample_16("saw 16-bit", saw_16(128, 16000), true, 56)),
        instrument("soft sine", sample_16("sine, amplitude 900", sine_16(128, 900), true, 64)),
        instrument("hi-hat", sample_8("noise", noise_burst(1500, 250.0, 7), false, 36)),
        instrument("kick", sample_8("kick", kick(4000), false, 64)),
    };
    return module;
}

// Notes far out of the MOD's five octaves once the relative note is added.
XmModule out_of_range()
{
    Band band;
    band.lead_base = 37;  // sounds at C-6 and up
    band.pad_base = 37;   // sounds at C-1: out of the MOD below
    band.bass_base = 25;  // C-2, the lowest MOD note, and up
    XmModule module = band_song("out of range", 1414, parts(3, 2, band), {0, 1, 2});
    module.instruments[0].sample->relative_note = 36;  // lead three octaves up
    module.instruments[2].sample->relative_note = -24;
    module.instruments[2].sample->data = delta_encode_8(soft_sine(16, 100));  // a short cycle, so it sounds
    module.instruments[2].sample->loop_length = 16;
    return module;
}

// A restart position of 1: the song loops back past its intro.
// bench/fidelity.sh plays this one twice through.
XmModule restart()
{
    Band intro;  // a pad and a kick, nothing else
    intro.lead = 0;
    intro.bass = 0;
    intro.hat = 0;
    XmModule module = band_song("restart", 1515, {Part{64, 0, intro}, Part{64, 1}, Part{64, 4}}, {0, 1, 2});
    module.restart = 1;
    return module;
}

// 70 patterns in the file, 6 of them played, three of those beyond the 64th.
XmModule many_patterns()
{
    std::vector<Part> song_parts;
    for (int index = 0; index < 70; ++index) {
        song_parts.push_back(Part{64, index});
        if (index >= 3 && index < 66)
            song_parts.back().band.reset();
    }
    return band_song("many patterns", 1616, song_parts, {0, 66, 1, 67, 2, 69});
}

// Volume envelopes with sustain and fadeout, released by key-off.
XmModule envelope()
{
    Band band;
    band.lead_every = 4;
    XmModule module = band_song("envelope", 1717, parts(3, 2, band), {0, 1, 2, 0}, [](Grid& grid, int, Random&) {
        for (int row = 0; row < 64; ++row) {
            if (grid.at(row, 0).note != 0 && row % 8 == 4 && row + 2 < 64)
                grid.at(row + 2, 0) = {key_off, 0, 0, 0, 0};
            if (row % 16 == 14)
                grid.at(row, 2) = {key_off, 0, 0, 0, 0};
        }
    });
    XmInstrument& lead = module.instruments[0];
    lead.volume_envelope.points = {{0, 0}, {3, 64}, {12, 36}, {40, 28}, {80, 0}};
    lead.volume_envelope.sustain = 3;
    lead.volume_envelope.flags = 0x03;  // on, sustain
    lead.fadeout = 1500;
    XmInstrument& pad = module.instruments[2];
    pad.volume_envelope.points = {{0, 0}, {30, 64}, {60, 40}, {90, 40}};
    pad.volume_envelope.sustain = 3;
    pad.volume_envelope.flags = 0x03;
    pad.fadeout = 400;
    XmInstrument& bass = module.instruments[1];
    bass.volume_envelope.points = {{0, 64}, {6, 40}, {20, 12}, {40, 0}};
    bass.volume_envelope.flags = 0x01;  // a pluck, no sustain
    return module;
}

// A bigger song of the kind trackers write: 8 channels, linear frequencies,
// relative notes, envelopes, a 16-bit bass, volume column, a key-off and an
// effect above F, a 96-row pattern.
XmModule linear_song()
{
    XmModule module;
    module.name = "linear song";
    module.channels = 8;
    module.flags = 0x0001;  // linear frequency table
    module.tempo = 5;
    module.bpm = 132;
    module.instruments = band_instruments();
    module.instruments[1] = instrument("saw bass 16", sample_16("saw 16-bit", saw_16(128, 18000), true, 56));
    module.instruments[0].sample->relative_note = 12;
    module.instruments[0].volume_envelope.points = {{0, 0}, {2, 64}, {10, 40}, {30, 30}, {60, 0}};
    module.instruments[0].volume_envelope.sustain = 3;
    module.instruments[0].volume_envelope.flags = 0x03;
    module.instruments[0].fadeout = 1000;
    module.instruments.push_back(instrument("pluck", sample_8("pluck", pluck(6000), false, 48)));
    module.instruments.push_back(instrument("snare", sample_8("snare", noise_burst(3000, 500.0, 11), false, 40)));
    module.instruments.push_back(instrument("saw lead", sample_8("saw 64", saw_wave(64, 60), true, 32)));
    Random random(1818);
    for (int section = 0; section < 5; ++section) {
        const int rows = section == 3 ? 96 : 64;
        Grid grid(rows, 8);
        Band first;
        first.lead_base = 49;  // sounds at C-5, with the relative note
        play_band(grid, first, random, section);
        Band second;
        second.lead_channel = 4, second.bass_channel = 5, second.pad_channel = 6, second.drum_channel = 7;
        second.lead = 6, second.bass = 0, second.pad = 8, second.hat = 0, second.kick = 0;
        second.lead_base = 61, second.pad_base = 61, second.lead_every = 4;
        play_band(grid, second, random, section + 2);
        for (int row = 0; row < rows; ++row) {
            if (row % 16 == 8)
                grid.at(row, 7) = {61, 7, 0, 0, 0};  // snare
            if (grid.at(row, 0).note != 0 && row % 8 == 6 && row + 1 < rows)
                grid.at(row + 1, 0) = {key_off, 0, 0, 0, 0};
            if (grid.at(row, 6).note != 0)
                grid.at(row, 6).volume = static_cast<uint8_t>(0x10 + 20 + 4 * (row % 8));
            if (row % 32 == 20)
                set_effect(grid.at(row, 4), fx_extra_fine, 0x14);
            if (row % 16 == 2 && grid.at(row, 0).note == 0)
                set_effect(grid.at(row, 0), 0x04, row % 32 == 2 ? 0x36 : 0x00);  // vibrato, then from memory
        }
        module.patterns.push_back(grid.pattern());
    }
    set_song(module, {0, 1, 2, 3, 1, 4, 0});
    return module;
}

// Nothing plays: the meter must score a song against this low.
XmModule silence()
{
    return band_song("silence", 0, {Part{64, 0, std::nullopt}}, {0, 0, 0, 0, 0});
}

bool write_module(const std::filesystem::path& path, const XmModule& module)
{
    const Bytes bytes = build_xm(module);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_fidelity_modules: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fidelity_modules DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir / "sanity", error);
    if (error) {
        std::fprintf(stderr, "make_fidelity_modules: cannot make %s: %s\n", dir.c_str(), error.message().c_str());
        return 1;
    }
    const std::vector<std::pair<std::string, std::function<XmModule()>>> modules = {
        {"mod_safe", [] { return mod_safe(); }},
        {"relative_note", relative_note},
        {"tempo_bpm", tempo_bpm},
        {"no_loop_values", no_loop_values},
        {"effects_above_f", effects_above_f},
        {"long_patterns", long_patterns},
        {"short_patterns", short_patterns},
        {"volume_column", volume_column},
        {"effect_memory", effect_memory},
        {"key_off", key_off_notes},
        {"multi_sample", multi_sample},
        {"ping_pong", ping_pong},
        {"sixteen_bit", sixteen_bit},
        {"out_of_range", out_of_range},
        {"restart", restart},
        {"many_patterns", many_patterns},
        {"envelope", envelope},
        {"linear_song", linear_song},
    };
    bool ok = true;
    for (const auto& [name, make] : modules)
        ok = write_module(dir / (name + ".xm"), make()) && ok;
    ok = write_module(dir / "sanity" / "silence.xm", silence()) && ok;
    ok = write_module(dir / "sanity" / "transposed.xm", mod_safe(1)) && ok;
    ok = write_module(dir / "sanity" / "faster.xm", mod_safe(0, 131)) && ok;
    XmModule quieter = mod_safe();
    for (XmInstrument& instrument : quieter.instruments)
        instrument.sample->volume = static_cast<uint8_t>(instrument.sample->volume / 2);
    ok = write_module(dir / "sanity" / "quieter.xm", quieter) && ok;
    return ok ? 0 : 1;
}
