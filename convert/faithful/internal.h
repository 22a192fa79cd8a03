// What the parts of the faithful conversion share.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "convert/faithful/analysis.h"
#include "convert/faithful/faithful.h"
#include "convert/standard_rules.h"
#include "xm/xm_format.h"

namespace faithful {

inline constexpr int octave = 12;  // semitones
// A sample is halved or doubled at most this many times.
inline constexpr int max_octave_shift = 3;

// The MOD finetune of an XM finetune: the nearest eighth of a semitone,
// -8..8; 8 carries into the note.
int finetune_eighths(int8_t finetune);
// Semitones a sample's notes move: its relative note, and the carry of its
// finetune.
int sample_transpose(const SampleRecord& sample);
uint8_t sample_finetune_nibble(const SampleRecord& sample);
// The highest note a sample resampled by `shift` plays: a sample halved
// because it is longer than a MOD holds may use the octave above the table
// rather than be halved again, which would keep little of its sound.
int highest_note_of(const SampleRecord& sample, int shift, const Limits& limits);
// Octaves a sample is resampled by so that its notes from `lowest` to
// `highest` (XM notes, before its transposition) fit the period table:
// positive halves its frames that many times, negative doubles them.
// Where the notes span more than the table, the shift that fits the notes
// sounding longest: `weights` by XM note from 1 (see note_weights).
int octave_shift(const SampleRecord& sample, int lowest, int highest, const Limits& limits,
                 const std::array<uint64_t, 96>& weights);
// How long the notes of a sample that a shift puts in the table sound.
uint64_t fitting_weight(const SampleRecord& sample, int shift, const Limits& limits,
                        const std::array<uint64_t, 96>& weights);
// How long each note that the note map sends to sample `sample` sounds.
std::array<uint64_t, 96> note_weights(const std::array<NoteUse, 96>& notes, const InstrumentRecord& record,
                                      unsigned sample);
// The frames the reader keeps of a sample resampled by `shift`.
uint32_t kept_frames_for(const SampleRecord& sample, int shift);
// The MOD sample of an XM sample resampled by `shift`, with its loop as the
// XM plays it; retuned to its XM finetune where `retunes`.
ModSample faithful_sample(const InstrumentRecord& instrument, const SampleRecord& sample, int shift, bool retunes,
                          Losses& losses, int instrument_index, int sample_index);

// A windowed sinc of 16 taps, at 512 phases between two frames: how a frame
// between two others is made when a sample is retuned. The taps of phase
// p are sinc_taps floats from p * sinc_taps, for the frames -7..8 around.
inline constexpr int sinc_taps = 16;
inline constexpr int sinc_phases = 512;
const std::vector<float>& sinc_table();

// Where the frames of a sample resampled by `ratio` (1/2 to 2) are made:
// frame j at j / ratio, between source frame `frame` and the next, at
// `phase` 512ths of the way (rounded; 511 at most), as the division gives
// them. A fixed-point product finds them without dividing, except within a
// hair of a 1024th of a frame, where the division decides.
struct RetuneSteps {
    double ratio = 1.0;
    uint64_t step = 0;  // 1024 / ratio in 2^-32 units; 0 where it would not hold
    uint64_t last = 0;  // the source's last frame, where later ones stay
};
struct FilterPosition {
    uint64_t frame;
    unsigned phase;
};
// The steps for up to `frames` frames resampled from `source_frames`.
RetuneSteps retune_steps(double ratio, uint64_t frames, uint64_t source_frames);
// Where frame `j` is made.
FilterPosition position_of(const RetuneSteps& steps, uint64_t j);

// The retuning's filter makes 4 frames a step on any machine, and 8 or 16
// where the CPU has AVX2 or AVX-512: the bytes are the same. The conversion
// uses the widest the machine has.
unsigned filter_lanes();
bool has_filter_lanes(unsigned lanes);
// `frames` retuned by `ratio` as `faithful_sample` retunes them, looping
// from `loop_start` to their end where `loops`, by the filter of `lanes`
// lanes; empty where they are not resampled (or the machine lacks the lanes).
std::vector<uint8_t> retuned_frames(std::span<const uint8_t> frames, bool loops, uint32_t loop_start, double ratio,
                                    unsigned lanes);

inline constexpr unsigned chunk_rows = mod::rows_per_pattern;
inline constexpr size_t max_visits = 1024;  // a walk ends after this many

// A position's pattern; -1 for one the module lacks, which plays 64 empty rows.
int order_pattern(const ModuleModel& model, unsigned position);
// The rows a position's pattern plays: 64 for a missing or empty one, at most 256.
unsigned pattern_rows(const ModuleModel& model, int pattern);
// The cells of a row that the pattern holds; the rest are empty.
std::span<const XmCell> row_cells(const ModuleModel& model, int pattern, unsigned row);
// Pattern-break rows are stored as two decimal digits.
unsigned decimal_row(uint8_t parameter);
uint8_t decimal_parameter(unsigned row);
// The positions of the song: its length, at most the order table's 256.
unsigned song_positions(const ModuleModel& model);

// The song in play order: position after position, following pattern breaks
// and position jumps, until the song ends or jumps back (where it loops).
std::vector<Visit> walk_song(const ModuleModel& model, const CellMasks& masks);

// Which sample a note of an instrument plays; false when it plays none.
bool sample_of(const ModuleModel& model, unsigned instrument, unsigned note, SampleKey& key);

// FastTracker 2's fadeout volume of a note not yet faded: full.
inline constexpr int full_fade = 32768;

// What a channel plays and what its effects remember.
struct Channel {
    unsigned instrument = 0;  // from 1; 0 before the first
    unsigned note = 0;        // the last note, 1..96
    int slot = -1;
    int written_slot = -1;    // the sample the MOD channel plays: the last number written
    uint16_t period = 0;      // the MOD period of the last note
    uint8_t porta_up = 0, porta_down = 0, tone_porta = 0, volume_slide = 0, offset = 0;
    uint8_t vibrato_speed = 0, vibrato_depth = 0, tremolo_speed = 0, tremolo_depth = 0;
    uint8_t fine_up = 0, fine_down = 0, fine_volume_up = 0, fine_volume_down = 0;
    uint8_t retrig = 0, retrig_volume = 0, extra_fine_up = 0, extra_fine_down = 0;
    // The volume envelope and fadeout of the note playing, followed tick by
    // tick so that each row can set the volume they give.
    const VolumeEnvelope* envelope = nullptr;  // null: none playing
    // Its values by tick (see EnvelopeValues), read only while it plays. They
    // follow from `envelope`, so two channels compare through that alone.
    struct Values {
        const uint8_t* at = nullptr;  // null: none kept
        uint32_t last = 0;            // the last tick they hold
        // Where it stands (see row_stands): before the note is released,
        // from `stands` on where it `holds` at its sustain point (tick
        // still) or does not loop (past its last point, tick moving on);
        // after the release, past its last point where it does not loop.
        uint16_t stands = 0;  // at most `last`, as `last` is under 4096
        bool holds = false;
        bool loops = false;
        bool operator==(const Values&) const { return true; }
    } envelope_values;
    uint16_t fadeout = 0;
    uint32_t tick = 0;
    bool released = false;
    int fade = full_fade;
    int volume = mod::max_volume;  // the note's volume before the envelope
    int slide = 0;                 // this row's slide of it, each tick after the first
    int fine_slide = 0;            // and on its first tick
    unsigned cut = UINT32_MAX;     // the tick of this row that cuts it (EC), if any
    int written = -1;              // the last volume set in the MOD
    uint8_t global_slide = 0;      // what H remembers
    bool operator==(const Channel&) const = default;
};

// The envelope's value, 0..64, `tick` ticks into the note.
int envelope_value(const VolumeEnvelope& envelope, uint32_t tick);
// An envelope's value at every tick from 0 to its last point's, which every
// later tick keeps; empty for an envelope that is off, or longer than
// `max_kept_envelope_ticks`. A row reads a value for each of its ticks.
using EnvelopeValues = std::vector<uint8_t>;
inline constexpr uint32_t max_kept_envelope_ticks = 4096;
EnvelopeValues envelope_values(const VolumeEnvelope& envelope);
// An envelope's values as a note of it starts with them (see Channel).
Channel::Values envelope_start(const VolumeEnvelope& envelope, const EnvelopeValues& values);
// How a note's envelope moves on: it holds at the sustain point until the
// note is released, and jumps back from the loop's end to its start.
struct EnvelopeMotion {
    bool sustains = false;
    uint32_t sustain_tick = 0;
    bool loops = false;
    uint32_t loop_end = 0;
    uint32_t loop_start = 0;
};
template <class Note>
EnvelopeMotion envelope_motion(const Note& note)
{
    const VolumeEnvelope& envelope = *note.envelope;
    const unsigned points = std::min<unsigned>(envelope.point_count, xm::envelope_points);
    EnvelopeMotion motion;
    motion.sustains =
        (envelope.flags & xm::envelope_sustain) != 0 && envelope.sustain_point < points && !note.released;
    motion.loops = (envelope.flags & xm::envelope_loop) != 0 &&
                   envelope.loop_start_point < envelope.loop_end_point && envelope.loop_end_point < points;
    if (motion.sustains)
        motion.sustain_tick = envelope.ticks[envelope.sustain_point];
    if (motion.loops) {
        motion.loop_end = envelope.ticks[envelope.loop_end_point];
        motion.loop_start = envelope.ticks[envelope.loop_start_point];
    }
    return motion;
}
// The tick an envelope moves to from `tick`, as `motion` says.
inline uint32_t next_envelope_tick(uint32_t tick, const EnvelopeMotion& motion)
{
    if (motion.sustains && tick >= motion.sustain_tick)
        return tick;
    ++tick;
    return motion.loops && tick >= motion.loop_end ? motion.loop_start : tick;
}
// Moves the envelope of a note (a channel's, or a voice's of the Amiga fold)
// on by `ticks`, as `motion` says; a released note fades.
template <class Note>
void advance_envelope(Note& note, unsigned ticks, const EnvelopeMotion& motion)
{
    const uint32_t tick = note.tick;
    const uint32_t end = motion.loop_end;
    if (motion.sustains && tick >= motion.sustain_tick) {
        // held until the note is released
    } else if (!motion.loops || ticks == 0 || (motion.sustains && motion.sustain_tick < end) ||
               (tick < end && ticks < end - tick)) {
        // No jump back within the ticks (a sustain point before the loop's
        // end holds the note first): straight on, to that point at most.
        const uint64_t to = uint64_t{tick} + ticks;
        note.tick = static_cast<uint32_t>(motion.sustains ? std::min<uint64_t>(to, motion.sustain_tick) : to);
    } else {
        // Back to the loop's start on reaching its end, then round the loop;
        // it stays at the start where the sustain point holds it there, or
        // where the start is not before the end.
        const uint32_t jump = tick < end ? end - tick : 1;  // the tick that jumps back
        const uint32_t start = motion.loop_start;
        const bool stays = (motion.sustains && start >= motion.sustain_tick) || start >= end;
        note.tick = stays ? start : start + (ticks - jump) % (end - start);
    }
    if (note.released)
        note.fade = std::max(0, note.fade - static_cast<int>(note.fadeout) * static_cast<int>(ticks));
}
template <class Note>
void advance_envelope(Note& note, unsigned ticks)
{
    advance_envelope(note, ticks, envelope_motion(note));
}

// std::lround inline: the envelopes round a value for every tick of every
// row, the retuning of a sample one for every frame. Exact where the value
// and its fraction are (below 2^23), else the library's.
template <class Real>
long rounded(Real x)
{
    if (!(x > Real{-0x1p23} && x < Real{0x1p23}))
        return std::lround(x);
    const long whole = static_cast<long>(x);  // toward zero
    const Real fraction = x - static_cast<Real>(whole);
    return fraction >= Real{0.5} ? whole + 1 : fraction <= Real{-0.5} ? whole - 1 : whole;
}

// The volume a row's ticks play on the mean, rounded half up: `sum` adds
// for each of the row's `ticks` the product of the note's volume, the
// envelope's value, the fade and the global volume. The sum is an integer
// below 2^38 and a tick's mean differs from a half step by at least
// 1/`ticks`, far more than a double's rounding of the quotient, so this is
// what dividing in doubles and rounding gives, at a fraction of the cost.
inline int row_mean(int64_t sum, unsigned ticks)
{
    constexpr int product_bits = 27;  // 64 * 32768 * 64, a tick's full product
    static_assert(int64_t{mod::max_volume} * full_fade * mod::max_volume == int64_t{1} << product_bits);
    const int64_t half = int64_t{ticks} << (product_bits - 1);
    return static_cast<int>(((sum + half) >> product_bits) / ticks);
}

// A cell that holds nothing at all.
inline bool empty_cell(const XmCell& cell)
{
    return cell.note == 0 && cell.instrument == 0 && cell.volume == 0 && cell.effect_type == 0 &&
           cell.effect_parameter == 0;
}
// A cell that slides its note by tone portamento (3, 5 or the volume
// column's Fx), which keeps the note playing instead of starting it again.
inline bool slides_to_note(const XmCell& cell)
{
    return (cell.effect_type == mod::effect_tone_porta) | (cell.effect_type == mod::effect_tone_porta_slide) |
           (cell.volume >= 0xF0);
}

// A parameter of 00 that repeats what the XM effect remembers.
uint8_t remembered(uint8_t parameter, uint8_t& memory);
uint8_t remembered_nibbles(uint8_t parameter, uint8_t& high, uint8_t& low);

// A MOD sample slot: the XM sample it holds, the semitones its notes move,
// and the octaves its frames were resampled by (positive: halved).
struct Slot {
    SampleKey key;
    int transpose = 0;
    int shift = 0;
    int highest_note = 0;  // the highest its notes play (see highest_note_of)
};

// The MOD's sample slots, and the slot of each XM sample (-1 for none).
// Slots left free hold copies of a slot's sample whose default volume is
// one a volume column sets: by slot and volume, the slot whose number plays
// those frames at that volume (the slot itself, a copy) or -1.
// What a note of an instrument plays: its slot (-1 for none) and its period
// there, moved by octaves into the period table where it falls `outside`;
// whether it starts a volume envelope (that of its slot's instrument).
struct NoteSlot {
    int8_t slot = -1;
    bool outside = false;
    uint16_t period = 0;
    bool enveloped = false;
};
// An instrument's volume envelope plays.
inline bool envelope_plays(const VolumeEnvelope& envelope)
{
    return (envelope.flags & xm::envelope_on) != 0 && envelope.point_count != 0;
}
// The period of a note played by a slot, moved by octaves into the table
// where it falls outside the limits.
uint16_t slot_period(const Slot& slot, unsigned note, const Limits& limits, bool& outside);
// By instrument and note, what the note plays (its octave copy where only
// the copy holds it), so that a cell finds it with one look-up.
struct SlotTable {
    std::vector<Slot> slots;
    std::vector<int8_t> of = std::vector<int8_t>(size_t{instrument_table_size} * xm::max_samples, -1);
    // By instrument from 1 and note from 1: a row of none for instrument 0,
    // the module's instruments, and one of none at `lacking` that stands
    // for every instrument the module lacks.
    std::vector<NoteSlot> of_note = std::vector<NoteSlot>(xm::note_count);
    unsigned lacking = 0;
    // Indexed by the volume column that sets the volume (0x10 + volume), so
    // that a cell's column looks its slot up as it stands; -1 for the rest.
    std::vector<std::array<int8_t, 256>> by_volume;
    // By slot: the slot of its copy resampled by other octaves, or -1.
    std::vector<int8_t> octave_copies;
    // Some sample has such a copy: else no two slots hold one sample's
    // frames resampled by different octaves.
    bool any_octave_copy = false;
    // By slot: the first slot of the same frames, which `by_volume` lists
    // their volume copies under.
    std::vector<int8_t> bases;
    Limits limits;
};
// The slots of the chosen samples, numbered in order of first play, and
// their MOD samples in the plan (the model's frames of those that get frames
// of their own released); then, in the slots left, copies for the volumes
// that notes set most often beside an effect.
SlotTable fill_slots(ModuleModel& model, const SongAnalysis& song, ModPlan& plan);
// What a note of an instrument (from 1) plays.
inline const NoteSlot& note_slot(const SlotTable& slots, unsigned instrument, unsigned note)
{
    static constexpr NoteSlot none;
    if (note == 0 || note > xm::note_count)
        return none;
    return slots.of_note[size_t{std::min(instrument, slots.lacking)} * xm::note_count + note - 1];
}
// The slot a note of an instrument (from 1) plays; -1 for none.
inline int slot_for(const SlotTable& slots, unsigned instrument, unsigned note)
{
    return note_slot(slots, instrument, note).slot;
}
// The slot a note of `slot` plays with its volume column `column`, so that
// its sample number sets that volume: the slot itself where its default
// volume is that, a copy, or -1 for none.
inline int volume_slot(const SlotTable& slots, int slot, uint8_t column)
{
    return slot < 0 ? -1 : slots.by_volume[static_cast<size_t>(slot)][column];
}
// The entry of `by_volume` for a slot and a volume, 0..64.
inline int8_t& by_volume_entry(SlotTable& slots, size_t slot, unsigned volume)
{
    return slots.by_volume[slot][xm::volume_set_first + volume];
}
// Whether two slots hold the same frames (a slot and its volume copies).
bool same_frames(const SlotTable& slots, int a, int b);
// The slot whose number plays the frames of `slot` at `volume`: where there
// is none yet and `make`, a copy made in a slot left free (`samples` gets
// its MOD sample); else -1.
int volume_copy(SlotTable& slots, std::array<ModSample, mod::sample_slots>& samples, int slot, int volume,
                bool make);

// One MOD cell as it is made.
struct OutCell {
    uint16_t period = 0;
    uint8_t instrument = 0;
    uint8_t effect = 0;
    uint8_t parameter = 0;
    bool busy() const { return (effect | parameter) != 0; }
    void set(uint8_t e, uint8_t p)
    {
        effect = e;
        parameter = p;
    }
};

// The position jump and pattern break of a row, taken out of its cells to be
// written again in MOD terms.
struct RowJumps {
    bool jump = false;
    unsigned jump_to = 0;  // XM position
    bool brk = false;
    unsigned break_row = 0;
    // The cell converted last has a pattern loop (E6x), which a MOD may not
    // keep where its rows span two patterns.
    bool loop = false;
    // Channels whose B or D was taken out, which take the MOD's first.
    std::array<unsigned, 4> freed = {};
    unsigned freed_count = 0;
    void free_channel(unsigned c)
    {
        if (freed_count < freed.size())
            freed[freed_count++] = c;
    }
    // Speed and tempo commands taken out of a cell for its volume column, to
    // go in a free slot of the row: (channel, parameter).
    std::array<std::pair<unsigned, uint8_t>, 2> speeds = {};
    unsigned speed_count = 0;
    bool move_speed(unsigned c, uint8_t parameter)
    {
        if (speed_count == speeds.size())
            return false;
        speeds[speed_count++] = {c, parameter};
        return true;
    }
};

// --- One channel's cells and envelope ---------------------------------------

// What the conversion of the cells reads besides the channel: the module, the
// sample slots and their MOD samples, the limits; and where losses go.
struct SongContext {
    const ModuleModel& model;
    const SlotTable& slots;
    const std::array<ModSample, mod::sample_slots>& samples;
    const Limits& limits;
    Losses& losses;
    // The song changes its global volume (G, H): a MOD has none, so every
    // channel's volume is followed and written scaled by it.
    bool global_volume = false;
    // By instrument from 0: its volume envelope's values, and where it
    // stands, as a note of it starts with them.
    std::span<const Channel::Values> envelopes = {};
    // The slots and samples above, where a volume that finds no free effect
    // slot may get a copy of its sample made (null: never).
    SlotTable* copies = nullptr;
    std::array<ModSample, mod::sample_slots>* copy_samples = nullptr;
};

// Where a cell is converted, and where its losses are counted: only when the
// cell is written, so that rows converted again when the song plays them
// again count nothing more.
struct CellPlace {
    const SongContext& song;
    bool writing;
    int pattern;
    unsigned row;
    unsigned channel;
    unsigned speed;  // ticks per row
    // Where losses go, at hand for the cells that may lose something each.
    Losses& losses = song.losses;
    bool listing = song.losses.listing;
    bool amiga_periods = song.model.header.amiga_periods;  // else linear frequencies
    // And what every cell reads of the song, at hand.
    const SlotTable& slots = song.slots;
    bool global_volume = song.global_volume;
    void lose(LossKind kind) const
    {
        if (writing)
            note_loss(song.losses, kind, pattern, static_cast<int>(row), static_cast<int>(channel));
    }
    // The same where `lost`: counted without a branch on it, since whether
    // a cell loses something varies from cell to cell.
    void lose_if(bool lost, LossKind kind) const
    {
        const bool counted = lost & writing;
        losses.counts[static_cast<size_t>(kind)] += counted;
        if (listing && counted)
            list_loss(losses, kind, pattern, static_cast<int>(row), static_cast<int>(channel), -1);
    }
    // The cell's XM effect is dropped.
    void lose_effect(uint8_t type, uint8_t parameter) const
    {
        if (writing)
            note_effect_loss(song.losses, pattern, static_cast<int>(row), static_cast<int>(channel), type, parameter);
    }
};

// What a unit of a pitch slide of a module with linear frequencies (a 64th
// of a semitone, four to a unit) is in Amiga periods at `period`. Times the
// reciprocal of 768 instead of over 768: the quotient is another double for
// about a third of the periods, but every amount it scales rounds the same,
// at every period, and a multiplication does not hold up the cell as a
// division does.
inline double linear_period_scale(uint16_t period)
{
    return 4.0 * period * std::numbers::ln2 * (1.0 / 768.0);
}

// The MOD cell of an XM cell, with what its channel plays and remembers,
// into `out`, which is empty.
void convert_cell(const XmCell& cell, Channel& ch, OutCell& out, RowJumps& jumps, const CellPlace& at);
// The XM effect of a cell as a MOD effect, with the channel's memory.
void convert_effect(const XmCell& cell, Channel& ch, OutCell& out, RowJumps& jumps, const CellPlace& at);
// The volume column as an effect, where the cell's effect slot is free.
void convert_volume(uint8_t volume, Channel& ch, OutCell& out, const CellPlace& at);
// The global volume at each tick of a row, 0..64.
using RowGlobals = std::span<const uint8_t>;
// The global volumes of the row's first `ticks` ticks added up; full on
// each where the song never changes its global volume (`global` unread).
inline int summed_globals(RowGlobals global, unsigned ticks, bool changes)
{
    if (!changes)
        return int{mod::max_volume} * static_cast<int>(ticks);
    int sum = 0;
    for (unsigned t = 0; t < ticks; ++t)
        sum += global[t];
    return sum;
}
// The volume that a channel's envelope and fadeout (none: full) give at this
// row, scaled by the global volume of each of the row's ticks, is set in its
// cell where the effect slot is free; then the envelope moves on by the
// row's ticks.
void follow_envelope(Channel& ch, OutCell& cell, RowGlobals global, const CellPlace& at);
// Most rows of a held note change nothing: its cell is empty, its envelope
// (if any) stands at its sustain point or past its last point without
// fading, and the volume that gives, scaled by the row's global volume at
// each tick (full where the song never changes it), is the one already
// written. There only the envelope's tick moves on, which this does at a
// fraction of follow_envelope's cost; false where the row needs that.
inline bool row_stands(Channel& ch, const OutCell& cell, RowGlobals global, bool global_volume)
{
    int value = mod::max_volume;
    int fade = full_fade;
    bool moves = false;
    if (ch.envelope != nullptr) {
        const Channel::Values& values = ch.envelope_values;
        const bool moving = ch.released ? values.loops || ch.tick < values.last
                                        : (values.loops && !values.holds) || ch.tick < values.stands;
        if (moving || values.at == nullptr || (ch.fade == 0 && ch.written == 0) ||
            (ch.released && ch.fadeout != 0 && ch.fade != 0))
            return false;  // moving, not kept, faded out (follow_envelope ends the note) or fading
        value = values.at[std::min(ch.tick, values.last)];
        fade = ch.fade;
        moves = ch.released || !values.holds;
    }
    if (cell.busy() || ch.slide != 0 || ch.fine_slide != 0 || ch.cut != UINT32_MAX || ch.volume < 0 ||
        ch.volume > int{mod::max_volume})
        return false;
    const auto ticks = static_cast<unsigned>(global.size());
    const int globals = summed_globals(global, ticks, global_volume);
    if (row_mean(int64_t{ch.volume * value * fade} * globals, ticks) != ch.written)
        return false;
    if (moves)
        ch.tick += ticks;  // past its last point: straight on
    return true;
}
// The volume of a channel without an envelope moved on by its slides over
// a row of `ticks`, in a song that follows every channel's volume.
void slide_volume(Channel& ch, unsigned ticks);

// --- The placement of a row's cells -------------------------------------------

// A row of MOD cells as it is made, in the channels the MOD carries (at
// most 32). It is handled through the channels it touches, one bit each,
// so that a row of few cells costs what its cells cost.
struct OutRow {
    explicit OutRow(unsigned channels) : cells(std::min<unsigned>(channels, mod::max_channels)) {}
    std::vector<OutCell> cells;
    uint32_t touched = 0;  // by channel
    void touch(unsigned c) { touched |= uint32_t{1} << c; }
    // Every touched cell empty again.
    void clear()
    {
        for (uint32_t left = touched; left != 0; left &= left - 1)
            cells[static_cast<unsigned>(std::countr_zero(left))] = OutCell{};
        touched = 0;
    }
};

struct SongLayout;
// Puts an effect in the first free slot of the row, channels freed of a B or
// D first; false when every slot is taken.
bool place_effect(OutRow& row, const RowJumps& jumps, uint8_t effect, uint8_t parameter);
// Where the XM goes after this row of chunk `chunk` at XM position
// `position`, as the MOD's B and D: in free slots, else in place of the
// row's least important effects (their channels in `displaced`), as a lost
// jump changes the whole song; false when it found no room.
bool place_jump(OutRow& row, const RowJumps& jumps, const SongLayout& layout, unsigned position, unsigned chunk,
                std::vector<unsigned>& displaced);
// The initial speed and BPM as F commands, unless the row sets them: in a
// free slot, or in place of the row's least important effect (its channel
// in `displaced`), as a tempo one row late already changes the whole song;
// false when it found no room.
bool place_tempo(OutRow& row, const ModuleHeader& header, std::vector<unsigned>& displaced);
// The initial speed and BPM, where they differ from a MOD player's start and
// an F command can set them.
bool carries_speed(const ModuleHeader& header);
bool carries_bpm(const ModuleHeader& header);
// libopenmpt takes a four-channel MOD that sets no tempo of 32 or more for
// an old NoiseTracker module and plays each pattern break to a row (Dxx) as
// D00. Where the MOD has such a break and no tempo, F7D (125 BPM, where
// every MOD player starts) goes in a free slot of its first row, which marks
// the file as ProTracker's and changes nothing it plays; false when the row
// has no free slot.
bool mark_row_jumps(ModPlan& plan);
// The row's touched cells as MOD bytes into `written`, the row of the MOD
// pattern (its other cells stay as they are); the row is left empty.
void write_row(OutRow& row, uint8_t* written);

}  // namespace faithful
