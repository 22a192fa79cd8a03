/*
 * Turns an XmModule description into the bytes of an XM file, and packs cells and encodes samples
 * for such descriptions. build_xm appends the header, the order table, the patterns and then the
 * instruments to one buffer, each instrument followed by its sample headers and sample data.
 * Counts, sizes and lengths come from the contents unless the description sets them, and a set
 * value is written unchecked, so a test can describe a file that contradicts itself. Numbers are
 * stored low byte first.
 */
#include "testkit/xm_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "xm/xm_format.h"

void put_u8(Bytes& out, uint8_t value) { out.push_back(value); }

void put_u16le(Bytes& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32le(Bytes& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
}

// Writes exactly width bytes: longer text is cut, shorter text is filled with zeros, and text that
// fills the field has no terminator.
void put_text(Bytes& out, const std::string& text, size_t width)
{
    for (size_t k = 0; k < width; ++k)
        out.push_back(k < text.size() ? static_cast<uint8_t>(text[k]) : 0);
}

namespace {

void put_sample_header(Bytes& out, const XmSample& sample)
{
    // The length counts bytes, not frames, for 16-bit data too.
    put_u32le(out, static_cast<uint32_t>(sample.length.value_or(static_cast<int32_t>(sample.data.size()))));
    put_u32le(out, static_cast<uint32_t>(sample.loop_start));
    put_u32le(out, static_cast<uint32_t>(sample.loop_length));
    put_u8(out, sample.volume);
    put_u8(out, static_cast<uint8_t>(sample.finetune));
    put_u8(out, sample.type);
    put_u8(out, sample.panning);
    put_u8(out, static_cast<uint8_t>(sample.relative_note));
    put_u8(out, 0);
    put_text(out, sample.name, 22);
}

// The settings after the sample header size, in the order of the XM
// instrument header: note map, volume and panning envelope points, point
// counts, sustain and loop points, envelope types, auto-vibrato, fadeout.
Bytes instrument_settings(const XmInstrument& instrument)
{
    Bytes out(instrument.note_map.begin(), instrument.note_map.end());
    const XmEnvelope& envelope = instrument.volume_envelope;
    // All 12 point slots are written whatever the envelope holds, because the fields after them
    // sit at fixed offsets.
    for (size_t k = 0; k < 12; ++k) {
        put_u16le(out, k < envelope.points.size() ? envelope.points[k].first : 0);
        put_u16le(out, k < envelope.points.size() ? envelope.points[k].second : 0);
    }
    out.resize(out.size() + 48, 0);  // panning envelope
    // Capped to match the 12 slots above; further points are dropped.
    put_u8(out, static_cast<uint8_t>(std::min<size_t>(envelope.points.size(), 12)));
    put_u8(out, 0);
    put_u8(out, envelope.sustain);
    put_u8(out, envelope.loop_start);
    put_u8(out, envelope.loop_end);
    out.resize(out.size() + 3, 0);  // panning sustain and loop
    put_u8(out, envelope.flags);
    out.resize(out.size() + 5, 0);  // panning type, auto-vibrato
    put_u16le(out, instrument.fadeout);
    return out;
}

void put_instrument(Bytes& out, const XmInstrument& instrument)
{
    // Points into the instrument, which must outlive this call's use of it; sample comes before
    // more_samples.
    std::vector<const XmSample*> samples;
    if (instrument.sample.has_value())
        samples.push_back(&*instrument.sample);
    for (const XmSample& sample : instrument.more_samples)
        samples.push_back(&sample);
    const bool has_sample = !samples.empty();
    // Only the stored count can be overridden. The loops at the end follow the samples present, so
    // the two may disagree.
    const uint16_t sample_count = instrument.sample_count.value_or(static_cast<uint16_t>(samples.size()));
    const int32_t header_size = instrument.header_size.value_or(has_sample ? 263 : 33);

    put_u32le(out, static_cast<uint32_t>(header_size));
    put_text(out, instrument.name, 22);
    put_u8(out, 0);  // type
    put_u16le(out, sample_count);

    // Sample header size first, then map, envelopes and settings.
    Bytes rest;
    if (sample_count >= 1) {
        rest = instrument_settings(instrument);
        const uint8_t size_field[4] = {static_cast<uint8_t>(xm::sample_header_width), 0, 0, 0};
        rest.insert(rest.begin(), size_field, size_field + 4);
    }
    // The bytes left after the 29 already written: a size of 263 leaves 234 and 33 leaves 4. A
    // size too small to cover those 29 falls back to the same two amounts, chosen by the sample
    // count.
    const size_t rest_size = header_size >= xm::instrument_front ? static_cast<size_t>(header_size - xm::instrument_front)
                                                             : (sample_count == 1 ? 234u : 4u);
    const size_t at = out.size();
    // Growing with zeros first lets the copy handle both cases: settings longer than the header
    // are cut, shorter ones padded. The iterator must be taken after the resize, which may move
    // the buffer.
    out.resize(at + rest_size, 0);
    std::copy_n(rest.begin(), std::min(rest.size(), rest_size), out.begin() + static_cast<std::ptrdiff_t>(at));

    // The headers of all samples come first, then all the data in the same order.
    for (const XmSample* sample : samples)
        put_sample_header(out, *sample);
    for (const XmSample* sample : samples)
        out.insert(out.end(), sample->data.begin(), sample->data.end());
}

}  // namespace

namespace {

// With TAVREL_DUMP_XM set to a folder, every module built is also written
// there, named by a hash of its bytes, so that scripts/compare-binaries can
// run two builds of the program over every module the tests make.
void dump_module(const Bytes& bytes)
{
    const char* folder = std::getenv("TAVREL_DUMP_XM");
    if (folder == nullptr || *folder == '\0')
        return;
    // Equal modules get equal names, so building one again overwrites its file instead of adding
    // another.
    uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
    for (const uint8_t byte : bytes)
        hash = (hash ^ byte) * 0x100000001b3;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%016llx.xm", folder, static_cast<unsigned long long>(hash));
    // A file that cannot be opened is skipped, so the dump does not affect what build_xm returns.
    if (std::FILE* file = std::fopen(path, "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

}  // namespace

Bytes build_xm(const XmModule& module)
{
    Bytes out;
    put_text(out, "Extended Module: ", 17);
    put_text(out, module.name, 20);
    put_u8(out, module.byte_after_name);
    put_text(out, module.tracker, 20);
    put_u16le(out, module.version);
    // Only the stored number changes with header_size; the fields and the order table are written
    // in full whatever it says.
    put_u32le(out, static_cast<uint32_t>(module.header_size));
    put_u16le(out, module.song_length.value_or(1));
    put_u16le(out, module.restart);
    put_u16le(out, module.channels);
    put_u16le(out, module.pattern_count.value_or(static_cast<uint16_t>(module.patterns.size())));
    put_u16le(out, module.instrument_count.value_or(static_cast<uint16_t>(module.instruments.size())));
    put_u16le(out, module.flags);
    put_u16le(out, module.tempo);
    put_u16le(out, module.bpm);
    out.insert(out.end(), module.order.begin(), module.order.end());

    for (const XmPattern& pattern : module.patterns) {
        // The pattern header's own length: 4 bytes for this field, 1 for the packing type, 2 for
        // rows and 2 for the packed size.
        put_u32le(out, 9);
        put_u8(out, 0);
        put_u16le(out, pattern.rows);
        put_u16le(out, pattern.packed_size.value_or(static_cast<uint16_t>(pattern.packed.size())));
        out.insert(out.end(), pattern.packed.begin(), pattern.packed.end());
    }
    for (const XmInstrument& instrument : module.instruments)
        put_instrument(out, instrument);
    dump_module(out);
    return out;
}

Bytes pack_cells(const std::vector<XmCell>& cells)
{
    Bytes out;
    for (const XmCell& cell : cells) {
        const uint8_t fields[5] = {cell.note, cell.instrument, cell.volume, cell.effect_type, cell.effect_parameter};
        // Bit 7 marks a flag byte and bits 0 to 4 name the fields that follow. A cell with only
        // note 97 becomes 0x81, 97, and an empty cell becomes 0x80.
        uint8_t flags = 0x80;
        for (int k = 0; k < 5; ++k)
            if (fields[k] != 0)
                flags = static_cast<uint8_t>(flags | (1 << k));
        // With all five fields set the flag byte can be left out, but only if the note is below
        // 0x80; otherwise a reader would take the note for a flag byte.
        if (flags == 0x9F && cell.note < 0x80) {
            out.insert(out.end(), fields, fields + 5);
            continue;
        }
        out.push_back(flags);
        for (int k = 0; k < 5; ++k)
            if (fields[k] != 0)
                out.push_back(fields[k]);
    }
    return out;
}

// The cells go row by row, and their number is not checked against rows, since the channel count
// is unknown here.
XmPattern make_pattern(uint16_t rows, const std::vector<XmCell>& cells)
{
    XmPattern pattern;
    pattern.rows = rows;
    pattern.packed = pack_cells(cells);
    return pattern;
}

Bytes delta_encode_8(const std::vector<int8_t>& frames)
{
    Bytes out;
    // Differences are taken modulo 256, so big jumps still fit a byte: frames 100 and -100 give
    // 0x64 and 0x38, and adding them up with the same wrap restores both.
    uint8_t previous = 0;
    for (int8_t frame : frames) {
        const auto value = static_cast<uint8_t>(frame);
        out.push_back(static_cast<uint8_t>(value - previous));
        previous = value;
    }
    return out;
}

Bytes delta_encode_16(const std::vector<int16_t>& frames)
{
    Bytes out;
    uint16_t previous = 0;
    for (int16_t frame : frames) {
        const auto value = static_cast<uint16_t>(frame);
        // The difference is between whole frames, not bytes: -20000 then -18799 stores E0 B1, then
        // 1201 as B1 04.
        put_u16le(out, static_cast<uint16_t>(value - previous));
        previous = value;
    }
    return out;
}

XmSample frames_sample_8(const std::vector<int8_t>& frames, LoopType loop, int32_t loop_start, int32_t loop_length)
{
    XmSample sample;
    sample.data = delta_encode_8(frames);
    sample.type = static_cast<uint8_t>(loop);
    sample.loop_start = loop_start;
    sample.loop_length = loop_length;
    return sample;
}

XmSample frames_sample_16(const std::vector<int16_t>& frames, LoopType loop, int32_t loop_start, int32_t loop_length)
{
    XmSample sample;
    sample.data = delta_encode_16(frames);
    sample.type = static_cast<uint8_t>(xm::sample_16_bit | static_cast<uint8_t>(loop));
    // Callers give the loop in frames, but the header counts bytes, so a loop start of 3 is stored
    // as 6.
    sample.loop_start = 2 * loop_start;
    sample.loop_length = 2 * loop_length;
    return sample;
}
