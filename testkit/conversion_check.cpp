/*
 * Runs one conversion and checks it stage by stage: the kept model, the plan made from it, the
 * file sink, the header bytes, then the cells and sample data of the finished MOD. Each check
 * gives an empty text when its properties hold, and the first description of a broken one ends the
 * run. The order matters, because later checks index and dereference by what earlier ones have
 * established: the sample comparison leans on the plan check and on the layout read back from the
 * header. A MOD too large for memory goes no further than the header checks.
 */
#include "testkit/conversion_check.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <unistd.h>

#include "convert/conversion.h"
#include "convert/amiga/amiga_plan.h"
#include "convert/faithful/faithful.h"
#include "mod/protracker.h"
#include "mod/protracker_check.h"
#include "mod/mod_writer.h"
#include "testkit/mod_layout.h"
#include "xm/xm_format.h"

namespace {

// MOD files up to this size are written in full to memory and their
// contents checked; larger ones (thousands of channels) are written to
// /dev/full only, which keeps each run of the fuzz target short.
constexpr uint64_t memory_output_limit = uint64_t{4} << 20;

// What the reading may keep: for the standard target the first 64 rows of the
// first 64 patterns and 131070 frames of the first 31 instruments' samples;
// for the faithful target every row of the patterns the song plays, within a
// budget of cells, and twice as many frames of at most 31 samples.
std::string check_model(const ModuleModel& model, const ConversionOptions& options)
{
    // The Amiga target reads as the faithful one does, within ProTracker's limits.
    const bool faithful = options.target != ConversionTarget::standard;
    const ModuleHeader& header = model.header;
    // Comes first because the loops below index both tables up to these fixed sizes.
    if (model.pattern_table.size() != pattern_table_size || model.instruments.size() != instrument_table_size)
        return "the model tables changed size";
    // Worked out again from the header, so that what the reader kept is compared with what the
    // song order asks for.
    const std::bitset<256> played = faithful::played_patterns(
        header, options.target == ConversionTarget::amiga ? amiga::protracker_limits() : faithful::Limits{});
    uint64_t cells_kept = 0;
    for (unsigned p = 0; p < pattern_table_size; ++p) {
        const PatternRecord& record = model.pattern_table[p];
        // The standard target keeps patterns by number, the others by whether the song plays them.
        const bool kept = faithful ? played.test(p) : p < std::min<unsigned>(header.pattern_count, mod::max_patterns);
        const unsigned rows = faithful ? faithful::max_rows : mod::rows_per_pattern;
        // A pattern that may not be kept has a limit of 0 cells. For the standard target, 128
        // stored rows of 8 channels are cut to 64 rows, so at most 64 * 8 = 512 cells. The product
        // is taken in 64 bits.
        const uint64_t cell_limit = kept ? uint64_t{std::min<unsigned>(record.rows, rows)} * header.channel_count : 0;
        if (record.cells.size() > cell_limit)
            return "pattern " + std::to_string(p) + " keeps more cells than the rows it may keep hold";
        // A packed cell takes at least its one flag byte, so there can't be more cells than packed
        // bytes.
        if (record.cells.size() > record.packed_size)
            return "pattern " + std::to_string(p) + " keeps more cells than its packed bytes";
        cells_kept += record.cells.size();
    }
    if (faithful && cells_kept > faithful::cell_budget)
        return "the patterns keep more cells than the budget";
    // This limit is for each sample; the number of samples that keep frames is limited separately
    // after the loop.
    const uint32_t frame_limit = faithful ? faithful::max_kept_frames : mod::max_frames;
    unsigned samples_with_frames = 0;
    for (unsigned i = 0; i < instrument_table_size; ++i) {
        const InstrumentRecord& instrument = model.instruments[i];
        const std::string which = "instrument " + std::to_string(i);
        if (instrument.name.size() > xm::instrument_name_width)
            return which + " has a name longer than 22 characters";
        if (instrument.samples.size() > xm::max_samples)
            return which + " keeps more samples than an XM instrument has";
        for (const SampleRecord& sample : instrument.samples) {
            // Holds for the standard target alone. The others may keep frames from later
            // instruments too, and the total after the loop limits them.
            if (!faithful && i >= mod::sample_slots && !sample.data.empty())
                return which + " keeps sample data that is never written";
            if (sample.data.size() > frame_limit)
                return which + " keeps more frames than the conversion can use";
            samples_with_frames += sample.data.empty() ? 0 : 1;
            if (sample.data.size() > sample.held_frames)
                return which + " keeps more frames than the file holds";
            // A stored length can be negative. Without the clamp to 0, a length of -1 would become
            // 4294967295 in the cast and let any frame count pass.
            if (sample.held_frames > static_cast<uint32_t>(std::max(sample.length_frames, 0)))
                return which + " holds more frames than its length";
        }
    }
    if (samples_with_frames > mod::sample_slots)
        return "frames are kept of more samples than the MOD has slots";
    return {};
}

// Checks that the writers can follow the plan without reading outside the model, then that its
// pattern and channel counts fit the target. It runs before anything is written from the plan
// here.
std::string check_plan(const ModuleModel& model, const ModPlan& plan, const ConversionOptions& options)
{
    for (unsigned s = 0; s < mod::sample_slots; ++s) {
        const ModSample& sample = plan.samples[s];
        if (sample.length_words == 0)
            continue;
        // A slot with frames of its own needs no place in the model. For the others both signed
        // numbers are tested at each end, and the instrument before the sample, since the last
        // test indexes the instrument table.
        if (sample.frames == nullptr &&
            (sample.instrument < 0 || sample.instrument >= static_cast<int>(model.instruments.size()) ||
             sample.sample < 0 ||
             sample.sample >= static_cast<int>(model.instruments[sample.instrument].samples.size())))
            return "slot " + std::to_string(s) + " has a length but no frames";
        // Dereferences the result without a null test, relying on the check just above. A length
        // of 50 words needs 100 frames, one byte each.
        if (planned_frames(model, sample)->size() < size_t{sample.length_words} * 2)
            return "slot " + std::to_string(s) + " holds fewer frames than its record length";
        // The standard target writes loop values as stored; the faithful one
        // keeps loops within the sample.
        if (options.target != ConversionTarget::standard && sample.loop_length_words > 1 &&
            uint32_t{sample.loop_start_words} + sample.loop_length_words > sample.length_words)
            return "slot " + std::to_string(s) + " loops past its end";
    }
    // A negative source passes, as the range test is for patterns that name a model record. A
    // given pattern may have no bytes at all, but never a part of its rows.
    for (const ModPattern& pattern : plan.patterns) {
        if (pattern.row_count > mod::rows_per_pattern ||
            (pattern.source >= 0 && static_cast<unsigned>(pattern.source) >= pattern_table_size))
            return "a planned pattern lies outside the model";
        if (pattern.given && !pattern.bytes.empty() && pattern.bytes.size() != pattern_bytes(plan.channel_count))
            return "a given pattern does not hold its 64 rows";
    }
    const unsigned most = options.target == ConversionTarget::amiga      ? protracker::max_patterns
                          : options.target == ConversionTarget::faithful ? mod::max_patterns_read
                                                                         : mod::max_patterns;
    if (plan.patterns.size() > most)
        return "the plan has more patterns than players read";
    if (options.target == ConversionTarget::amiga && plan.channel_count != protracker::channels)
        return "the Amiga plan has " + std::to_string(plan.channel_count) + " channels";
    return {};
}

// Reads the header back from its bytes and compares it with the model rather than the plan.
// `front` holds the header alone, and `layout` is left filled for the checks that follow.
std::string check_layout(const std::vector<uint8_t>& front, const ModuleModel& model, const ConversionOptions& options,
                         ModLayout& layout)
{
    const ModuleHeader& header = model.header;
    // Must come before the byte accesses below. The 1080 bytes are 20 of title, 31 records of 30,
    // song length and restart, and 128 order positions; a tag comes after them.
    if (front.size() < 1080)
        return "the MOD header is shorter than 1080 bytes";
    // A MOD carries the first 32 channels; every count but 0 has a tag then.
    // The Amiga target writes four, whatever the XM has.
    const unsigned carried = options.target == ConversionTarget::amiga
                                 ? protracker::channels
                                 : std::min<unsigned>(header.channel_count, mod::max_channels);
    layout = read_mod_layout(front, carried);
    if (layout.tagged != (carried != 0))
        return "the format tag does not match the channel count";
    if (layout.channels != carried)
        return "the format tag names " + std::to_string(layout.channels) + " channels";
    for (unsigned s = 0; s < mod::sample_slots; ++s)
        if (front[mod::HeaderLayout::records + size_t{s} * mod::SampleRecordLayout::end + mod::SampleRecordLayout::volume] > mod::max_volume)
            return "slot " + std::to_string(s) + " has a volume above 64";
    // The header has to end exactly where the patterns start, so a missing or surplus byte shows
    // here and not as shifted cells.
    if (front.size() != layout.pattern_offset)
        return "the MOD header is " + std::to_string(front.size()) + " bytes";
    if (layout.pattern_count > (options.target == ConversionTarget::amiga ? protracker::max_patterns : mod::max_patterns_read))
        return "the order table names more patterns than players read";
    // Four channels have passed the tag tests above by now, so there is a tag to compare.
    if (carried == 4 && layout.pattern_count > mod::max_patterns &&
        std::memcmp(front.data() + mod::HeaderLayout::tag, mod::many_patterns_tag, mod::tag_width) != 0)
        return "a four-channel MOD of more than 64 patterns is not tagged M!K!";
    if (layout.song_length > mod::order_positions)
        return "the song is longer than the order table";
    // Compares all 20 bytes, including those after a zero byte.
    if (std::memcmp(front.data(), header.module_name, 20) != 0)
        return "the title is not the module name";
    return {};
}

// Players refuse a MOD whose cells name samples past the 31st.
std::string check_pattern_block(const std::vector<uint8_t>& mod, const ModLayout& layout)
{
    // The sample number is split over the cell: its high four bits lead byte 0, its low four lead
    // byte 2. 0x1F in byte 0 and 0xF0 in byte 2 give 0x10 | 0x0F = 31, which passes. The caller
    // has matched the MOD's size to the layout first, so the cells read here are present.
    for (uint64_t at = layout.pattern_offset; at + mod::cell_bytes <= layout.sample_offset; at += mod::cell_bytes)
        if (((mod[at] & 0xF0) | (mod[at + 2] >> 4)) > mod::sample_slots)
            return "a cell at byte " + std::to_string(at) + " names a sample past the 31st";
    return {};
}

// Walks the slots in order, each block starting where the one before ends. Lengths of 100, 0 and
// 50 words put the third block 200 bytes after the sample offset, since an empty slot takes no
// room.
std::string check_sample_block(const std::vector<uint8_t>& mod, const ModLayout& layout, const ModuleModel& model,
                               const ModPlan& plan)
{
    uint64_t at = layout.sample_offset;
    for (unsigned s = 0; s < mod::sample_slots; ++s) {
        const ModSample& sample = plan.samples[s];
        const size_t bytes = size_t{sample.length_words} * 2;
        // Tested before the comparison, which would otherwise read past the end of the MOD.
        if (at + bytes > mod.size())
            return "the sample data of slot " + std::to_string(s) + " runs past the end of the MOD";
        if (bytes > 0) {
            // The plan check has shown that these frames exist and are at least `bytes` long.
            const std::vector<uint8_t>& data = *planned_frames(model, sample);
            if (!std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(bytes),
                            mod.begin() + static_cast<std::ptrdiff_t>(at)))
                return "the sample data of slot " + std::to_string(s) + " is not where the header puts it";
        }
        at += bytes;
    }
    return {};
}

// The file sink of the program: into /dev/null when the MOD is small, into
// /dev/full otherwise, where every write fails and the sink must still
// account for each byte the writers hand it.
std::string check_file_sink(const ConversionResult& result)
{
    const bool small = !result.too_large;
    const int fd = ::open(small ? "/dev/null" : "/dev/full", O_WRONLY | O_CLOEXEC);
    // Where the device can't be opened, the check passes without a verdict.
    if (fd < 0)
        return {};
    ByteSink file_sink;
    open_sink_fd(file_sink, fd);
    write_mod_module(file_sink, result.model, result.plan);
    // Asked for while the descriptor is still open. This result is how a failed write is noticed,
    // as the writer's call returns nothing that is looked at.
    const bool finished = sink_finish(file_sink);
    ::close(fd);
    // Success is expected for /dev/null and failure for /dev/full, so the result must equal
    // `small`.
    if (finished != small)
        return small ? "writing to /dev/null failed" : "writing to /dev/full did not fail";
    // Compared in both cases, so the planned size is tested even for a MOD that was never held in
    // memory.
    if (file_sink.written != result.mod_size)
        return "the MOD file is " + std::to_string(file_sink.written) + " bytes, its plan says " +
               std::to_string(result.mod_size);
    return {};
}

}  // namespace

std::string check_conversion(const uint8_t* data, size_t size, const ConversionOptions& options)
{
    const ConversionResult result =
        convert_xm_to_mod(std::span<const uint8_t>(data, size), options, memory_output_limit);
    // The size test guards the memcmp against inputs shorter than the ID.
    const bool has_id = size >= xm::id_length && std::memcmp(data, xm::id_text, xm::id_length) == 0;
    if (has_id != (result.outcome != ReadOutcome::not_xm))
        return has_id ? "an XM module was not recognised" : "a file without the XM ID was read";
    // A module that was recognised but not read to the end passes, as the remaining checks need a
    // complete read.
    if (result.outcome != ReadOutcome::read)
        return {};
    if (std::string broken = check_model(result.model, options); !broken.empty())
        return broken;
    if (std::string broken = check_plan(result.model, result.plan, options); !broken.empty())
        return broken;
    if (std::string broken = check_file_sink(result); !broken.empty())
        return broken;

    // The header is written a second time, alone and into memory, so its checks also work for a
    // MOD that was too large to keep.
    std::vector<uint8_t> front;
    ByteSink front_sink;
    open_sink_memory(front_sink, front);
    write_mod_header(front_sink, result.plan);
    ModLayout layout;
    if (std::string broken = check_layout(front, result.model, options, layout); !broken.empty())
        return broken;
    // Two separate sums of the file size must agree: the one read back from the header bytes and
    // the one the conversion gave.
    if (layout.expected_size != result.mod_size)
        return "the MOD header describes " + std::to_string(layout.expected_size) + " bytes, the plan " +
               std::to_string(result.mod_size);
    if (result.too_large)
        return {};
    if (result.mod.size() != layout.expected_size)
        return "the MOD is " + std::to_string(result.mod.size()) + " bytes, its header says " +
               std::to_string(layout.expected_size);
    // Follows the size check, because std::equal takes as many bytes from the MOD as `front` has.
    if (!std::equal(front.begin(), front.end(), result.mod.begin()))
        return "the MOD header differs between two writes";
    if (std::string broken = check_pattern_block(result.mod, layout); !broken.empty())
        return broken;
    if (options.target == ConversionTarget::amiga) {
        // Every Amiga MOD is one ProTracker 2.3 plays as written, within the
        // sample memory asked for.
        const ProTrackerCheck check = check_protracker(result.mod, uint64_t{options.sample_memory_kib} * 1024);
        // An empty list is the only pass, and the first problem alone is reported.
        if (!check.problems.empty())
            return "ProTracker 2.3 would not play the Amiga MOD as written: " + check.problems[0];
    }
    return check_sample_block(result.mod, layout, result.model, result.plan);
}
