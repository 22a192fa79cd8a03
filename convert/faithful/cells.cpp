// The faithful rules of one cell: its effect and its volume column as MOD
// effects, with what the channel's effects remember.
#include <algorithm>
#include <cmath>

#include "convert/faithful/internal.h"

namespace faithful {

namespace {

// The largest parameters an effect's nibble and byte hold.
constexpr unsigned most_nibble = 0x0F;
constexpr unsigned most_byte = 0xFF;

// Pitch slides and vibrato in a module with linear frequencies move by
// 64ths of a semitone (four to a unit of the parameter); a MOD moves them
// by Amiga periods, which a semitone holds more of the lower the note. So
// their amounts are scaled by the period the channel plays (C-4's before
// the first note): at C-4 (period 428) a unit of the XM is about 1.5 periods.
// Modules with Amiga frequencies slide by periods already, but where the
// MOD plays a note octaves away from the XM's period (its sample halved or
// doubled, or the note moved into the table), a period there is worth that
// many times more or less: their amounts are scaled by the octaves.
[[gnu::noinline]] double octave_scale(const Channel& ch, const CellPlace& at)
{
    if (ch.period == 0 || ch.slot < 0)
        return 1.0;
    // The octaves slot_period moved the note by, its slot's shift included.
    const Slot& slot = at.slots.slots[static_cast<size_t>(ch.slot)];
    int note = static_cast<int>(ch.note) + slot.transpose - octave * slot.shift;
    int octaves = slot.shift;
    for (; note < at.song.limits.lowest_note; note += octave)
        --octaves;
    for (; note > slot.highest_note; note -= octave)
        ++octaves;
    return std::ldexp(1.0, octaves);
}
double period_scale(const Channel& ch, const CellPlace& at)
{
    if (at.amiga_periods)
        return octave_scale(ch, at);
    return linear_period_scale(ch.period != 0 ? ch.period : mod::c4_period);
}
uint8_t in_periods(unsigned amount, const Channel& ch, unsigned most, const CellPlace& at)
{
    if (amount == 0)
        return static_cast<uint8_t>(amount);
    const double scale = period_scale(ch, at);
    if (scale == 1.0 && at.amiga_periods)
        return static_cast<uint8_t>(amount);  // as it stands: no rounding on the way
    const auto scaled = static_cast<long>(amount * scale + 0.5);
    return static_cast<uint8_t>(std::clamp<long>(scaled, 1, most));
}

// The E commands: fine slides with their memory, E5 on the MOD's finetune
// scale, panning and EF dropped.
void convert_extended(uint8_t x, Channel& ch, OutCell& out, RowJumps& jumps, const CellPlace& at)
{
    const uint8_t sub = x >> 4;
    const uint8_t value = x & 0x0F;
    auto with = [&](uint8_t v) { out.set(mod::effect_extended, static_cast<uint8_t>((sub << 4) | v)); };
    switch (sub) {
    case 0x1: with(in_periods(remembered(value, ch.fine_up), ch, most_nibble, at)); return;
    case 0x2: with(in_periods(remembered(value, ch.fine_down), ch, most_nibble, at)); return;
    case 0x5: with(value ^ 0x08); return;  // XM E5x: finetune x*16-128; MOD: x-8 in eighths
    case 0x6:
        jumps.loop = true;
        with(value);
        return;
    case 0x8: at.lose_effect(0xE, x); return;  // panning
    case 0xA: with(remembered(value, ch.fine_volume_up)); return;
    case 0xB: with(remembered(value, ch.fine_volume_down)); return;
    case 0xF: at.lose_effect(0xE, x); return;
    default: with(value); return;
    }
}

// Where the volume column and the effect both need the one slot: a volume
// set wins over a vibrato, a tremolo and a volume slide, and any change of
// the volume over a vibrato, since a lost volume stays wrong until the next
// one while a lost modulation is missed for a row. Sample offsets, pitch
// slides and arpeggios (whose loss changes the notes) keep the slot.
// The mean of a set volume slid by a volume slide's parameter over a row
// of `speed` ticks (on each tick after the first; up where it gives both):
// a set volume that wins over the slide holds what the row plays on the
// mean, as the MOD holds one volume for the row.
uint8_t slid_mean(uint8_t volume, uint8_t slide, unsigned speed)
{
    // The levels V + d t until the slide reaches the top or 0, that level
    // after: summed without a loop, as every such cell of a row takes it.
    const int ticks = static_cast<int>(std::max(speed, 1u));
    const int up = slide >> 4;
    const int step = up != 0 ? up : slide & 0x0F;
    const int v = volume;
    const int room = up != 0 ? mod::max_volume - v : v;  // what the slide can move
    const int moving = std::min(ticks, step == 0 ? ticks : (room + step - 1) / step);
    const int slid = step * moving * (moving - 1) / 2;
    const int sum = moving * v + (up != 0 ? slid : -slid) + (ticks - moving) * (up != 0 ? mod::max_volume : 0);
    return static_cast<uint8_t>((sum + ticks / 2) / ticks);
}

bool volume_wins(uint8_t column_effect, uint8_t effect)
{
    constexpr auto bit = [](uint8_t e) { return static_cast<uint16_t>(1u << e); };
    uint16_t beaten = 0;  // the effects this volume column wins over, by number
    if (column_effect == mod::effect_volume)
        beaten = bit(mod::effect_vibrato) | bit(mod::effect_tremolo) | bit(mod::effect_volume_slide) |
                 bit(mod::effect_vibrato_slide);
    else if (column_effect == mod::effect_volume_slide || column_effect == mod::effect_extended)
        beaten = bit(mod::effect_vibrato);
    return ((beaten >> (effect & 0x0F)) & 1u) != 0;
}

}  // namespace

// A parameter of 00 that repeats what the XM effect remembers.
uint8_t remembered(uint8_t parameter, uint8_t& memory)
{
    if (parameter != 0)
        memory = parameter;
    return memory;
}
uint8_t remembered_nibbles(uint8_t parameter, uint8_t& high, uint8_t& low)
{
    if ((parameter >> 4) != 0)
        high = parameter >> 4;
    if ((parameter & 0x0F) != 0)
        low = parameter & 0x0F;
    return static_cast<uint8_t>((high << 4) | low);
}

void convert_effect(const XmCell& cell, Channel& ch, OutCell& out, RowJumps& jumps, const CellPlace& at)
{
    const uint8_t type = cell.effect_type;
    const uint8_t x = cell.effect_parameter;
    switch (type) {
    case mod::effect_arpeggio:
        // FastTracker 2 counts a row's ticks down from the speed: where that
        // is a multiple of 3 it plays base, y, x where a MOD player plays
        // base, x, y.
        out.set(mod::effect_arpeggio, at.speed % 3 == 0 ? static_cast<uint8_t>((x << 4) | (x >> 4)) : x);
        return;
    case mod::effect_porta_up:
        out.set(type, in_periods(remembered(x, ch.porta_up), ch, most_byte, at));
        return;
    case mod::effect_porta_down:
        out.set(type, in_periods(remembered(x, ch.porta_down), ch, most_byte, at));
        return;
    case mod::effect_tone_porta:
        out.set(type, in_periods(remembered(x, ch.tone_porta), ch, most_byte, at));
        return;
    case mod::effect_vibrato: {
        const uint8_t both = remembered_nibbles(x, ch.vibrato_speed, ch.vibrato_depth);
        out.set(type, static_cast<uint8_t>((both & 0xF0) | in_periods(both & 0x0F, ch, most_nibble, at)));
        return;
    }
    case mod::effect_tone_porta_slide:
    case mod::effect_vibrato_slide:
    case mod::effect_volume_slide:
        out.set(type, remembered(x, ch.volume_slide));
        return;
    case mod::effect_tremolo:
        out.set(type, remembered_nibbles(x, ch.tremolo_speed, ch.tremolo_depth));
        return;
    case mod::effect_panning:
        at.lose_effect(type, x);
        return;
    case mod::effect_offset: {
        // Offsets count 256 frames, which a resampled slot holds fewer or more of.
        int offset = remembered(x, ch.offset);
        if (ch.slot >= 0 && at.slots.slots[ch.slot].shift > 0)
            offset >>= at.slots.slots[ch.slot].shift;
        else if (ch.slot >= 0 && at.slots.slots[ch.slot].shift < 0)
            offset = std::min<int>(offset << -at.slots.slots[ch.slot].shift, most_byte);
        out.set(type, static_cast<uint8_t>(offset));
        return;
    }
    case mod::effect_jump:
        jumps.jump = true;
        jumps.jump_to = x;
        jumps.free_channel(at.channel);
        return;
    case mod::effect_volume:
        out.set(type, std::min<uint8_t>(x, mod::max_volume));
        return;
    case mod::effect_break:
        jumps.brk = true;
        jumps.break_row = decimal_row(x);
        jumps.free_channel(at.channel);
        return;
    case mod::effect_extended:
        convert_extended(x, ch, out, jumps, at);
        return;
    case mod::effect_speed:
        out.set(type, x);
        return;
    case xm::effect_global_volume:
    case xm::effect_global_slide:
        // Folded into the volumes of every channel (see follow_envelope).
        if (!at.global_volume)
            at.lose_effect(type, x);
        return;
    case xm::effect_key_off:
        if (x == 0)
            out.set(mod::effect_volume, 0);
        else if (x < 16)
            out.set(mod::effect_extended, static_cast<uint8_t>(0xC0 | x));
        else
            at.lose_effect(type, x);
        return;
    case xm::effect_multi_retrig: {
        // FastTracker 2 remembers the volume change and the ticks apart.
        const uint8_t ticks = remembered_nibbles(x, ch.retrig_volume, ch.retrig) & 0x0F;
        if (ticks != 0)
            out.set(mod::effect_extended, static_cast<uint8_t>(0x90 | ticks));  // its volume change is dropped
        else
            at.lose_effect(type, x);
        return;
    }
    case xm::effect_extra_fine: {
        // Extra fine slides move a quarter of a fine slide.
        const uint8_t sub = x >> 4;
        const uint8_t value = x & 0x0F;
        const uint8_t amount =
            sub == 1 ? remembered(value, ch.extra_fine_up) : sub == 2 ? remembered(value, ch.extra_fine_down) : 0;
        const auto fine = static_cast<uint8_t>(std::min<long>(
            std::lround(amount / 4.0 * period_scale(ch, at)), most_nibble));
        if ((sub == 1 || sub == 2) && fine != 0)
            out.set(mod::effect_extended, static_cast<uint8_t>((sub == 1 ? 0x10 : 0x20) | fine));
        else
            at.lose_effect(type, x);
        return;
    }
    default:
        if (type != 0 || x != 0)
            at.lose_effect(type, x);
        return;
    }
}

void convert_volume(uint8_t v, Channel& ch, OutCell& out, const CellPlace& at)
{
    // Most columns set the volume, 0x10..0x50 for 0..64: they skip the switch.
    uint8_t effect = mod::effect_volume;
    uint8_t parameter = static_cast<uint8_t>(v - xm::volume_set_first);
    const uint8_t low = v & 0x0F;
    if (v < xm::volume_set_first || v > xm::volume_set_last) {
        switch (v >> 4) {
        case 0x5:
            return;  // 0x51..0x5F: no command
        case 0x6:  // slide down
            effect = mod::effect_volume_slide;
            parameter = low;
            break;
        case 0x7:  // slide up
            effect = mod::effect_volume_slide;
            parameter = static_cast<uint8_t>(low << 4);
            break;
        case 0x8:  // fine slide down
            effect = mod::effect_extended;
            parameter = static_cast<uint8_t>(0xB0 | low);
            break;
        case 0x9:  // fine slide up
            effect = mod::effect_extended;
            parameter = static_cast<uint8_t>(0xA0 | low);
            break;
        case 0xA:  // vibrato speed: sets the speed only
            if (low != 0)
                ch.vibrato_speed = low;
            return;
        case 0xB:  // vibrato, with the depth given
            if (low != 0)
                ch.vibrato_depth = low;
            effect = mod::effect_vibrato;
            parameter =
                static_cast<uint8_t>((ch.vibrato_speed << 4) | in_periods(ch.vibrato_depth, ch, most_nibble, at));
            break;
        case 0xC:
        case 0xD:
        case 0xE:  // panning and its slides
            at.lose(LossKind::volume_column);
            return;
        case 0xF:  // tone portamento
            effect = mod::effect_tone_porta;
            parameter = in_periods(remembered(static_cast<uint8_t>(low << 4), ch.tone_porta), ch, most_byte, at);
            break;
        default:
            return;  // no command
        }
    }
    if (effect != mod::effect_volume && parameter == 0)
        return;  // a slide of nothing
    const bool busy = out.busy();
    const bool wins = !busy || volume_wins(effect, out.effect);
    if ((out.effect == mod::effect_volume_slide || out.effect == mod::effect_vibrato_slide) && busy && wins &&
        effect == mod::effect_volume)
        parameter = slid_mean(parameter, out.parameter, at.speed);
    // The column's loss, or the effect's where the column wins over one.
    at.lose_if(!wins | busy, wins ? LossKind::effects : LossKind::volume_column);
    out.set(wins ? effect : out.effect, wins ? parameter : out.parameter);
}

}  // namespace faithful
