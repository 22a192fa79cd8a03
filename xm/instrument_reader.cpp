#include <algorithm>

#include "xm/xm_reader.h"

namespace {

// Bytes of an instrument header up to and including the sample count.
constexpr int32_t instrument_header_front = 29;
// The header after the sample count when the stored size cannot be trusted:
// sample header size, note-to-sample map, envelope points, further settings.
constexpr uint64_t sample_settings_bytes = 4 + 96 + 96 + 34;
constexpr uint64_t sample_settings_tail = 4;

constexpr int32_t sample_warning_length = 131070;

// Halving keeps the sign: an odd frame is dropped and -1 stays -1.
constexpr int32_t halved(int32_t value) { return value >> 1; }

// Reads the sample header and data of instrument `i`; `slot` is null for an
// instrument beyond the slot table. `scratch` takes the frames of a source
// that cannot say beforehand how many it holds (a pipe).
void read_sample(ByteSource& source, unsigned i, SampleSlot* slot, std::vector<uint8_t>& scratch, Report& log)
{
    report(log, " Sample %d:", i);
    const auto length = static_cast<int32_t>(read_u32le(source));
    report(log, "Length %d, ", length);
    if (length >= sample_warning_length)
        report(log, "Warning! Sample too large, ");
    const auto loop_start = static_cast<int32_t>(read_u32le(source));
    const auto loop_length = static_cast<int32_t>(read_u32le(source));
    const uint8_t volume = read_u8(source);
    const auto finetune = static_cast<int8_t>(read_u8(source));
    const uint8_t type = read_u8(source);
    const bool sixteen_bit = (type & 0x10) != 0;
    report(log, "%d-bit, ", sixteen_bit ? 16 : 8);
    source_skip(source, 3);  // panning, relative note, reserved
    char sample_name[23];
    read_text_field(source, 22, sample_name);
    report(log, "Name:%s\n", sample_name);

    // 16-bit lengths and loops count bytes; frames are half as many.
    const int32_t frames = sixteen_bit ? halved(length) : length;
    const int32_t loop_start_frames = sixteen_bit ? halved(loop_start) : loop_start;
    const int32_t loop_length_frames = sixteen_bit ? halved(loop_length) : loop_length;

    // Decode only what a MOD sample can carry, pass over the rest, and count
    // the frames the file really holds.
    uint64_t held_frames = 0;
    if (length > 0) {
        const uint64_t bytes_per_frame = sixteen_bit ? 2 : 1;
        uint64_t kept = 0;
        uint64_t decoded = 0;
        if (slot != nullptr && i < mod_sample_slots) {
            kept = std::min<uint64_t>(static_cast<uint64_t>(frames), kept_frames);
            // When the source cannot promise all the frames, they go to the
            // scratch buffer first and the slot gets exactly what came: the
            // slot's own buffer would grow step by step, slot after slot.
            const bool promised = source_expected_bytes(source) >= kept * bytes_per_frame;
            std::vector<uint8_t>& frames_out = promised ? slot->data : scratch;
            frames_out.clear();
            decoded = sixteen_bit ? decode_delta_16(kept, source, frames_out) : decode_delta_8(kept, source, frames_out);
            if (!promised)
                slot->data.assign(scratch.begin(), scratch.end());
        }
        // The skip also takes the lone last byte of odd 16-bit data.
        uint64_t consumed = decoded * bytes_per_frame;
        consumed += source_skip(source, static_cast<uint64_t>(length) - consumed);
        held_frames = std::min<uint64_t>(consumed / bytes_per_frame, static_cast<uint64_t>(frames));
    }

    if (slot == nullptr)
        return;
    slot->length_words = static_cast<int32_t>(held_frames >> 1);
    slot->loop_start_words = halved(loop_start_frames);
    slot->loop_length_words = halved(loop_length_frames);
    slot->volume = volume;
    slot->finetune = static_cast<uint8_t>((finetune >> 4) & 0x0F);
}

}  // namespace

InstrumentsResult read_instruments(ByteSource& source, const ModuleHeader& header, std::vector<SampleSlot>& sample_slots,
                                   Report& log)
{
    std::vector<uint8_t> scratch;
    for (unsigned i = 0; i < header.instrument_count; ++i) {
        SampleSlot* slot = i < sample_slots.size() ? &sample_slots[i] : nullptr;
        report(log, "Instrument %d:", i + 1);
        const auto header_size = static_cast<int32_t>(read_u32le(source));
        char name[23];
        read_text_field(source, 22, name);
        report(log, "name:%s, ", name);
        if (slot != nullptr)
            slot->name.assign(name, 22);
        read_u8(source);  // instrument type
        const uint16_t sample_count = read_u16le(source);
        report(log, "has %d sample(s)", sample_count);
        if (sample_count > 1) {
            report(log, " Error: more than 1 sample per instrument\n");
            return InstrumentsResult::too_many_samples;
        }
        report(log, "\n");

        // The stored header size says where the sample header starts: trackers
        // write 29 bytes for an instrument without samples, and 243 or 263 with
        // or without one. A size too small to hold the fields read so far is
        // damage; the usual widths hold then.
        if (header_size >= instrument_header_front)
            source_skip(source, static_cast<uint64_t>(header_size - instrument_header_front));
        else
            source_skip(source, (sample_count == 1 ? sample_settings_bytes : 0) + sample_settings_tail);

        if (sample_count == 1)
            read_sample(source, i, slot, scratch, log);
    }
    return InstrumentsResult::done;
}
