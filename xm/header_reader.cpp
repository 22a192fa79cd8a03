/*
 * Reads the fixed front of an XM module into a ModuleHeader, reporting the fields as they come.
 * The source is read strictly forward, so the order of the calls is the file layout, and a field
 * left out would shift all later ones. Only a short or different ID ends the read early; the
 * numbers after it are stored without a range check.
 */
#include <cstring>

#include "xm/xm_format.h"
#include "xm/xm_reader.h"

// `out` needs room for `width` + 1 bytes, because the terminator goes after the full field;
// padding is not trimmed.
void read_text_field(ByteSource& source, unsigned width, char* out)
{
    source_read(source, reinterpret_cast<uint8_t*>(out), width);
    for (unsigned k = 0; k < width; ++k) {
        auto byte = static_cast<unsigned char>(out[k]);
        // Zero bytes turn into spaces too, so a name padded with zeros still prints at its full
        // width.
        if (byte < 0x21 || byte > 0x7A)
            out[k] = ' ';
    }
    out[width] = '\0';
}

HeaderResult read_module_header(ByteSource& source, ModuleHeader& header, const XmKeep& keep, Report& log)
{
    uint8_t id[xm::id_length];
    // The length is tested first, so a short read never reaches the comparison.
    if (source_read(source, id, xm::id_length) < xm::id_length || std::memcmp(id, xm::id_text, xm::id_length) != 0)
        return HeaderResult::not_xm;
    report(log, "It is an XM indeed\n");

    read_text_field(source, xm::module_name_width, header.module_name);
    report(log, "Name:%s\n", header.module_name);
    read_u8(source);  // xm::name_end_mark in FastTracker 2's files; not checked
    read_text_field(source, xm::tracker_name_width, header.tracker_name);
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
    if (header.instrument_count > keep.instrument_warning)
        report(log, "Warning! Too many instruments.\n");

    uint16_t flags = read_u16le(source);
    // A clear bit means Amiga periods: flags 0 give true, flags 1 give false.
    header.amiga_periods = (flags & xm::flag_linear_frequencies) == 0;
    report(log, "Amiga periods:%s\n", header.amiga_periods ? "yes" : "no. You have been warned.");
    header.tempo = read_u16le(source);
    report(log, "Tempo:%d\n", header.tempo);
    header.bpm = read_u16le(source);
    report(log, "BPM:%d\n", header.bpm);

    // The order table is read here, at offset 80, whatever the stored header
    // size says (see xm::module_header_fields).
    source_read(source, header.order_table.data(), header.order_table.size());
    return HeaderResult::matched;
}
