#include <cstring>

#include "xm/xm_reader.h"

namespace {
constexpr char xm_id[] = "Extended Module: ";
constexpr size_t xm_id_length = 17;
}  // namespace

void read_text_field(ByteSource& source, unsigned width, char* out)
{
    source_read(source, reinterpret_cast<uint8_t*>(out), width);
    for (unsigned k = 0; k < width; ++k) {
        auto byte = static_cast<unsigned char>(out[k]);
        if (byte < 0x21 || byte > 0x7A)
            out[k] = ' ';
    }
    out[width] = '\0';
}

HeaderResult read_module_header(ByteSource& source, ModuleHeader& header, Report& log)
{
    uint8_t id[xm_id_length];
    if (source_read(source, id, xm_id_length) < xm_id_length || std::memcmp(id, xm_id, xm_id_length) != 0)
        return HeaderResult::not_xm;
    report(log, "It is an XM indeed\n");

    read_text_field(source, 20, header.module_name);
    report(log, "Name:%s\n", header.module_name);
    read_u8(source);  // 0x1A after the name in every tracker's files; not checked
    read_text_field(source, 20, header.tracker_name);
    report(log, "Tracker name:%s\n", header.tracker_name);
    header.version = read_u16le(source);
    report(log, "Version:%x\n", header.version);
    header.header_size = static_cast<int32_t>(read_u32le(source));
    report(log, "Header size:%d\n", header.header_size);

    header.song_length = read_u16le(source);
    report(log, "Song length:%d\n", header.song_length);
    header.restart = read_u16le(source);
    report(log, "Restart:%d\n", header.restart);
    header.channel_count = read_u16le(source);
    report(log, "Channels:%d\n", header.channel_count);
    header.pattern_count = read_u16le(source);
    report(log, "Patterns:%d\n", header.pattern_count);
    header.instrument_count = read_u16le(source);
    report(log, "Instruments:%d\n", header.instrument_count);
    if (header.instrument_count > mod_sample_slots)
        report(log, "Warning! Too many instruments.\n");

    uint16_t flags = read_u16le(source);
    header.amiga_periods = (flags & 0x0001) == 0;  // bit 0 set: linear frequency table
    report(log, "Amiga periods:%s\n", header.amiga_periods ? "yes" : "no. You have been warned.");
    header.tempo = read_u16le(source);
    report(log, "Tempo:%d\n", header.tempo);
    header.bpm = read_u16le(source);
    report(log, "BPM:%d\n", header.bpm);

    // The stored header size counts from its own field: 276 in the files of
    // every tracker, 20 bytes of fields and this table. It is reported only.
    source_read(source, header.order_table.data(), header.order_table.size());
    return HeaderResult::matched;
}
