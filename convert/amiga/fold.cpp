// The fold into four voices. The walk of the faithful conversion gives the
// song's play order; each pattern is folded at its first play, with what the
// voices hold at that point (rows the play skips are folded with a copy of
// that state, so they change nothing the song goes on with), and later plays
// of a pattern only move the voices on.
#include "convert/amiga/fold.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "convert/faithful/internal.h"
#include "xm/xm_format.h"

namespace amiga {

namespace {

using mod::effect_break;
using mod::effect_extended;
using mod::effect_jump;
using mod::effect_speed;
using mod::effect_tone_porta;
using mod::effect_tone_porta_slide;
using mod::effect_volume;
using mod::effect_volume_slide;

constexpr double never = std::numeric_limits<double>::infinity();

// What an XM effect remembers when its parameter is 00, kept per channel of
// the XM: a voice plays the notes of several channels, so the folded cells
// carry the values themselves.
struct Memory {
    uint8_t porta_up = 0, porta_down = 0, tone_porta = 0, slide = 0, offset = 0;
    uint8_t vibrato_speed = 0, vibrato_depth = 0, tremolo_speed = 0, tremolo_depth = 0;
    uint8_t fine_up = 0, fine_down = 0, fine_volume_up = 0, fine_volume_down = 0;
    uint8_t retrig_volume = 0, retrig_ticks = 0, extra_fine_up = 0, extra_fine_down = 0;
};

uint8_t remembered_low(uint8_t parameter, uint8_t& memory)
{
    return static_cast<uint8_t>((parameter & 0xF0) | faithful::remembered(parameter & 0x0F, memory));
}

// The cell with every remembered parameter written out.
void write_out_memory(XmCell& cell, Memory& m)
{
    uint8_t& x = cell.effect_parameter;
    switch (cell.effect_type) {
    case 0x1: x = faithful::remembered(x, m.porta_up); break;
    case 0x2: x = faithful::remembered(x, m.porta_down); break;
    case 0x3: x = faithful::remembered(x, m.tone_porta); break;
    case 0x4: x = faithful::remembered_nibbles(x, m.vibrato_speed, m.vibrato_depth); break;
    case 0x5:
    case 0x6:
    case 0xA: x = faithful::remembered(x, m.slide); break;
    case 0x7: x = faithful::remembered_nibbles(x, m.tremolo_speed, m.tremolo_depth); break;
    case 0x9:
        // An offset of 0 starts the sample at its start: no offset at all,
        // as a MOD's 900 would repeat the voice's last, another channel's.
        x = faithful::remembered(x, m.offset);
        if (x == 0)
            cell.effect_type = 0;
        break;
    case 0xE:
        switch (x >> 4) {
        case 0x1: x = remembered_low(x, m.fine_up); break;
        case 0x2: x = remembered_low(x, m.fine_down); break;
        case 0xA: x = remembered_low(x, m.fine_volume_up); break;
        case 0xB: x = remembered_low(x, m.fine_volume_down); break;
        default: break;
        }
        break;
    case xm::effect_multi_retrig: x = faithful::remembered_nibbles(x, m.retrig_volume, m.retrig_ticks); break;
    case xm::effect_extra_fine:
        if ((x >> 4) == 1)
            x = remembered_low(x, m.extra_fine_up);
        else if ((x >> 4) == 2)
            x = remembered_low(x, m.extra_fine_down);
        break;
    default: break;
    }
    // The volume column's vibrato and tone portamento share that memory.
    const uint8_t v = cell.volume;
    const uint8_t low = v & 0x0F;
    if (v >= 0xA0 && v <= 0xAF && low != 0)
        m.vibrato_speed = low;
    else if (v >= 0xB0 && v <= 0xBF && low != 0)
        m.vibrato_depth = low;
    else if (v >= 0xF0 && low != 0)
        m.tone_porta = static_cast<uint8_t>(low << 4);
}

bool is_note(uint8_t note) { return note >= 1 && note <= xm::note_count; }
bool effect_free(const XmCell& cell) { return cell.effect_type == 0 && cell.effect_parameter == 0; }
// Commands that act on the whole song, wherever they stand.
bool song_wide(uint8_t type, uint8_t parameter)
{
    // Without branches: every cell of every row asks, and their effects
    // follow no pattern a branch could learn.
    constexpr uint64_t types = uint64_t{1} << effect_jump | uint64_t{1} << effect_break |
                               uint64_t{1} << effect_speed | uint64_t{1} << xm::effect_global_volume |
                               uint64_t{1} << xm::effect_global_slide;
    constexpr unsigned extended = 1u << 0x6 | 1u << 0xE;
    const bool by_type = ((type < 64 ? types >> (type & 63) : 0) & 1) != 0;
    const bool by_extended = type == effect_extended && ((extended >> (parameter >> 4)) & 1) != 0;
    return by_type | by_extended;
}

// How loud a sample's frames are along it: the RMS of each block of frames
// against a full square, 0..1; made when first asked for.
struct LevelProfile {
    bool made = false;
    std::vector<float> blocks;
    double mean = 0.5;  // over all frames
};
constexpr uint32_t level_block = 512;
constexpr uint32_t level_stride = 4;

// What an XM channel's note does, heard or not: FastTracker 2 plays the
// note of every channel, so a note that has no voice goes on in the XM and
// can be given one again.
struct Sound {
    bool sounding = false;  // a note started and not known to have ended
    bool cut = false;       // cut, or released without an envelope
    bool slid = false;      // its pitch has left the note (a slide or portamento)
    unsigned instrument = 0;
    unsigned note = 0;
    double start = 0;       // seconds into the song
    // When its sample runs out (never for a loop): worked out when first
    // asked for, as most notes without a voice are followed by another
    // before anything asks.
    double held_frames = 0;
    mutable double end = never;
    mutable bool timed = true;
    int pitch = 0;          // the note, transposed by its sample
    double rate = 8363;     // frames a second
    double offset = 0;      // the frame it started at
    uint32_t loop_start = 0;
    uint32_t loop_length = 0;  // 0: no loop
    int levels = -1;           // its sample's level profile, -1 for none
    const VolumeEnvelope* envelope = nullptr;
    const uint8_t* envelope_values = nullptr;  // its values by tick (see faithful::EnvelopeValues), null for none
    uint32_t envelope_last = 0;                // the last tick they hold
    uint16_t fadeout = 0;
    uint32_t tick = 0;
    bool released = false;
    int fade = 32768;
    int envelope_level = 64;  // the envelope's value at `tick`, 0..64
};

// An XM channel.
struct Source {
    unsigned instrument = 0;  // from 1; 0 before the first
    unsigned note = 0;
    int voice = -1;  // the voice its note plays on, -1 for none
    int volume = 64;
    bool in_chord = false;  // its note is an arpeggio step of another voice
    int twin = -1;          // the channel that plays its note in unison, on a voice for both
    Memory memory;
    Sound sound;
};

// One of the four voices: whose note it plays.
struct Voice {
    int owner = -1;            // the XM channel whose note it plays
    unsigned instrument = 0;   // the instrument its cells last named
    // Notes of other channels started with this one, on the same instrument,
    // played as an arpeggio over it: the semitones up, and their channels.
    uint8_t arpeggio = 0;
    std::array<int, 2> chord = {-1, -1};
};

struct State {
    std::vector<Source> sources;
    std::array<Voice, voices> voice = {};
    unsigned speed = 6;
    unsigned bpm = 125;
    double now = 0;  // seconds into the song
    // The loudness of the loudest note that sounds on without a voice and
    // could take one up again, as the row before left them (a bound: a
    // sample's level is at most 1).
    double loudest_orphan = 0;
    // Whether the row before moved a note's envelope on: where none did and
    // nothing happens on a row, the notes stay as they are.
    bool enveloped = true;
};

struct Folder {
    const ModuleModel& model;
    VoiceRule rule;
    FoldedSong& song;
    bool writing = true;
    // What a note of an instrument plays, looked up once.
    struct NotePlay {
        double rate = 0;      // frames a second: C-4 of an untuned sample plays 8363
        int16_t facts = -1;   // its sample's entry in facts_, -1: it plays none
        int16_t pitch = 0;    // the note transposed by the sample
        bool known = false;
        bool plays() const { return facts >= 0; }
    };
    struct Candidate {
        unsigned channel = 0;
        double importance = 0;
        NotePlay play;  // what its note plays
    };
    std::vector<Candidate> candidates_;
    std::vector<unsigned> kept_, dropped_;  // the channels whose new notes take a voice, and those that find none
    std::vector<LevelProfile> levels_;  // by instrument and sample
    std::vector<unsigned> twins_;

    // A note that lost its voice, or never had one, is given a free voice
    // again when it is heard at least this much (its loudness times its
    // sample's level, 0..1).
    static constexpr double heard_enough = 0.02;
    static constexpr double swap_margin = 1.2;

    // Where a sample's level profile is kept, -1 for a note that plays none.
    static int levels_index(const faithful::SampleKey& key)
    {
        return key.sample < xm::max_samples ? static_cast<int>(key.instrument * xm::max_samples + key.sample) : -1;
    }

    // A sample's level profile, made when first asked for.
    const LevelProfile* levels(int index)
    {
        if (index < 0)
            return nullptr;
        if (!levels_.empty() && levels_[static_cast<size_t>(index)].made)
            return &levels_[static_cast<size_t>(index)];
        return measure_levels(index);
    }
    [[gnu::noinline]] const LevelProfile* measure_levels(int index)
    {
        if (levels_.empty())
            levels_.resize(size_t{instrument_table_size} * xm::max_samples);
        LevelProfile& known = levels_[static_cast<size_t>(index)];
        {
            known.made = true;
            const SampleRecord& sample =
                model.instruments[static_cast<size_t>(index) / xm::max_samples].samples[static_cast<size_t>(index) % xm::max_samples];
            const std::vector<uint8_t>& data = sample.data;
            int64_t total = 0;
            size_t measured = 0;
            known.blocks.reserve((data.size() + level_block - 1) / level_block);
            for (size_t at = 0; at < data.size(); at += level_block) {
                const size_t end = std::min(data.size(), at + level_block);
                // Every fourth frame tells the level well enough.
                int64_t sum = 0;
                size_t count = 0;
                if (end - at == level_block) {
                    // The low byte of each word of four frames, summed in
                    // words (128 squares of at most 128 * 128 fit them).
                    int32_t words = 0;
                    for (size_t k = at; k < end; k += level_stride) {
                        uint32_t word;
                        std::memcpy(&word, &data[k], sizeof word);
                        const int frame = static_cast<int8_t>(word & 0xFF);
                        words += frame * frame;
                    }
                    sum = words;
                    count = level_block / level_stride;
                }
                for (size_t k = at + count * level_stride; k < end; k += level_stride, ++count)
                    sum += int{static_cast<int8_t>(data[k])} * static_cast<int8_t>(data[k]);
                total += sum;
                measured += count;
                known.blocks.push_back(
                    static_cast<float>(std::sqrt(static_cast<double>(sum) / static_cast<double>(count)) / 128.0));
            }
            if (!data.empty())
                known.mean = std::sqrt(static_cast<double>(total) / static_cast<double>(measured)) / 128.0;
        }
        return &known;
    }
    static double mean_level(const LevelProfile* profile) { return profile != nullptr ? profile->mean : 0.5; }

    static double end_of(const Sound& sound)
    {
        if (!sound.timed) {
            sound.end = sound.start + std::max(sound.held_frames - sound.offset, 0.0) / sound.rate;
            sound.timed = true;
        }
        return sound.end;
    }

    // The frame a sound plays now: past a loop's end, within the loop.
    static double frame_now(const Sound& sound, const State& s)
    {
        double frame = sound.offset + (s.now - sound.start) * sound.rate;
        if (sound.loop_length > 0 && frame >= sound.loop_start + sound.loop_length)
            frame = sound.loop_start + std::fmod(frame - sound.loop_start, sound.loop_length);
        return frame;
    }

    // The sample's level `frame` frames into it; a sample whose frames were
    // not kept counts as half loud.
    static double level_at(const LevelProfile* profile, double frame)
    {
        if (profile == nullptr || profile->blocks.empty())
            return 0.5;
        const auto block = static_cast<size_t>(std::max(frame, 0.0) / level_block);
        return block < profile->blocks.size() ? profile->blocks[block] : 0.0;
    }

    // What starting a note of a sample needs, for each sample played, in a
    // small table of its own: every note of a row looks it up, and the
    // model's records are far apart.
    struct SampleFacts {
        const VolumeEnvelope* envelope = nullptr;  // the instrument's volume envelope, where it is on
        const uint8_t* envelope_values = nullptr;  // its values by tick, where they are kept
        uint32_t envelope_last = 0;
        double mean_level = 0.5;                   // the sample's level over all its frames (see LevelProfile)
        double held_frames = 0;
        uint32_t loop_start = 0;
        uint32_t loop_length = 0;  // 0: no loop to play
        int levels = -1;           // the sample's levels index
        int envelope_start = 64;   // the envelope's value at a note's start
        unsigned instrument = 0;   // from 0
        uint16_t fadeout = 0;
        uint8_t volume = 0;        // at most 64
        bool looped = false;
        bool plays_once = false;   // no loop, or a loop of no length: how long it sounds counts
    };
    std::vector<SampleFacts> facts_;
    std::vector<faithful::EnvelopeValues> envelope_tables_;  // by instrument, made when a sample of it first plays
    std::vector<int16_t> facts_of_sample_;  // by levels index: its entry in facts_, -1 for none yet
    int16_t sample_facts(const faithful::SampleKey& key)
    {
        const int levels_at = levels_index(key);
        if (facts_of_sample_.empty())
            facts_of_sample_.assign(size_t{instrument_table_size} * xm::max_samples, -1);
        if (levels_at >= 0 && facts_of_sample_[static_cast<size_t>(levels_at)] >= 0)
            return facts_of_sample_[static_cast<size_t>(levels_at)];
        const InstrumentRecord& instrument = model.instruments[key.instrument];
        const SampleRecord& sample = instrument.samples[key.sample];
        SampleFacts facts;
        facts.levels = levels_at;
        facts.mean_level = mean_level(levels(levels_at));
        facts.held_frames = sample.held_frames;
        facts.looped = sample.loop_type != LoopType::none && sample.loop_length_frames > 0;
        facts.plays_once = sample.loop_type == LoopType::none || sample.loop_length_frames == 0;
        if (facts.looped && sample.loop_start_frames >= 0) {
            facts.loop_start = static_cast<uint32_t>(sample.loop_start_frames);
            facts.loop_length = static_cast<uint32_t>(sample.loop_length_frames);
        }
        facts.instrument = key.instrument;
        facts.volume = static_cast<uint8_t>(std::min<int>(sample.volume, 64));
        if ((instrument.volume_envelope.flags & 1) != 0 && instrument.volume_envelope.point_count > 0) {
            facts.envelope = &instrument.volume_envelope;
            facts.fadeout = instrument.fadeout;
            facts.envelope_start = faithful::envelope_value(instrument.volume_envelope, 0);
            if (envelope_tables_.empty())
                envelope_tables_.resize(model.instruments.size());
            faithful::EnvelopeValues& values = envelope_tables_[key.instrument];
            if (values.empty())
                values = faithful::envelope_values(instrument.volume_envelope);
            if (!values.empty()) {
                facts.envelope_values = values.data();
                facts.envelope_last = static_cast<uint32_t>(values.size() - 1);
            }
        }
        const auto at = static_cast<int16_t>(facts_.size());
        facts_.push_back(facts);
        if (levels_at >= 0)
            facts_of_sample_[static_cast<size_t>(levels_at)] = at;
        return at;
    }

    std::vector<NotePlay> note_plays_;  // by instrument of the module (from 1) and note
    NotePlay look_up(unsigned instrument, unsigned note)
    {
        NotePlay play;
        play.known = true;
        faithful::SampleKey key;
        if (faithful::sample_of(model, instrument, note, key)) {
            const SampleRecord& sample = model.instruments[key.instrument].samples[key.sample];
            play.facts = sample_facts(key);
            play.pitch = static_cast<int16_t>(static_cast<int>(note) + sample.relative_note);
            play.rate = 8363.0 * std::exp2((play.pitch - 49 + sample.finetune / 128.0) / 12.0);
        }
        return play;
    }
    const NotePlay& note_play(unsigned instrument, unsigned note)
    {
        // (An instrument or note of 0 wraps round past the table.)
        const size_t at = size_t{instrument - 1} * xm::note_count + (note - 1);
        if (note - 1 < xm::note_count && at < note_plays_.size() && note_plays_[at].known)
            return note_plays_[at];
        return first_play(instrument, note);
    }
    [[gnu::noinline]] const NotePlay& first_play(unsigned instrument, unsigned note)
    {
        const unsigned kept = std::min<unsigned>(model.header.instrument_count, instrument_table_size);
        if (instrument == 0 || instrument > kept || note == 0 || note > xm::note_count) {
            // Outside the table (an instrument the module does not have): looked up each time.
            other_play_ = look_up(instrument, note);
            return other_play_;
        }
        if (note_plays_.empty())
            note_plays_.resize(size_t{kept} * xm::note_count);
        NotePlay& play = note_plays_[size_t{instrument - 1} * xm::note_count + note - 1];
        play = look_up(instrument, note);
        return play;
    }
    NotePlay other_play_;
    // A row keeps what its notes play where the table holds it (null
    // where it does not, to be looked up again).
    const NotePlay* kept_play(const NotePlay& play) const { return &play == &other_play_ ? nullptr : &play; }
    const NotePlay& row_play(const NotePlay* kept, unsigned instrument, unsigned note)
    {
        return kept != nullptr ? *kept : note_play(instrument, note);
    }
    const SampleFacts* facts_of(const NotePlay& play) const { return play.plays() ? &facts_[play.facts] : nullptr; }
    const SampleFacts* facts_for(unsigned instrument, unsigned note) { return facts_of(note_play(instrument, note)); }

    // How much a new note matters: its volume, its sample's level and its
    // envelope's, more for a note below every one sounding (the bass:
    // `lowest_sounding`, the lowest pitch sounding on a voice).
    double importance(const XmCell& cell, const Source& src, const State& s, const NotePlay& play,
                      int lowest_sounding)
    {
        const SampleFacts& facts = facts_[play.facts];
        int volume = src.volume;
        if (cell.instrument != 0)
            volume = facts.volume;
        if (cell.volume >= 0x10 && cell.volume <= 0x50)
            volume = cell.volume - 0x10;
        if (cell.effect_type == effect_volume)
            volume = std::min<int>(cell.effect_parameter, 64);
        double w = volume / 64.0 * facts.mean_level;
        if (facts.envelope != nullptr)
            w *= first_row_envelope(facts.instrument, s.speed) / 64.0;
        if (facts.plays_once)
            w *= to_come(facts.held_frames / play.rate);
        return w * (1.0 + 0.5 * (play.pitch < lowest_sounding));
    }

    // How much a note counts for how long it will still sound: in full when
    // that is half a second or more, down to half for one that ends at once:
    // a short sample without a loop is worth less than a note held for a bar.
    static double to_come(double seconds)
    {
        constexpr double long_enough = 0.5;
        return 0.5 + 0.5 * std::clamp(seconds / long_enough, 0.0, 1.0);
    }
    // The same for the note a voice plays, until its sample runs out; a
    // released note has had its end.
    static double to_come(const Sound& sound, const State& s)
    {
        return to_come(sound.released ? 0.0 : end_of(sound) - s.now);
    }

    // An instrument's envelope value after a note's first row of `speed`
    // ticks, held at its sustain; kept for the last speed asked.
    struct FirstRow {
        unsigned speed = 0;  // 0: not known
        int value = 0;
    };
    std::vector<FirstRow> first_rows_;  // by instrument
    int first_row_envelope(unsigned instrument, unsigned speed)
    {
        if (first_rows_.empty())
            first_rows_.resize(model.instruments.size());
        FirstRow& known = first_rows_[instrument];
        if (known.speed != speed) {
            const VolumeEnvelope& envelope = model.instruments[instrument].volume_envelope;
            Sound first;
            first.envelope = &envelope;
            faithful::advance_envelope(first, speed);
            known = {speed, faithful::envelope_value(envelope, first.tick)};
        }
        return known.value;
    }

    // The order in which a row's new notes take voices: the most important
    // first, those alike in the order of their channels.
    static bool before(const Candidate& a, const Candidate& b)
    {
        return a.importance > b.importance || (a.importance == b.importance && a.channel < b.channel);
    }
    // Moves the first in that order of those from `at` on to `at`.
    static void bring_most_important(std::vector<Candidate>& candidates, size_t at)
    {
        size_t best = at;
        for (size_t k = at + 1; k < candidates.size(); ++k)
            if (before(candidates[k], candidates[best]))
                best = k;
        std::swap(candidates[at], candidates[best]);
    }
    // A row has at most 32, which insertion sorts without a buffer.
    static void sort_by_importance(std::span<Candidate> candidates)
    {
        for (size_t k = 1; k < candidates.size(); ++k) {
            const Candidate moving = candidates[k];
            size_t at = k;
            for (; at > 0 && before(moving, candidates[at - 1]); --at)
                candidates[at] = candidates[at - 1];
            candidates[at] = moving;
        }
    }

    // The channels a row's cells hold: those the MOD carries.
    unsigned channels() const { return std::min<unsigned>(model.header.channel_count, mod::max_channels); }


    // How loud a channel's note sounds now, 0..1.
    static double loudness(const Source& src)
    {
        const Sound& sound = src.sound;
        if (!sound.sounding || sound.cut)
            return 0;
        return static_cast<double>(src.volume * sound.envelope_level * sound.fade) * (1.0 / (64 * 64 * 32768));
    }

    // Whether a channel's note still sounds.
    bool sounds(const Source& src, const State& s) const
    {
        if (!src.sound.sounding || s.now >= end_of(src.sound))
            return false;
        // (loudness(src) > 0 without the product: its factors are never negative)
        return rule == VoiceRule::plain ||
               (!src.sound.cut && src.volume > 0 && src.sound.envelope_level > 0 && src.sound.fade > 0);
    }

    bool is_free(const Voice& v, const State& s) const { return v.owner < 0 || !sounds(s.sources[v.owner], s); }

    // The lowest and the highest note sounding: the bass and the lead.
    struct PitchRange {
        int lowest = INT32_MAX;
        int highest = INT32_MIN;
    };
    PitchRange pitch_range(const State& s) const
    {
        PitchRange range;
        for (const Voice& other : s.voice) {
            if (!is_free(other, s)) {
                range.lowest = std::min(range.lowest, s.sources[other.owner].sound.pitch);
                range.highest = std::max(range.highest, s.sources[other.owner].sound.pitch);
            }
        }
        return range;
    }

    // How much the voice's note matters to the listener: the lower, the
    // sooner it gives way.
    double weight(const Voice& v, const State& s, const PitchRange& range)
    {
        const Source& src = s.sources[v.owner];
        const Sound& sound = src.sound;
        switch (rule) {
        case VoiceRule::plain:
        case VoiceRule::silent_then_oldest:
            return sound.start;  // the oldest first
        case VoiceRule::silent_then_quietest:
            return loudness(src) + sound.start * 1e-9;
        case VoiceRule::least_heard: break;
        }
        double w = loudness(src) * level_at(levels(sound.levels), frame_now(sound, s)) * to_come(sound, s);
        const double age = s.now - sound.start;
        w /= 1.0 + age / 16.0;
        if (sound.pitch == range.lowest)
            w *= 1.5;
        else if (sound.pitch == range.highest)
            w *= 1.25;
        return w;
    }

    // The voice a new note takes, -1 when every voice already took one this row.
    int choose_voice(const State& s, const std::array<bool, voices>& taken)
    {
        // A voice that never played, then one that fell silent.
        for (unsigned v = 0; v < voices; ++v)
            if (!taken[v] && s.voice[v].owner < 0)
                return static_cast<int>(v);
        bool open = false;
        for (unsigned v = 0; v < voices; ++v) {
            if (!taken[v] && is_free(s.voice[v], s))
                return static_cast<int>(v);
            open |= !taken[v];
        }
        if (!open)
            return -1;
        int best = -1;
        double least = never;
        const PitchRange range = rule == VoiceRule::least_heard ? pitch_range(s) : PitchRange{};
        for (unsigned v = 0; v < voices; ++v) {
            if (taken[v])
                continue;
            const double w = weight(s.voice[v], s, range);
            if (best < 0 || w < least) {
                least = w;
                best = static_cast<int>(v);
            }
        }
        return best;
    }

    // A channel's note starts, as the XM plays it.
    void start_sound(Source& src, const XmCell& cell, const State& s, const NotePlay& play)
    {
        Sound& sound = src.sound;
        sound = Sound{};
        if (!play.plays())
            return;
        const SampleFacts& facts = facts_[play.facts];
        sound.levels = facts.levels;
        sound.sounding = true;
        sound.instrument = src.instrument;
        sound.note = cell.note;
        sound.start = s.now;
        sound.pitch = play.pitch;
        sound.loop_start = facts.loop_start;
        sound.loop_length = facts.loop_length;
        sound.rate = play.rate;
        sound.offset = cell.effect_type == mod::effect_offset ? 256.0 * cell.effect_parameter : 0.0;
        sound.held_frames = facts.held_frames;
        sound.timed = facts.looped;
        sound.envelope = facts.envelope;
        sound.envelope_values = facts.envelope_values;
        sound.envelope_last = facts.envelope_last;
        sound.fadeout = facts.fadeout;
        sound.envelope_level = facts.envelope_start;
    }

    // The channel's volume after its cell, as FastTracker 2 sets and slides it.
    // (`play`: what the cell's note plays, where the row keeps it.)
    void follow_volume(Source& src, const XmCell& cell, const State& s, const NotePlay* play)
    {
        const int ticks = static_cast<int>(s.speed) - 1;
        if (cell.instrument != 0) {
            const SampleFacts* sample = is_note(cell.note) ? facts_of(row_play(play, src.instrument, cell.note))
                                                           : facts_for(src.instrument, src.note);
            if (sample != nullptr)
                src.volume = sample->volume;
        }
        const uint8_t v = cell.volume;
        const int low = v & 0x0F;
        if (v >= 0x10 && v <= 0x50)
            src.volume = v - 0x10;
        else if (v >= 0x60 && v <= 0x6F)
            src.volume -= low * ticks;
        else if (v >= 0x70 && v <= 0x7F)
            src.volume += low * ticks;
        else if (v >= 0x80 && v <= 0x8F)
            src.volume -= low;
        else if (v >= 0x90 && v <= 0x9F)
            src.volume += low;
        const uint8_t x = cell.effect_parameter;
        if (cell.effect_type == effect_volume)
            src.volume = x;
        else if (cell.effect_type == effect_volume_slide || cell.effect_type == 0x5 || cell.effect_type == 0x6)
            src.volume += (x >> 4) != 0 ? (x >> 4) * ticks : -(x & 0x0F) * ticks;
        else if (cell.effect_type == effect_extended && (x >> 4) == 0xA)
            src.volume += x & 0x0F;
        else if (cell.effect_type == effect_extended && (x >> 4) == 0xB)
            src.volume -= x & 0x0F;
        src.volume = std::clamp(src.volume, 0, 64);
    }

    // Key-offs, cuts and slides: what ends a note, or moves it off its pitch.
    static void follow_end(Sound& sound, const XmCell& cell, const State& s)
    {
        const bool key_off = cell.note == xm::key_off_note ||
                             (cell.effect_type == xm::effect_key_off && cell.effect_parameter == 0);
        if (key_off) {
            if (sound.envelope != nullptr)
                sound.released = true;
            else
                sound.cut = true;
        }
        const uint8_t x = cell.effect_parameter;
        if (cell.effect_type == effect_extended && (x >> 4) == 0xC && (x & 0x0F) < s.speed)
            sound.cut = true;
        const bool slide = cell.effect_type == 0x1 || cell.effect_type == 0x2 || faithful::slides_to_note(cell) ||
                           (cell.effect_type == effect_extended && ((x >> 4) == 0x1 || (x >> 4) == 0x2)) ||
                           cell.effect_type == xm::effect_extra_fine;
        if (slide && x != 0)
            sound.slid = true;
    }

    static void advance(State& s)
    {
        double loudest = 0;
        s.enveloped = false;
        for (Source& src : s.sources) {
            Sound& sound = src.sound;
            if (!sound.sounding || sound.cut)
                continue;
            // A note faded out has no envelope to follow, nor one without a
            // voice that cannot be given one again.
            if (sound.envelope != nullptr && sound.fade > 0 && (src.voice >= 0 || !(sound.released || sound.slid))) {
                faithful::advance_envelope(sound, s.speed);
                sound.envelope_level = sound.envelope_values != nullptr
                                           ? sound.envelope_values[std::min(sound.tick, sound.envelope_last)]
                                           : faithful::envelope_value(*sound.envelope, sound.tick);
                s.enveloped = true;
            }
            // (Without branches: whether a channel has a voice follows no pattern.)
            const bool orphan = (src.voice < 0) & !src.in_chord & !sound.slid & !sound.released;
            if (orphan)
                loudest = std::max(loudest, loudness(src));
        }
        s.loudest_orphan = loudest;
        pass_row(s);
    }
    static void pass_row(State& s) { s.now += s.speed * 2.5 / s.bpm; }

    // A note that found no voice joins, as a step of an arpeggio, a note of
    // the same instrument that starts on this row up to 15 semitones below
    // it with no effect or volume of its own, where that voice has a step
    // left; false when there is none.
    bool join_chord(std::span<const XmCell> cells, unsigned channel, State& s, const std::array<int, voices>& starters)
    {
        Source& src = s.sources[channel];
        const int note = cells[channel].note;
        for (unsigned v = 0; v < voices; ++v) {
            const int root = starters[v];
            if (root < 0 || s.sources[root].instrument != src.instrument || faithful::slides_to_note(cells[root]))
                continue;
            const XmCell& root_cell = cells[root];
            const int up = note - root_cell.note;
            if (up < 1 || up > 15 || !effect_free(root_cell) || root_cell.volume != 0)
                continue;
            Voice& voice = s.voice[v];
            const int first = voice.arpeggio >> 4;
            const int second = voice.arpeggio & 0x0F;
            if (first == up || second == up)
                return true;  // the chord has it already
            if (second != 0)
                continue;
            // The steps in rising order: the arpeggio climbs.
            const int low = first == 0 ? up : std::min(first, up);
            const int high = first == 0 ? 0 : std::max(first, up);
            voice.arpeggio = static_cast<uint8_t>(low << 4 | high);
            voice.chord[first == 0 ? 0 : 1] = static_cast<int>(channel);
            src.in_chord = true;
            return true;
        }
        return false;
    }

    // Whether a note that starts on a voice this row could carry another
    // as an arpeggio step (see join_chord).
    static bool chord_root(std::span<const XmCell> cells, const std::array<int, voices>& starters)
    {
        for (const int root : starters) {
            if (root >= 0 && !faithful::slides_to_note(cells[root]) && effect_free(cells[root]) &&
                cells[root].volume == 0)
                return true;
        }
        return false;
    }

    static void end_chord(Voice& voice, State& s)
    {
        for (const int member : voice.chord)
            if (member >= 0)
                s.sources[member].in_chord = false;
        voice.arpeggio = 0;
        voice.chord = {-1, -1};
    }

    // A chord ends where one of its channels plays something else.
    static void end_chords(std::span<const XmCell> cells, State& s)
    {
        for (Voice& voice : s.voice) {
            if (voice.arpeggio == 0)
                continue;
            for (const int member : voice.chord) {
                if (member >= 0 && static_cast<size_t>(member) < cells.size() &&
                    (cells[member].note != 0 || cells[member].volume != 0 || !effect_free(cells[member]))) {
                    end_chord(voice, s);
                    break;
                }
            }
        }
    }

    // Notes that start on this row in unison on several channels (the same
    // instrument, note and effect, but for a panning or a sample offset, as
    // songs double a part for its place in the stereo field or a chorus)
    // are played by one voice: the first of them that has
    // a voice keeps it (else the first of them), the others become its twins.
    void find_twins(std::span<const XmCell> cells, State& s)
    {
        // The row's notes grouped by what they play, in a table addressed
        // by a hash of it: each group's first channel with a voice, else
        // its first channel.
        std::array<uint32_t, mod::max_channels> note_keys;  // what each note of twins_ plays
        twins_.clear();  // the channels with a note on this row
        for (unsigned c = 0; c < cells.size(); ++c) {
            const XmCell& cell = cells[c];
            Source& src = s.sources[c];
            if (is_note(cell.note) || cell.note == xm::key_off_note)
                src.twin = -1;
            if (!is_note(cell.note) || faithful::slides_to_note(cell))
                continue;
            const unsigned instrument = cell.instrument != 0 ? cell.instrument : src.instrument;
            // A panning (which a MOD for the Amiga drops) or a sample offset
            // (a doubled part started a little apart) leaves the note the same.
            const bool same_note = cell.effect_type == mod::effect_panning || cell.effect_type == mod::effect_offset;
            const uint32_t effect = same_note ? 0 : cell.effect_type;
            const uint32_t parameter = same_note ? 0 : cell.effect_parameter;
            note_keys[twins_.size()] = uint32_t{cell.note} | effect << 8 | parameter << 16 | (instrument & 0xFF) << 24;
            twins_.push_back(c);
        }
        if (twins_.size() < 2)
            return;
        // At most a quarter full (half for a few notes): few collisions,
        // and little to clear on a row of few notes.
        const unsigned table_bits = twins_.size() <= 8 ? 4 : 7;
        const unsigned mask = (1u << table_bits) - 1;
        std::array<uint32_t, 128> keys;  // 0: an empty entry
        std::fill_n(keys.begin(), mask + 1, 0u);
        std::array<uint8_t, 128> keepers;
        std::array<uint8_t, mod::max_channels> group_of;
        bool shared = false;  // two notes alike
        for (size_t k = 0; k < twins_.size(); ++k) {
            const unsigned c = twins_[k];
            const uint32_t key = note_keys[k];
            unsigned at = (key * 0x9E3779B1u) >> (32 - table_bits);
            while (keys[at] != 0 && keys[at] != key)
                at = (at + 1) & mask;
            if (keys[at] == 0) {
                keys[at] = key;
                keepers[at] = static_cast<uint8_t>(c);
            } else {
                shared = true;
                if (s.sources[keepers[at]].voice < 0 && s.sources[c].voice >= 0)
                    keepers[at] = static_cast<uint8_t>(c);
            }
            group_of[c] = static_cast<uint8_t>(at);
        }
        if (!shared)
            return;
        for (const unsigned c : twins_) {
            const unsigned keeper = keepers[group_of[c]];
            if (keeper != c)
                s.sources[c].twin = static_cast<int>(keeper);
        }
    }

    // The furthest frame a sample offset (9xx) reaches, rounded to its steps.
    static constexpr double furthest_offset = 255.0 * 256 + 128;

    // A channel whose note sounds on without a voice and is heard more than
    // `bar`: the one heard most, where its cell leaves the effect slot for
    // the offset; -1 for none.
    int orphan_to_resume(std::span<const XmCell> cells, const State& s, double bar)
    {
        int best = -1;
        for (unsigned c = 0; c < cells.size(); ++c) {
            const Source& src = s.sources[c];
            // Not one heard through another voice (its twin's, or as a chord's
            // step), one whose pitch an offset cannot give back, or one
            // released (the new start would sustain it).
            const XmCell& cell = cells[c];
            if (src.voice >= 0 || !src.sound.sounding || src.in_chord || src.sound.slid || src.sound.cut ||
                src.sound.released || is_note(cell.note) || cell.note == xm::key_off_note || !effect_free(cell))
                continue;
            // A sample's level is at most 1: a note no louder than the bar
            // cannot pass it.
            const double loud = loudness(src);
            if (loud <= bar || s.now >= end_of(src.sound) || (src.twin >= 0 && sounds(s.sources[src.twin], s)))
                continue;
            const double frame = frame_now(src.sound, s);
            if (frame >= furthest_offset)
                continue;
            const double heard = loud * level_at(levels(src.sound.levels), frame);
            if (heard > bar) {
                bar = heard;
                best = static_cast<int>(c);
            }
        }
        return best;
    }

    // Notes that sound on in the XM without a voice (they lost it, or never
    // had one) take up, heard most first, the voices no new note takes this
    // row: one where nothing sounds, else the one whose note is heard less
    // than the orphan by more than a fifth (so that two notes alike do not
    // swap back and forth), which is cut.
    void give_voices_back(std::span<const XmCell> cells, State& s, std::array<bool, voices>& taken,
                          std::array<bool, voices>& resumed)
    {
        for (unsigned round = 0; round < voices; ++round) {
            if (s.loudest_orphan <= heard_enough)
                return;
            int v = -1;
            for (unsigned k = 0; k < voices && v < 0; ++k)
                if (!taken[k] && s.voice[k].arpeggio == 0 && is_free(s.voice[k], s))
                    v = static_cast<int>(k);
            double bar = heard_enough;
            const bool swap = v < 0;
            if (swap) {
                double least = never;
                const PitchRange range = pitch_range(s);
                for (unsigned k = 0; k < voices; ++k) {
                    if (taken[k] || s.voice[k].arpeggio != 0)
                        continue;
                    const double w = weight(s.voice[k], s, range);
                    if (w < least) {
                        least = w;
                        v = static_cast<int>(k);
                    }
                }
                if (v < 0 || s.loudest_orphan <= swap_margin * least)
                    return;
                bar = std::max(bar, swap_margin * least);
            }
            const int c = orphan_to_resume(cells, s, bar);
            if (c < 0)
                return;
            if (swap && writing)
                ++song.counts.notes_cut;
            Voice& voice = s.voice[v];
            if (voice.owner >= 0)
                s.sources[voice.owner].voice = -1;
            voice.owner = c;
            s.sources[c].voice = v;
            taken[v] = true;
            resumed[v] = true;
        }
    }

    // The cell that starts a channel's note again on a voice, where it plays now.
    XmCell resumed_cell(const Source& src, XmCell cell, const State& s)
    {
        cell.note = static_cast<uint8_t>(src.sound.note);
        cell.instrument = static_cast<uint8_t>(src.sound.instrument);
        const SampleFacts* sample = facts_for(src.sound.instrument, src.sound.note);
        if (cell.volume == 0 && sample != nullptr && src.volume != sample->volume)
            cell.volume = static_cast<uint8_t>(0x10 + src.volume);
        const auto offset = static_cast<int>(std::lround(frame_now(src.sound, s) / 256));
        if (offset > 0) {
            cell.effect_type = mod::effect_offset;
            cell.effect_parameter = static_cast<uint8_t>(offset);
        }
        return cell;
    }

    // Puts a song-wide command in the first voice whose effect slot is free
    // (an empty cell first); else over another effect, which is counted.
    void place_song_wide(std::array<XmCell, voices>& out, uint8_t type, uint8_t parameter)
    {
        int at = -1;
        for (unsigned v = 0; v < voices && at < 0; ++v)
            if (faithful::empty_cell(out[v]))
                at = static_cast<int>(v);
        for (unsigned v = 0; v < voices && at < 0; ++v)
            if (effect_free(out[v]))
                at = static_cast<int>(v);
        for (unsigned v = 0; v < voices && at < 0; ++v)
            if (!song_wide(out[v].effect_type, out[v].effect_parameter))
                at = static_cast<int>(v);
        if (at < 0 || !effect_free(out[at])) {
            if (writing)
                ++song.counts.effects_dropped;
            if (at < 0)
                return;
        }
        out[at].effect_type = type;
        out[at].effect_parameter = parameter;
    }

    // The song's initial speed and BPM as F commands on its first row, where
    // the row does not set them, so that four busy voices do not leave them
    // without a slot.
    void place_initial_tempo(std::array<XmCell, voices>& out)
    {
        bool speed_set = false;
        bool bpm_set = false;
        for (const XmCell& cell : out) {
            if (cell.effect_type == effect_speed && cell.effect_parameter != 0) {
                speed_set |= cell.effect_parameter < 32;
                bpm_set |= cell.effect_parameter >= 32;
            }
        }
        const ModuleHeader& header = model.header;
        if (!speed_set && header.tempo != 6 && header.tempo >= 1 && header.tempo < 32)
            place_song_wide(out, effect_speed, static_cast<uint8_t>(header.tempo));
        if (!bpm_set && header.bpm != 125 && header.bpm >= 32 && header.bpm <= 255)
            place_song_wide(out, effect_speed, static_cast<uint8_t>(header.bpm));
    }

    // A chord's arpeggio goes on every row its voice has no effect or volume
    // of its own (the volume column would need the effect slot).
    void play_chords(std::array<XmCell, voices>& out, const State& s) const
    {
        for (unsigned v = 0; v < voices; ++v) {
            const Voice& voice = s.voice[v];
            if (voice.arpeggio != 0 && !is_free(voice, s) && effect_free(out[v]) && out[v].volume == 0) {
                out[v].effect_type = 0;
                out[v].effect_parameter = voice.arpeggio;
            }
        }
    }

    // Gives voice `v` to the new note of `channel`; the note there is cut
    // unless it has ended or its channel plays a new note of its own.
    void give_voice(unsigned v, unsigned channel, State& s, const std::array<bool, voices>& open,
                    std::array<bool, voices>& taken, std::array<bool, voices>& moved, std::array<int, voices>& starters)
    {
        Voice& voice = s.voice[v];
        if (voice.owner >= 0 && voice.owner != static_cast<int>(channel)) {
            if (writing && !is_free(voice, s) && !open[v])
                ++song.counts.notes_cut;
            s.sources[voice.owner].voice = -1;
        }
        moved[v] = voice.owner != static_cast<int>(channel);
        voice.owner = static_cast<int>(channel);
        s.sources[channel].voice = static_cast<int>(v);
        taken[v] = true;
        starters[v] = static_cast<int>(channel);
        end_chord(voice, s);
    }

    // The plain, oldest and quietest rules: each new note in the row's order
    // takes a free voice, else the one its rule gives up.
    void place_in_order(State& s, std::array<bool, voices>& taken, std::array<bool, voices>& moved,
                        std::array<int, voices>& starters)
    {
        const std::array<bool, voices> open = {};
        for (const Candidate& candidate : candidates_) {
            const int v = choose_voice(s, taken);
            if (v < 0) {
                if (writing)
                    ++song.counts.notes_dropped;
                continue;
            }
            give_voice(static_cast<unsigned>(v), candidate.channel, s, open, taken, moved, starters);
        }
    }

    // The least-heard rule: the row's new notes, most important first, take
    // the voices that are free or whose channels strike a new note (open),
    // then those of held notes heard less than they matter; the rest join a
    // chord or are dropped. Then the voices are dealt out: a channel that had
    // a voice keeps it where it can, the others take what is left.
    void place_by_importance(std::span<const XmCell> cells, State& s, std::array<bool, voices>& taken,
                             const std::array<bool, voices>& open, std::array<bool, voices>& moved,
                             std::array<int, voices>& starters)
    {
        std::array<bool, voices> free = {};  // nothing sounds there
        unsigned room = 0;
        for (unsigned v = 0; v < voices; ++v) {
            free[v] = !taken[v] && !open[v] && is_free(s.voice[v], s);
            room += free[v] || (open[v] && !taken[v]);
        }
        const bool ranked = candidates_.size() > room;
        if (ranked) {
            // Not every new note finds room: the most important go first.
            const int lowest_sounding = pitch_range(s).lowest;
            for (Candidate& candidate : candidates_)
                candidate.importance = importance(cells[candidate.channel], s.sources[candidate.channel], s,
                                                  candidate.play, lowest_sounding);
        }
        // A few are sorted; of many, the most important are picked one at a
        // time, the rest sorted only where the chords need their order.
        const bool picked = ranked && candidates_.size() > 8;
        if (ranked && !picked)
            sort_by_importance(candidates_);
        std::array<bool, voices> given_up = {};  // held notes the row's new notes cut
        std::array<double, voices> held = {};    // what each held note weighs, `never` for none
        bool weighed = false;
        kept_.clear();
        dropped_.clear();
        // Once a note finds no voice, none less important does (the held
        // notes stay as they are), and their order matters only to the chords.
        size_t failed = candidates_.size();  // where the first note without a voice stands
        for (size_t k = 0; k < candidates_.size() && failed == candidates_.size(); ++k) {
            if (picked)
                bring_most_important(candidates_, k);
            const Candidate& candidate = candidates_[k];
            if (room > 0) {
                --room;
                kept_.push_back(candidate.channel);
                continue;
            }
            if (!weighed) {
                weighed = true;
                const PitchRange range = pitch_range(s);
                for (unsigned v = 0; v < voices; ++v)
                    held[v] = taken[v] || open[v] || free[v] ? never : weight(s.voice[v], s, range);
            }
            int least = -1;
            double least_weight = never;
            for (unsigned v = 0; v < voices; ++v) {
                if (!given_up[v] && held[v] < least_weight) {
                    least_weight = held[v];
                    least = static_cast<int>(v);
                }
            }
            if (least >= 0 && candidate.importance >= least_weight) {
                given_up[least] = true;
                kept_.push_back(candidate.channel);
            } else {
                failed = k;
            }
        }
        for (size_t k = failed; k < candidates_.size(); ++k)
            dropped_.push_back(candidates_[k].channel);
        // A channel keeps its own voice where it is open.
        for (unsigned& channel : kept_) {
            const int own = s.sources[channel].voice;
            if (own >= 0 && open[own] && !taken[own]) {
                give_voice(static_cast<unsigned>(own), channel, s, open, taken, moved, starters);
                channel = UINT32_MAX;
            }
        }
        for (const unsigned channel : kept_) {
            if (channel == UINT32_MAX)
                continue;
            // A voice where nothing sounds, then one given up, then an open one.
            int v = -1;
            for (unsigned k = 0; k < voices && v < 0; ++k)
                if (!taken[k] && free[k])
                    v = static_cast<int>(k);
            for (unsigned k = 0; k < voices && v < 0; ++k)
                if (!taken[k] && given_up[k])
                    v = static_cast<int>(k);
            for (unsigned k = 0; k < voices && v < 0; ++k)
                if (!taken[k] && open[k])
                    v = static_cast<int>(k);
            if (v >= 0)
                give_voice(static_cast<unsigned>(v), channel, s, open, taken, moved, starters);
            else
                dropped_.push_back(channel);
        }
        const bool chords = !dropped_.empty() && chord_root(cells, starters);
        if (picked && chords && failed + 1 < candidates_.size()) {
            // The notes after the first without a voice, in their order.
            sort_by_importance(std::span(candidates_).subspan(failed + 1));
            for (size_t k = failed + 1; k < candidates_.size(); ++k)
                dropped_[k - failed] = candidates_[k].channel;
        }
        for (const unsigned channel : dropped_) {
            Source& src = s.sources[channel];
            if (src.voice >= 0 && !taken[src.voice]) {
                // Its own voice, open, went to no note: it is free now.
                s.voice[src.voice].owner = -1;
                src.voice = -1;
            }
            if (chords && join_chord(cells, channel, s, starters)) {
                if (writing)
                    ++song.counts.notes_in_arpeggios;
            } else if (writing) {
                ++song.counts.notes_dropped;
            }
        }
    }

    void fold_row(int pattern, unsigned row, State& s, XmCell* out_row, bool song_start = false)
    {
        const std::span<const XmCell> cells = faithful::row_cells(model, pattern, row);
        std::array<XmCell, voices> out = {};
        if (cells.empty() && !song_start) {
            // A row the pattern does not hold: only the chords go on (a
            // note without a voice takes one up only on a row of cells).
            play_chords(out, s);
            if (out_row != nullptr)
                std::copy(out.begin(), out.end(), out_row);
            if (s.enveloped)
                advance(s);
            else
                pass_row(s);
            return;
        }
        std::array<bool, voices> taken = {};
        std::array<bool, voices> open = {};  // its note ends on this row, where its channel strikes a new one
        std::array<bool, voices> moved = {};    // the voice changed hands or instrument this row
        std::array<bool, voices> resumed = {};  // the voice takes up a note that lost its voice
        std::array<int, voices> starters = {-1, -1, -1, -1};  // the channel whose note starts on each voice
        end_chords(cells, s);
        if (rule == VoiceRule::least_heard)
            find_twins(cells, s);
        // New notes take their voices first: a channel's note its own
        // voice, the others a free one or the one that matters least, the
        // notes that matter most first.
        candidates_.clear();
        // (The channels through a pointer of their own: the compiler cannot
        // tell the vector's from the bytes the cells write.)
        Source* const sources = s.sources.data();
        std::array<const NotePlay*, mod::max_channels> plays;  // what the row's notes play
        for (unsigned c = 0; c < cells.size(); ++c) {
            const XmCell& cell = cells[c];
            Source& src = sources[c];
            if (cell.instrument != 0)
                src.instrument = cell.instrument;
            if (!is_note(cell.note))
                continue;
            const NotePlay& play = note_play(src.instrument, cell.note);
            plays[c] = kept_play(play);
            if (faithful::slides_to_note(cell) && src.voice >= 0)
                continue;
            if (src.twin >= 0) {
                // Its twin plays the note: the voice it had is free.
                if (src.voice >= 0) {
                    s.voice[src.voice].owner = -1;
                    end_chord(s.voice[src.voice], s);
                    src.voice = -1;
                }
                if (writing)
                    ++song.counts.notes_merged;
                continue;
            }
            if (src.voice >= 0 && play.plays() && rule == VoiceRule::least_heard) {
                // Its note ends here: the voice is open to the notes of the
                // row that matter more, and the new note keeps it otherwise.
                open[src.voice] = true;
                end_chord(s.voice[src.voice], s);
                candidates_.push_back({c, 0.0, play});
            } else if (src.voice >= 0) {
                taken[src.voice] = true;
                starters[src.voice] = static_cast<int>(c);
                end_chord(s.voice[src.voice], s);
            } else if (play.plays()) {  // (else a note that plays nothing)
                candidates_.push_back({c, 0.0, play});
            }
        }
        if (candidates_.empty()) {
        } else if (rule == VoiceRule::least_heard) {
            place_by_importance(cells, s, taken, open, moved, starters);
        } else {
            place_in_order(s, taken, moved, starters);
        }
        // Not on a row that jumps or breaks: the faithful plan puts those in
        // a free effect slot of the row, and an offset would take the last.
        const bool jumps = std::any_of(cells.begin(), cells.end(), [](const XmCell& cell) {
            return cell.effect_type == effect_jump || cell.effect_type == effect_break;
        });
        if (rule == VoiceRule::least_heard && !jumps)
            give_voices_back(cells, s, taken, resumed);
        const bool any_resumed = resumed[0] || resumed[1] || resumed[2] || resumed[3];
        // Then each channel's cell goes to its voice; a channel without one
        // keeps only its song-wide commands.
        std::array<XmCell, 8> song_wide_commands;
        unsigned song_wide_count = 0;
        for (unsigned c = 0; c < cells.size(); ++c) {
            Source& src = sources[c];
            const bool resumes = any_resumed && src.voice >= 0 && resumed[src.voice];
            if (!resumes && faithful::empty_cell(cells[c]))
                continue;
            XmCell cell = cells[c];
            const NotePlay* play = is_note(cell.note) ? plays[c] : nullptr;
            if (resumes) {
                write_out_memory(cell, src.memory);
                follow_volume(src, cell, s, play);
                Voice& voice = s.voice[src.voice];
                cell = resumed_cell(src, cell, s);
                voice.instrument = cell.instrument;
                follow_end(src.sound, cell, s);
                out[src.voice] = cell;
                continue;
            }
            write_out_memory(cell, src.memory);
            follow_volume(src, cell, s, play);
            if (is_note(cell.note))
                src.note = cell.note;
            if (src.voice < 0) {
                // The XM plays the note all the same.
                if (is_note(cell.note) && !(faithful::slides_to_note(cell) && src.sound.sounding))
                    start_sound(src, cell, s, row_play(play, src.instrument, cell.note));
                follow_end(src.sound, cell, s);
                if (song_wide(cell.effect_type, cell.effect_parameter) && song_wide_count < song_wide_commands.size())
                    song_wide_commands[song_wide_count++] = cell;
                continue;
            }
            Voice& voice = s.voice[src.voice];
            if (is_note(cell.note) && taken[src.voice] && !(faithful::slides_to_note(cell) && !moved[src.voice])) {
                if (moved[src.voice] && faithful::slides_to_note(cell)) {
                    // A slide to a note the voice does not play: the note starts instead.
                    if (cell.effect_type == effect_tone_porta)
                        cell.effect_type = cell.effect_parameter = 0;
                    else if (cell.effect_type == effect_tone_porta_slide)
                        cell.effect_type = effect_volume_slide;
                    if (cell.volume >= 0xF0)
                        cell.volume = 0;
                }
                if (cell.instrument == 0 && voice.instrument != src.instrument) {
                    // The voice last named another instrument: this one is
                    // named, with the channel's volume where the sample's
                    // own would differ.
                    cell.instrument = static_cast<uint8_t>(src.instrument);
                    const SampleFacts* sample = facts_of(row_play(play, src.instrument, cell.note));
                    if (cell.volume == 0 && sample != nullptr && src.volume != sample->volume)
                        cell.volume = static_cast<uint8_t>(0x10 + src.volume);
                }
                start_sound(src, cell, s, row_play(play, src.instrument, cell.note));
            }
            if (cell.instrument != 0)
                voice.instrument = cell.instrument;
            follow_end(src.sound, cell, s);
            out[src.voice] = cell;
        }
        play_chords(out, s);
        for (unsigned k = 0; k < song_wide_count; ++k)
            place_song_wide(out, song_wide_commands[k].effect_type, song_wide_commands[k].effect_parameter);
        if (song_start)
            place_initial_tempo(out);
        // Of several speeds (or BPMs) on a row the last channel's counts;
        // the folded row may hold them in another order, so each says that one.
        unsigned speed = 0;
        unsigned bpm = 0;
        for (const XmCell& cell : cells) {
            if (cell.effect_type == effect_speed && cell.effect_parameter > 0) {
                if (cell.effect_parameter < 32)
                    speed = cell.effect_parameter;
                else
                    bpm = cell.effect_parameter;
            }
        }
        for (XmCell& cell : out) {
            if (cell.effect_type == effect_speed && cell.effect_parameter > 0) {
                if (cell.effect_parameter < 32 && speed != 0)
                    cell.effect_parameter = static_cast<uint8_t>(speed);
                else if (cell.effect_parameter >= 32 && bpm != 0)
                    cell.effect_parameter = static_cast<uint8_t>(bpm);
            }
        }
        s.speed = speed != 0 ? speed : s.speed;
        s.bpm = bpm != 0 ? bpm : s.bpm;
        if (out_row != nullptr)
            std::copy(out.begin(), out.end(), out_row);
        advance(s);
    }

    void fold_rows(int pattern, unsigned from, unsigned to, State& s, PatternRecord* out, bool song_start = false)
    {
        for (unsigned r = from; r < to; ++r)
            fold_row(pattern, r, s, out != nullptr ? out->cells.data() + size_t{r} * voices : nullptr,
                     song_start && r == from);
    }

    // Folds a whole pattern at a play of rows `from` to `to`; the rest with a
    // copy of the state.
    void fold_pattern(int pattern, unsigned from, unsigned to, State& s, bool song_start = false)
    {
        PatternRecord& out = song.patterns[pattern];
        const unsigned rows = faithful::pattern_rows(model, pattern);
        out.rows = static_cast<uint16_t>(rows);
        out.cells.assign(size_t{rows} * voices, XmCell{});
        if (from > 0) {
            State before = s;
            fold_rows(pattern, 0, from, before, &out);
        }
        fold_rows(pattern, from, to, s, &out, song_start);
        if (to < rows) {
            State after = s;
            fold_rows(pattern, to, rows, after, &out);
        }
    }

    void run(const std::vector<faithful::Visit>& visits)
    {
        State s;
        s.sources.resize(channels());
        if (model.header.tempo >= 1 && model.header.tempo < 32)
            s.speed = model.header.tempo;
        if (model.header.bpm >= 32 && model.header.bpm <= 255)
            s.bpm = model.header.bpm;
        std::vector<bool> folded(model.pattern_table.size(), false);
        for (const faithful::Visit& visit : visits) {
            if (visit.pattern < 0)
                continue;
            if (!folded[visit.pattern]) {
                folded[visit.pattern] = true;
                writing = true;
                fold_pattern(visit.pattern, visit.start, visit.end, s, visit.position == 0 && visit.start == 0);
            } else {
                writing = false;
                fold_rows(visit.pattern, visit.start, visit.end, s, nullptr);
            }
        }
        writing = true;
        for (unsigned q = 0; q < faithful::song_positions(model); ++q) {
            const int pattern = faithful::order_pattern(model, q);
            if (pattern >= 0 && !folded[pattern]) {
                folded[pattern] = true;
                State copy = s;
                fold_pattern(pattern, 0, 0, copy);
            }
        }
    }
};

// Each channel in its own voice, the voices past the song's channels empty.
void spread(const ModuleModel& model, FoldedSong& song)
{
    const unsigned channels = model.header.channel_count;
    for (size_t p = 0; p < song.patterns.size() && p < model.header.pattern_count; ++p) {
        const PatternRecord& from = model.pattern_table[p];
        PatternRecord& to = song.patterns[p];
        to.rows = from.rows;
        const size_t rows = channels == 0 ? 0 : (from.cells.size() + channels - 1) / channels;
        to.cells.assign(rows * voices, XmCell{});
        for (size_t k = 0; k < from.cells.size(); ++k)
            to.cells[k / channels * voices + k % channels] = from.cells[k];
    }
}

}  // namespace

FoldedSong fold_song(const ModuleModel& model, const std::vector<faithful::Visit>& visits, VoiceRule rule)
{
    FoldedSong song;
    song.patterns.resize(model.pattern_table.size());
    for (size_t p = 0; p < song.patterns.size(); ++p)
        song.patterns[p].rows = model.pattern_table[p].rows;
    if (model.header.channel_count <= voices) {
        spread(model, song);
        return song;
    }
    Folder folder{model, rule, song, true, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    folder.run(visits);
    return song;
}

}  // namespace amiga
