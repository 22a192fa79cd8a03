#include <algorithm>
#include <utility>

#include "xm/xm_format.h"
#include "xm/xm_reader.h"

namespace {

constexpr int32_t sample_warning_length = 131070;

// Halving keeps the sign: an odd frame is dropped and -1 stays -1.
constexpr int32_t halved(int32_t value) { return value >> 1; }

uint16_t u16_at(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// The settings after the sample count, as far as the stored header holds
// them; a shorter header leaves the rest at 0.
void read_instrument_settings(ByteSource& source, uint64_t stored_bytes, InstrumentRecord* record)
{
    using Layout = xm::InstrumentSettingsLayout;
    uint8_t settings[Layout::end] = {};
    const size_t present = static_cast<size_t>(std::min<uint64_t>(stored_bytes, Layout::end));
    source_read(source, settings, present);
    source_skip(source, stored_bytes - present);
    if (record == nullptr)
        return;
    std::copy_n(settings + Layout::note_map, xm::note_count, record->note_to_sample.begin());
    VolumeEnvelope& envelope = record->volume_envelope;
    for (unsigned k = 0; k < xm::envelope_points; ++k) {
        envelope.ticks[k] = u16_at(settings + Layout::volume_points + 4 * k);
        envelope.values[k] = u16_at(settings + Layout::volume_points + 4 * k + 2);
    }
    envelope.point_count = settings[Layout::volume_point_count];
    envelope.sustain_point = settings[Layout::volume_sustain];
    envelope.loop_start_point = settings[Layout::volume_loop_start];
    envelope.loop_end_point = settings[Layout::volume_loop_end];
    envelope.flags = settings[Layout::volume_type];
    record->fadeout = u16_at(settings + Layout::fadeout);
}

// A sample header of instrument `i`, with its report.
SampleRecord read_sample_header(ByteSource& source, unsigned i, Report& log, int32_t& stored_length)
{
    report(log, " Sample %d:", i);
    stored_length = static_cast<int32_t>(read_u32le(source));
    report(log, "Length %d, ", stored_length);
    if (stored_length >= sample_warning_length)
        report(log, "Warning! Sample too large, ");
    const auto loop_start = static_cast<int32_t>(read_u32le(source));
    const auto loop_length = static_cast<int32_t>(read_u32le(source));
    SampleRecord sample;
    sample.volume = read_u8(source);
    sample.finetune = static_cast<int8_t>(read_u8(source));
    sample.type = read_u8(source);
    sample.sixteen_bit = (sample.type & xm::sample_16_bit) != 0;
    const uint8_t loop_bits = sample.type & xm::sample_loop_bits;
    sample.loop_type = loop_bits == 0 ? LoopType::none : loop_bits == 2 ? LoopType::ping_pong : LoopType::forward;
    report(log, "%d-bit, ", sample.sixteen_bit ? 16 : 8);
    sample.panning = read_u8(source);
    sample.relative_note = static_cast<int8_t>(read_u8(source));
    read_u8(source);  // reserved
    char sample_name[xm::sample_name_width + 1];
    read_text_field(source, xm::sample_name_width, sample_name);
    report(log, "Name:%s\n", sample_name);

    // 16-bit lengths and loops count bytes; frames are half as many.
    sample.length_frames = sample.sixteen_bit ? halved(stored_length) : stored_length;
    sample.loop_start_frames = sample.sixteen_bit ? halved(loop_start) : loop_start;
    sample.loop_length_frames = sample.sixteen_bit ? halved(loop_length) : loop_length;
    return sample;
}

// Decodes the first `kept` frames of a sample's data, passes over the rest,
// and counts the frames the file really holds.
void read_sample_data(ByteSource& source, SampleRecord& sample, int32_t stored_length, uint64_t kept,
                      bool round_16_bit)
{
    if (stored_length <= 0)
        return;
    const uint64_t bytes_per_frame = sample.sixteen_bit ? 2 : 1;
    kept = std::min<uint64_t>(kept, static_cast<uint64_t>(std::max(sample.length_frames, 0)));
    sample.data.clear();
    const uint64_t decoded = sample.sixteen_bit ? decode_delta_16(kept, source, sample.data, round_16_bit)
                                                : decode_delta_8(kept, source, sample.data);
    // The skip also takes the lone last byte of odd 16-bit data.
    uint64_t consumed = decoded * bytes_per_frame;
    consumed += source_skip(source, static_cast<uint64_t>(stored_length) - consumed);
    sample.held_frames = static_cast<uint32_t>(
        std::min<uint64_t>(consumed / bytes_per_frame, static_cast<uint64_t>(sample.length_frames)));
}

}  // namespace

InstrumentsResult read_instruments(ByteSource& source, const ModuleHeader& header,
                                   std::vector<InstrumentRecord>& instruments, const XmKeep& keep, Report& log)
{
    InstrumentRecord beyond;  // for instruments past the table: read, then dropped
    for (unsigned i = 0; i < header.instrument_count; ++i) {
        const bool in_table = i < instruments.size();
        InstrumentRecord& record = in_table ? instruments[i] : beyond;
        report(log, "Instrument %d:", i + 1);
        const auto header_size = static_cast<int32_t>(read_u32le(source));
        char name[xm::instrument_name_width + 1];
        read_text_field(source, xm::instrument_name_width, name);
        report(log, "name:%s, ", name);
        if (in_table)
            record.name.assign(name, xm::instrument_name_width);
        read_u8(source);  // instrument type
        const uint16_t sample_count = read_u16le(source);
        record.sample_count = sample_count;
        report(log, "has %d sample(s)", sample_count);
        if (sample_count > keep.samples_per_instrument) {
            report(log, " Error: more than 1 sample per instrument\n");
            return InstrumentsResult::too_many_samples;
        }
        report(log, "\n");

        // The stored header size says where the sample headers start (see
        // xm::instrument_front); below 29 the fixed widths hold.
        uint64_t settings_bytes = 0;
        if (header_size >= xm::instrument_front)
            settings_bytes = static_cast<uint64_t>(header_size - xm::instrument_front);
        else
            settings_bytes = (sample_count >= 1 ? xm::instrument_settings_width : 0) + xm::instrument_tail_width;
        read_instrument_settings(source, settings_bytes, in_table ? &record : nullptr);

        // All sample headers come first, then the data of each sample. The
        // model keeps the first xm::max_samples of them; a damaged count
        // beyond that is read through.
        std::vector<int32_t> stored_lengths(sample_count);
        std::vector<SampleRecord> headers(sample_count);
        for (unsigned s = 0; s < sample_count; ++s)
            headers[s] = read_sample_header(source, i, log, stored_lengths[s]);
        const unsigned stored = std::min<unsigned>(sample_count, xm::max_samples);
        record.samples.assign(headers.begin(), headers.begin() + stored);
        for (unsigned s = 0; s < sample_count; ++s) {
            uint64_t kept = 0;
            if (in_table && s < stored)
                kept = keep.keeper != nullptr          ? keep.keeper->frames_to_keep(i, s, record)
                       : i < keep.sample_instruments ? keep.frames
                                                     : 0;
            SampleRecord& sample = s < stored ? record.samples[s] : headers[s];
            read_sample_data(source, sample, stored_lengths[s], kept, keep.round_16_bit);
            if (keep.keeper != nullptr && kept > 0)
                keep.keeper->keep_frames(i, s, std::exchange(sample.data, {}));
        }
        if (!in_table)
            beyond = InstrumentRecord{};
    }
    return InstrumentsResult::done;
}
