/*
 * Runs one conversion of arbitrary bytes and gives the first broken property as text, or an empty
 * text. check_conversion reads the input into a model and checks the outcome against the XM ID;
 * only a model that was read goes on to check_model and then check_written. check_written writes
 * the header alone, takes the expected file size from it, and compares full writes through a file
 * sink and a memory sink with that size. The order matters: later checks index tables and data
 * whose sizes the earlier ones have confirmed.
 */
#include "fuzz/conversion_check.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "mod/mod_writer.h"
#include "tests/test_support.h"

namespace {

constexpr char xm_id[] = "Extended Module: ";
// The length leaves out the terminating zero of the literal.
constexpr size_t xm_id_length = 17;

// MOD files up to this size are written in full, to memory and to /dev/null,
// and their contents checked; larger ones (thousands of channels) only have
// their size checked, which keeps each run of the fuzz target short.
constexpr uint64_t memory_output_limit = uint64_t{4} << 20;

std::string check_model(const ModuleModel& model)
{
    const ModuleHeader& header = model.header;
    // The loops below index both tables by these constants, so the sizes are checked first.
    if (model.pattern_table.size() != pattern_table_size || model.sample_slots.size() != sample_slot_count)
        return "the model tables changed size";
    for (unsigned p = 0; p < pattern_table_size; ++p) {
        const PatternRecord& record = model.pattern_table[p];
        // Patterns past the kept ones must hold no cells at all. The product is taken in 64 bits
        // so that it cannot wrap.
        const uint64_t cell_limit = p < std::min<unsigned>(header.pattern_count, kept_patterns)
                                        ? uint64_t{std::min<unsigned>(record.rows, kept_rows)} * header.channel_count
                                        : 0;
        if (record.cells.size() > cell_limit)
            return "pattern " + std::to_string(p) + " keeps more cells than its first 64 rows hold";
        // A packed XM cell takes at least one byte, so the packed size bounds the cells, and with
        // them the memory a small input can claim.
        if (record.cells.size() > record.packed_size)
            return "pattern " + std::to_string(p) + " keeps more cells than its packed bytes";
    }
    for (unsigned s = 0; s < sample_slot_count; ++s) {
        const SampleSlot& slot = model.sample_slots[s];
        const std::string which = "slot " + std::to_string(s);
        if (slot.length_words < 0)
            return which + " has a negative length";
        if (s >= mod_sample_slots && !slot.data.empty())
            return which + " keeps sample data that is never written";
        if (slot.data.size() > kept_frames)
            return which + " keeps more frames than a MOD sample holds";
        // check_sample_block later reads this many frames from the slot without a bounds check of
        // its own.
        if (s < mod_sample_slots && slot.data.size() < size_t{mod_length_words(slot)} * 2)
            return which + " holds fewer frames than its record length";
        if (slot.name.size() > 22)
            return which + " has a name longer than 22 characters";
    }
    return {};
}

bool has_channel_tag(unsigned channels)
{
    return std::any_of(channel_tags.begin(), channel_tags.end(),
                       [&](const ChannelTag& row) { return row.channels == channels; });
}

std::string check_layout(const Bytes& front, const ModuleModel& model, ModLayout& layout)
{
    const ModuleHeader& header = model.header;
    // The title, the sample records and the order table end at byte 1080, where a tag would
    // follow; the layout is read only once they are all there.
    if (front.size() < 1080)
        return "the MOD header is shorter than 1080 bytes";
    layout = read_mod_layout(front, header.channel_count);
    if (layout.tagged != has_channel_tag(header.channel_count))
        return "the format tag does not match the channel count";
    if (layout.channels != header.channel_count)
        return "the format tag names " + std::to_string(layout.channels) + " channels";
    // `front` holds the header alone, so its end must be exactly where the patterns start.
    if (front.size() != layout.pattern_offset)
        return "the MOD header is " + std::to_string(front.size()) + " bytes";
    if (layout.pattern_count > kept_patterns)
        return "the order table names more than 64 patterns";
    if (layout.song_length > 128)
        return "the song is longer than the order table";
    if (std::memcmp(front.data(), header.module_name, 20) != 0)
        return "the title is not the module name";
    return {};
}

std::string check_sample_block(const Bytes& mod, const ModLayout& layout, const ModuleModel& model)
{
    uint64_t at = layout.sample_offset;
    for (unsigned s = 0; s < mod_sample_slots; ++s) {
        const SampleSlot& slot = model.sample_slots[s];
        const size_t bytes = size_t{mod_length_words(slot)} * 2;
        // `at` adds up the lengths of the slots before this one, as a MOD reader does. The bounds
        // are checked before the comparison, which would otherwise read past the end of `mod`.
        if (at + bytes > mod.size())
            return "the sample data of slot " + std::to_string(s) + " runs past the end of the MOD";
        if (!std::equal(slot.data.begin(), slot.data.begin() + static_cast<std::ptrdiff_t>(bytes),
                        mod.begin() + static_cast<std::ptrdiff_t>(at)))
            return "the sample data of slot " + std::to_string(s) + " is not where the header puts it";
        at += bytes;
    }
    return {};
}

std::string check_written(const ModuleModel& model)
{
    // The header is written on its own first, so that the size of the whole file is known before
    // any memory is spent on it. The sink needs no finish, as a memory sink appends at once.
    Bytes front;
    ByteSink front_sink;
    open_sink_memory(front_sink, front);
    write_mod_header(front_sink, model);
    ModLayout layout;
    if (std::string broken = check_layout(front, model, layout); !broken.empty())
        return broken;

    // The file sink of the program: into /dev/null when the MOD is small,
    // into /dev/full otherwise, where every write fails and the sink must
    // still account for each byte the writers hand it.
    const bool small = layout.expected_size <= memory_output_limit;
    const int fd = ::open(small ? "/dev/null" : "/dev/full", O_WRONLY | O_CLOEXEC);
    // Where the device cannot be opened, this part is skipped and the memory checks still run.
    if (fd >= 0) {
        ByteSink file_sink;
        open_sink_fd(file_sink, fd);
        write_mod_module(file_sink, model);
        const bool finished = sink_finish(file_sink);
        ::close(fd);
        // One comparison covers both devices: a small MOD has to finish, and a large one has to
        // report the failure.
        if (finished != small)
            return small ? "writing to /dev/null failed" : "writing to /dev/full did not fail";
        // The sink counts bytes even after an error, so this total must match for /dev/full as
        // well.
        if (file_sink.written != layout.expected_size)
            return "the MOD file is " + std::to_string(file_sink.written) + " bytes, its header says " +
                   std::to_string(layout.expected_size);
    }
    if (!small)
        return {};

    Bytes mod;
    ByteSink sink;
    open_sink_memory(sink, mod);
    write_mod_module(sink, model);
    if (!sink_finish(sink))
        return "the memory sink failed";
    if (mod.size() != layout.expected_size)
        return "the MOD is " + std::to_string(mod.size()) + " bytes, its header says " +
               std::to_string(layout.expected_size);
    // This follows the size check because std::equal with three iterators reads front.size() bytes
    // of `mod` without looking at its end.
    if (!std::equal(front.begin(), front.end(), mod.begin()))
        return "the MOD header differs between two writes";
    return check_sample_block(mod, layout, model);
}

}  // namespace

std::string check_conversion(const uint8_t* data, size_t size, std::FILE* report_to)
{
    ModuleModel model;
    reset_module_model(model);
    Report log{report_to};
    ByteSource source;
    open_source_memory(source, data, size);
    const ReadOutcome outcome = read_xm_module(source, model, log);
    close_source(source);

    // The size is tested first, so memcmp does not touch an input shorter than the ID.
    const bool has_id = size >= xm_id_length && std::memcmp(data, xm_id, xm_id_length) == 0;
    // The two must agree both ways: an input with the ID may still fail to read, but not as
    // not_xm, and one without it must give not_xm.
    if (has_id != (outcome != ReadOutcome::not_xm))
        return has_id ? "an XM module was not recognised" : "a file without the XM ID was read";
    // This holds for failed reads too, so it is checked before they return.
    if (source.pos > source.end)
        return "the source position ran past its end";
    // An input that was refused has no model to check, and refusing it breaks nothing.
    if (outcome != ReadOutcome::read)
        return {};
    if (std::string broken = check_model(model); !broken.empty())
        return broken;
    return check_written(model);
}
