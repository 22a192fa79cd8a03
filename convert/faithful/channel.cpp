// One channel of the faithful song: a cell's note, sample number, effect and
// volume column as a MOD cell, with what the channel plays and remembers;
// and the volume envelope of its note, followed row by row.
#include <algorithm>
#include <cmath>

#include "convert/faithful/internal.h"

namespace faithful {

// The envelope's value, 0..64, `tick` ticks into the note.
int envelope_value(const VolumeEnvelope& envelope, uint32_t tick)
{
    constexpr int top = mod::max_volume;
    const unsigned points = std::min<unsigned>(envelope.point_count, xm::envelope_points);
    if (points == 0)
        return top;
    for (unsigned k = 0; k + 1 < points; ++k) {
        const uint32_t from = envelope.ticks[k];
        const uint32_t to = envelope.ticks[k + 1];
        if (tick < to && to > from) {
            if (tick <= from)
                return std::min<int>(envelope.values[k], top);
            const double part = static_cast<double>(tick - from) / (to - from);
            return std::clamp(static_cast<int>(rounded(envelope.values[k] +
                                                           part * (envelope.values[k + 1] - envelope.values[k]))),
                              0, top);
        }
    }
    return std::min<int>(envelope.values[points - 1], top);
}

EnvelopeValues envelope_values(const VolumeEnvelope& envelope)
{
    if (!envelope_plays(envelope))
        return {};
    const unsigned points = std::min<unsigned>(envelope.point_count, xm::envelope_points);
    // Past the highest point's tick no segment holds the tick: the last value.
    const uint32_t last = *std::max_element(envelope.ticks.begin(), envelope.ticks.begin() + points);
    if (last >= max_kept_envelope_ticks)
        return {};
    EnvelopeValues values(last + 1);
    for (uint32_t tick = 0; tick <= last; ++tick)
        values[tick] = static_cast<uint8_t>(envelope_value(envelope, tick));
    return values;
}

Channel::Values envelope_start(const VolumeEnvelope& envelope, const EnvelopeValues& values)
{
    Channel::Values start;
    if (values.empty())
        return start;
    start.at = values.data();
    start.last = static_cast<uint32_t>(values.size() - 1);
    // Where it stands (see row_stands): a sustain point holds it until the
    // release, and no point lies past the last; past that point, without a
    // loop, it keeps its value.
    struct {
        const VolumeEnvelope* envelope;
        bool released;
    } const note{&envelope, false};
    const EnvelopeMotion motion = envelope_motion(note);
    start.holds = motion.sustains;
    start.loops = motion.loops;
    static_assert(max_kept_envelope_ticks <= UINT16_MAX);  // the sustain point's tick is at most the last
    start.stands = static_cast<uint16_t>(motion.sustains ? motion.sustain_tick : start.last);
    return start;
}

uint16_t slot_period(const Slot& slot, unsigned note, const Limits& limits, bool& outside)
{
    int t = static_cast<int>(note) + slot.transpose - octave * slot.shift;
    outside = t < limits.lowest_note || t > slot.highest_note;
    while (t < limits.lowest_note)
        t += octave;
    while (t > slot.highest_note)
        t -= octave;
    if (t > limits.highest_note)
        return mod::octave_above_table[static_cast<size_t>(t - limits.highest_note - 1)];
    return note_to_period(static_cast<uint8_t>(t));
}

namespace {

// A note whose instrument's volume envelope plays starts it, unless it
// slides to by tone portamento, which keeps the note playing.
void start_envelope(const XmCell& cell, bool keeps_volume, Channel& ch, const CellPlace& at)
{
    if (slides_to_note(cell))
        return;
    const unsigned index = at.slots.slots[ch.slot].key.instrument;
    const InstrumentRecord& instrument = at.song.model.instruments[index];
    const VolumeEnvelope& envelope = instrument.volume_envelope;
    ch.envelope = &envelope;
    ch.envelope_values = index < at.song.envelopes.size() ? at.song.envelopes[index] : Channel::Values{};
    ch.fadeout = instrument.fadeout;
    ch.tick = 0;
    ch.released = false;
    ch.fade = full_fade;
    if (!keeps_volume)
        ch.volume = at.song.samples[ch.slot].volume;
    ch.written = -1;
}

// The XM's own changes of an enveloped note's volume in a cell: the volume
// it sets, and how it slides it this row (the effect's memory already
// taken). The envelope scales that volume, and the MOD sets their product.
void follow_volume(const XmCell& cell, Channel& ch)
{
    ch.slide = 0;
    ch.fine_slide = 0;
    ch.cut = UINT32_MAX;
    const uint8_t v = cell.volume;
    const int low = v & 0x0F;
    if (v >= xm::volume_set_first && v <= xm::volume_set_last)
        ch.volume = v - xm::volume_set_first;
    switch (v >> 4) {
    case 0x6: ch.slide -= low; break;
    case 0x7: ch.slide += low; break;
    case 0x8: ch.fine_slide -= low; break;
    case 0x9: ch.fine_slide += low; break;
    default: break;
    }
    const uint8_t x = cell.effect_parameter;
    switch (cell.effect_type) {
    case mod::effect_volume: ch.volume = std::min<int>(x, mod::max_volume); break;
    case mod::effect_tone_porta_slide:
    case mod::effect_vibrato_slide:
    case mod::effect_volume_slide:  // up wins where both nibbles are given
        ch.slide += (ch.volume_slide >> 4) != 0 ? ch.volume_slide >> 4 : -(ch.volume_slide & 0x0F);
        break;
    case mod::effect_extended:
        if ((x >> 4) == 0xA)
            ch.fine_slide += ch.fine_volume_up;
        else if ((x >> 4) == 0xB)
            ch.fine_slide -= ch.fine_volume_down;
        else if ((x >> 4) == 0xC)
            ch.cut = x & 0x0F;  // the volume is 0 from that tick on, in the MOD as in the XM
        break;
    default: break;
    }
}

// A slide of the volume alone, which the set volume of an envelope's row
// can take the place of: it holds the slide already.
bool volume_slide_only(const OutCell& cell)
{
    return cell.effect == mod::effect_volume_slide ||
           (cell.effect == mod::effect_extended && ((cell.parameter >> 4) == 0xA || (cell.parameter >> 4) == 0xB));
}

// A note of the sample playing stays on its frames, resampled by other
// octaves than the slot the note would take, where they hold it: the number
// that changes the slot would reset the volume the XM keeps. A note slid to
// always stays, as it keeps playing the frames it has. For a note without a
// number or slid to, in a module with octave copies (which alone have such
// frames): out of the cell's way.
[[gnu::noinline]] NoteSlot on_playing_frames(const XmCell& cell, int playing, NoteSlot played, const CellPlace& at)
{
    const SlotTable& slots = at.slots;
    if (played.slot >= 0 && playing >= 0 && slots.slots[played.slot].key == slots.slots[playing].key &&
        !same_frames(slots, played.slot, playing)) {
        bool there = false;
        const uint16_t on_playing = slot_period(slots.slots[playing], cell.note, at.song.limits, there);
        if (slides_to_note(cell) || !there) {
            played.slot = static_cast<int8_t>(playing);  // the same instrument: `enveloped` holds
            played.outside = there;
            played.period = on_playing;
        }
    }
    return played;
}

}  // namespace

void convert_cell(const XmCell& cell, Channel& ch, OutCell& out, RowJumps& jumps, const CellPlace& at)
{
    // Read once: the stores into the cell and the channel may alias anything.
    const SlotTable& slots = at.slots;
    const bool global = at.global_volume;
    bool volume_set = false;  // by the note's sample number
    if (cell.instrument != 0)
        ch.instrument = cell.instrument;
    if (cell.note >= 1 && cell.note <= xm::note_count) {
        ch.note = cell.note;
        NoteSlot played = note_slot(slots, ch.instrument, cell.note);
        if (slots.any_octave_copy && (cell.instrument == 0 || slides_to_note(cell)))
            played = on_playing_frames(cell, ch.written_slot, played, at);
        ch.slot = played.slot;
        ch.envelope = nullptr;
        if (ch.slot >= 0) {
            out.period = played.period;
            at.lose_if(played.outside, LossKind::notes_out_of_range);
            ch.period = out.period;
            // A number resets the volume, in the MOD as in the XM: it is
            // written where the XM gives one, or where the sample changes;
            // and where the volume column sets a volume that a slot holds as
            // its default, that slot's number sets it.
            const int by_volume = volume_slot(slots, ch.slot, cell.volume);
            bool keeps_volume = cell.instrument == 0 && same_frames(slots, ch.slot, ch.written_slot);
            if (by_volume >= 0) {
                ch.slot = by_volume;
                volume_set = true;
                keeps_volume = false;
            } else if (keeps_volume) {
                ch.slot = ch.written_slot;  // the same frames, under the number the channel plays
            }
            if (!keeps_volume)
                out.instrument = static_cast<uint8_t>(ch.slot + 1);
            ch.written_slot = ch.slot;
            if (played.enveloped)
                start_envelope(cell, keeps_volume, ch, at);
            if (global && ch.envelope == nullptr && !keeps_volume)
                ch.volume = at.song.samples[ch.slot].volume;
        }
    } else if (cell.instrument != 0) {
        // A number alone picks the sample of the channel's last note.
        const unsigned last = ch.note != 0 ? ch.note : xm::c4_note;
        const int slot = slot_for(slots, ch.instrument, last);
        if (slot >= 0) {
            ch.slot = slot;
            ch.written_slot = slot;
            out.instrument = static_cast<uint8_t>(ch.slot + 1);
            if (global && ch.envelope == nullptr)
                ch.volume = at.song.samples[slot].volume;
        }
    }
    convert_effect(cell, ch, out, jumps, at);
    if (cell.note == 0 && out.busy() && out.effect != mod::effect_speed && ch.envelope == nullptr &&
        ch.written_slot >= 0) {
        // A number without a note sets its sample's default volume and keeps
        // the note playing: a copy of the playing sample with the column's
        // volume leaves the effect slot to the effect.
        const int playing = slot_for(slots, ch.instrument, ch.note != 0 ? ch.note : xm::c4_note);
        const int by_volume = volume_slot(slots, playing, cell.volume);
        if (by_volume >= 0 && same_frames(slots, playing, ch.written_slot)) {
            ch.slot = by_volume;
            ch.written_slot = by_volume;
            out.instrument = static_cast<uint8_t>(by_volume + 1);
            volume_set = true;
            if (global)
                ch.volume = at.song.samples[by_volume].volume;
        }
    }
    if (cell.volume != 0 && !volume_set) {
        // A speed or tempo is the song's, not the channel's: it moves to a
        // free slot of the row, and the volume takes its place.
        if (out.effect == mod::effect_speed && cell.volume >= xm::volume_set_first &&
            cell.volume <= xm::volume_set_last && jumps.move_speed(at.channel, out.parameter))
            out.set(0, 0);
        convert_volume(cell.volume, ch, out, at);
    }
    if (cell.note == xm::key_off_note && ch.envelope != nullptr) {
        ch.released = true;  // the envelope goes on past its sustain, and the note fades out
    } else if (cell.note == xm::key_off_note) {
        if (!out.busy())
            out.set(mod::effect_volume, 0);  // exact for instruments without a volume envelope
        else
            at.lose(LossKind::key_offs);
    }
    if (ch.envelope != nullptr || global)
        follow_volume(cell, ch);
    if (global && ch.envelope == nullptr && cell.note == xm::key_off_note)
        ch.volume = 0;
}

void slide_volume(Channel& ch, unsigned ticks)
{
    ch.volume = std::clamp(ch.volume + ch.fine_slide, 0, int{mod::max_volume});
    for (unsigned t = 1; t < ticks; ++t)
        ch.volume = std::clamp(ch.volume + ch.slide, 0, int{mod::max_volume});
    if (ch.cut < ticks)
        ch.volume = 0;
    ch.slide = 0;
    ch.fine_slide = 0;
    ch.cut = UINT32_MAX;
}

void follow_envelope(Channel& ch, OutCell& cell, RowGlobals global, const CellPlace& at)
{
    // A MOD holds one volume for the row: the mean of what the row's ticks
    // play, so that a fast attack does not write its first tick's silence.
    // The note's own volume slides too (finely on the first tick, else on
    // every later one), so that a slide alone in the slot gives way to the
    // volume it leads to.
    const auto row_ticks = static_cast<unsigned>(global.size());
    int note_volume = std::clamp(ch.volume + ch.fine_slide, 0, int{mod::max_volume});
    // A row that cuts the note (EC) plays its volume until the cut, which the
    // MOD's EC makes too.
    const bool cuts = ch.cut < row_ticks;
    const unsigned heard = cuts ? ch.cut : row_ticks;
    const VolumeEnvelope* const envelope = ch.envelope;  // the same for the whole row
    const EnvelopeMotion motion = envelope != nullptr ? envelope_motion(ch) : EnvelopeMotion{};
    // Without an envelope the value is full on every tick: a table of one.
    static constexpr uint8_t full[1] = {mod::max_volume};
    const uint8_t* const values = envelope != nullptr ? ch.envelope_values.at : full;  // null: not kept
    const uint32_t last = envelope != nullptr ? ch.envelope_values.last : 0;
    const int fade = envelope != nullptr ? ch.fade : full_fade;
    const int fading = envelope != nullptr && ch.released ? ch.fadeout : 0;  // each tick
    const int slide = ch.slide;
    // Each tick adds the product of the note's volume, the envelope's value,
    // the fade and the global volume: an integer below 2^33, whose sum over
    // the row is exact in 64 bits as in a double.
    static_assert(uint64_t{mod::max_volume} * mod::max_volume * full_fade * mod::max_volume * mod::first_bpm <
                  (uint64_t{1} << 53));
    int64_t sum = 0;
    if (slide == 0 && values != nullptr) {
        // The note's volume is the same on every tick: it scales the sum of
        // the other terms.
        if ((fading == 0 || fade == 0) &&
            ((motion.sustains && ch.tick >= motion.sustain_tick) || (!motion.loops && ch.tick >= last))) {
            // Held at the sustain point, or past the last point, and not
            // fading: only the global volume moves, and it is full on every
            // tick where the song never changes it.
            sum = int64_t{note_volume * values[std::min(ch.tick, last)] * fade} *
                  summed_globals(global, heard, at.global_volume);
        } else {
            uint32_t tick = ch.tick;
            int tick_fade = fade;
            for (unsigned t = 0; t < heard; ++t) {
                sum += int64_t{values[std::min(tick, last)] * global[t]} * tick_fade;
                tick = next_envelope_tick(tick, motion);
                tick_fade = std::max(0, tick_fade - fading);
            }
            sum *= note_volume;
        }
    } else {
        uint32_t tick = ch.tick;
        int tick_fade = fade;
        for (unsigned t = 0; t < heard; ++t) {
            if (t > 0)
                note_volume = std::clamp(note_volume + slide, 0, int{mod::max_volume});
            const int value = values != nullptr ? values[std::min(tick, last)] : envelope_value(*envelope, tick);
            sum += int64_t{note_volume * value} * tick_fade * global[t];
            tick = next_envelope_tick(tick, motion);
            tick_fade = std::max(0, tick_fade - fading);
        }
    }
    if (envelope != nullptr)
        advance_envelope(ch, row_ticks, motion);
    // Silent from a cut's tick on, slid from 0 on the ticks after it.
    if (cuts)
        note_volume = std::clamp(slide * static_cast<int>(row_ticks - 1 - heard), 0, int{mod::max_volume});
    ch.volume = note_volume;
    const int volume = heard == 0 ? 0 : row_mean(sum, heard);
    if (cell.effect == mod::effect_volume)
        ch.written = cell.parameter;  // the XM's own C, which the envelope has not scaled
    if (volume_slide_only(cell)) {
        cell.set(mod::effect_volume, static_cast<uint8_t>(volume));
        ch.written = volume;
    } else if (volume != ch.written) {
        // A step wins over a vibrato or a tremolo: a modulation lost is
        // missed for a row, a step lost leaves the volume wrong until the
        // next. A tone portamento or vibrato that also slides the volume
        // (5, 6) keeps the slot.
        const bool modulation = cell.effect == mod::effect_vibrato || cell.effect == mod::effect_tremolo;
        if (modulation)
            at.lose(LossKind::effects);
        if (!cell.busy() || cell.effect == mod::effect_volume || modulation) {
            cell.set(mod::effect_volume, static_cast<uint8_t>(volume));
            ch.written = volume;
        } else if (heard > 0) {
            // The number of a copy of the playing sample with this volume as
            // its default sets it, with a note or without (a number alone
            // keeps the note playing): made in a slot left free.
            const int copy = at.song.copies != nullptr && ch.written_slot >= 0
                                 ? volume_copy(*at.song.copies, *at.song.copy_samples, ch.written_slot, volume,
                                               at.writing)
                                 : -1;
            if (copy >= 0) {
                cell.instrument = static_cast<uint8_t>(copy + 1);
                ch.slot = copy;
                ch.written_slot = copy;
                ch.written = volume;
            } else {
                at.lose(ch.envelope != nullptr ? LossKind::envelope_steps : LossKind::global_volume_steps);
            }
        }
    }
    if (ch.slide != 0 && (cell.effect == mod::effect_tone_porta_slide || cell.effect == mod::effect_vibrato_slide))
        ch.written = -1;  // the MOD slides its volume by itself: set it again on the next row
    if (cuts && cell.effect == mod::effect_extended && (cell.parameter >> 4) == 0xC)
        ch.written = 0;  // the MOD's cut holds the volume at 0 as the XM's does
    ch.slide = 0;
    ch.fine_slide = 0;
    ch.cut = UINT32_MAX;
    if (ch.fade == 0 && ch.written == 0)
        ch.envelope = nullptr;  // faded out
}

}  // namespace faithful
