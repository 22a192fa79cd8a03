// One channel of the faithful song: a cell's note, sample number, effect and
// volume column as a MOD cell, with what the channel plays and remembers;
// and the volume envelope of its note, followed row by row.
#include <algorithm>
#include <cmath>

#include "convert/faithful/internal.h"

namespace faithful {

namespace {

// std::lround, inline for the values the envelopes give (not negative),
// which it rounds for every tick of every row.
long rounded(double x)
{
    if (!(x >= 0.0 && x < 0x1p52))
        return std::lround(x);
    const long whole = static_cast<long>(x);
    return x - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole;
}

}  // namespace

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

uint16_t slot_period(const Slot& slot, unsigned note, const Limits& limits, bool& outside)
{
    int t = static_cast<int>(note) + slot.transpose - octave * slot.shift;
    outside = t < limits.lowest_note || t > limits.highest_note;
    while (t < limits.lowest_note)
        t += octave;
    while (t > limits.highest_note)
        t -= octave;
    return note_to_period(static_cast<uint8_t>(t));
}

namespace {

// A note starts the volume envelope of its instrument, unless it slides to
// by tone portamento, which keeps the note playing.
void start_envelope(const XmCell& cell, bool keeps_volume, Channel& ch, const CellPlace& at)
{
    const InstrumentRecord& instrument = at.song.model.instruments[at.song.slots.slots[ch.slot].key.instrument];
    const VolumeEnvelope& envelope = instrument.volume_envelope;
    if ((envelope.flags & xm::envelope_on) == 0 || envelope.point_count == 0 || slides_to_note(cell))
        return;
    ch.envelope = &envelope;
    ch.fadeout = instrument.fadeout;
    ch.tick = 0;
    ch.released = false;
    ch.fade = full_fade;
    if (!keeps_volume)
        ch.volume = at.song.samples[ch.slot].volume;
    ch.written = -1;
}

}  // namespace

void convert_cell(const XmCell& cell, Channel& ch, OutCell& out, RowJumps& jumps, const CellPlace& at)
{
    bool volume_set = false;  // by the note's sample number
    if (cell.instrument != 0)
        ch.instrument = cell.instrument;
    if (cell.note >= 1 && cell.note <= xm::note_count) {
        ch.note = cell.note;
        const NoteSlot& played = note_slot(at.song.slots, ch.instrument, cell.note);
        ch.slot = played.slot;
        // A note moves to its sample's octave copy only where the MOD writes
        // a number anyway: a number alone would reset the volume the XM
        // keeps, and a slide to the note keeps playing the frames it has.
        const int playing = ch.written_slot;
        if (ch.slot >= 0 && playing >= 0 && (cell.instrument == 0 || slides_to_note(cell)) &&
            at.song.slots.slots[ch.slot].key == at.song.slots.slots[playing].key &&
            !same_frames(at.song.slots, ch.slot, playing))
            ch.slot = playing;
        ch.envelope = nullptr;
        if (ch.slot >= 0) {
            bool outside = played.outside;
            out.period = ch.slot == played.slot
                             ? played.period
                             : slot_period(at.song.slots.slots[ch.slot], cell.note, at.song.limits, outside);
            at.lose_if(outside, LossKind::notes_out_of_range);
            ch.period = out.period;
            // A number resets the volume, in the MOD as in the XM: it is
            // written where the XM gives one, or where the sample changes;
            // and where the volume column sets a volume that a slot holds as
            // its default, that slot's number sets it.
            const int by_volume = volume_slot(at.song.slots, ch.slot, cell.volume);
            bool keeps_volume = cell.instrument == 0 && same_frames(at.song.slots, ch.slot, ch.written_slot);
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
            start_envelope(cell, keeps_volume, ch, at);
        }
    } else if (cell.instrument != 0) {
        // A number alone picks the sample of the channel's last note.
        const unsigned last = ch.note != 0 ? ch.note : xm::c4_note;
        const int slot = slot_for(at.song.slots, ch.instrument, last);
        if (slot >= 0) {
            ch.slot = slot;
            ch.written_slot = slot;
            out.instrument = static_cast<uint8_t>(ch.slot + 1);
        }
    }
    convert_effect(cell, ch, out, jumps, at);
    if (cell.volume != 0 && !volume_set) {
        // A speed or tempo is the song's, not the channel's: it moves to a
        // free slot of the row, and the volume takes its place.
        if ((out.effect == mod::effect_speed) & (cell.volume >= xm::volume_set_first) &
                (cell.volume <= xm::volume_set_last) &&
            jumps.move_speed(at.channel, out.parameter))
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
    if (ch.envelope != nullptr && out.effect == mod::effect_volume)
        ch.volume = out.parameter;
}

void follow_envelope(Channel& ch, OutCell& cell, unsigned ticks, const CellPlace& at)
{
    // A MOD holds one volume for the row: the mean of what the row's ticks
    // play, so that a fast attack does not write its first tick's silence.
    double sum = 0.0;
    const unsigned row_ticks = std::max(ticks, 1u);
    uint32_t valued = UINT32_MAX;  // the tick `value` is of: a held note stays on one
    int value = 0;
    for (unsigned t = 0; t < row_ticks; ++t) {
        if (ch.tick != valued) {
            valued = ch.tick;
            value = envelope_value(*ch.envelope, valued);
        }
        sum += value * static_cast<double>(ch.fade);
        advance_envelope(ch, 1);
    }
    const int volume = static_cast<int>(
        rounded(ch.volume * sum / row_ticks / double{mod::max_volume} / double{full_fade}));
    if (volume != ch.written) {
        if (!cell.busy() || cell.effect == mod::effect_volume) {
            cell.set(mod::effect_volume, static_cast<uint8_t>(volume));
            ch.written = volume;
        } else {
            at.lose(LossKind::envelope_steps);
        }
    }
    if (ch.fade == 0 && ch.written == 0)
        ch.envelope = nullptr;  // faded out
}

}  // namespace faithful
