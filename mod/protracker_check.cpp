/*
 * Checks a MOD against the limits of ProTracker 2.3 and turns the findings into text. The header
 * is parsed first, and the tag, cell and sample checks work from the parsed fields, each adding
 * lines to one shared problem list in file order. A problem does not stop the later checks; only a
 * file too short for a header ends the check early. The formatter then prints the list and a
 * closing summary.
 */
#include "mod/protracker_check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "io/report.h"
#include "mod/mod_reader.h"
#include "mod/protracker.h"

namespace {

// One problem line, formatted as the report formats its text.
void add(std::vector<std::string>& problems, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Callers widen byte and word fields with unsigned{}, because a variadic call would pass them as
// int where the format says %u.
void add(std::vector<std::string>& problems, const char* format, ...)
{
    std::string line;
    va_list args;
    va_start(args, format);
    append_text_list(line, format, args);
    va_end(args);
    problems.push_back(std::move(line));
}

// The tag is raw file data, so it is quoted in a message only when all four bytes are printable
// ASCII.
bool printable(const std::array<char, 4>& tag)
{
    return std::all_of(tag.begin(), tag.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

void check_header(const mod::ModFile& file, std::vector<std::string>& problems)
{
    const std::string tag(file.tag.begin(), file.tag.end());
    const bool mk = tag == protracker::tag;
    const bool many = tag == protracker::many_patterns_tag;
    // One message at most: unprintable bytes first, then a known tag with another channel count,
    // such as 8CHN. The last case takes unknown tags as well as FLT4 and 4CHN, which do mean four
    // channels but are not among the two accepted here.
    if (!mk && !many) {
        if (!printable(file.tag))
            add(problems, "no tag at byte 1080: ProTracker 2.3 reads four-channel MODs tagged M.K. or M!K!");
        else if (file.channels != 0 && file.channels != protracker::channels)
            add(problems, "tag \"%s\": %u channels, ProTracker 2.3 plays four", tag.c_str(), file.channels);
        else
            add(problems, "tag \"%s\": ProTracker 2.3 reads four-channel MODs tagged M.K. or M!K!", tag.c_str());
    }
    if (file.song_length == 0 || file.song_length > 128)
        add(problems, "song length %u: ProTracker 2.3 plays 1 to 128 positions", unsigned{file.song_length});
    // The hard limit is tested first, so 120 patterns under M.K. give one message, not two. From
    // 65 to 100 patterns only M.K. is reported, as M!K! is the tag for that range.
    if (file.pattern_count > protracker::max_patterns)
        add(problems, "%u patterns: ProTracker 2.3 holds at most %u", file.pattern_count, protracker::max_patterns);
    else if (mk && file.pattern_count > protracker::mk_patterns)
        add(problems, "%u patterns under the tag M.K.: past %u ProTracker 2.3 writes M!K!", file.pattern_count,
            protracker::mk_patterns);
}

void check_cells(std::span<const uint8_t> bytes, const mod::ModFile& file, std::vector<std::string>& problems)
{
    // Cells are read with the channels the tag names, four for a tag no one knows.
    const unsigned channels = file.channels != 0 ? file.channels : protracker::channels;
    for (unsigned p = 0; p < file.pattern_count; ++p) {
        for (unsigned r = 0; r < 64; ++r) {
            for (unsigned c = 0; c < channels; ++c) {
                // Pattern 1, row 2, channel index 3 of four channels: 1084 + ((64 + 2) * 4 + 3) *
                // 4 = 2152. The 64-bit pattern number keeps the product from overflowing.
                const uint64_t at = file.pattern_offset + ((uint64_t{p} * 64 + r) * channels + c) * 4;
                // Offsets only grow through the three loops, so once a cell does not fit, no later
                // one does. The missing bytes are reported by the caller's size test.
                if (at + 4 > bytes.size())
                    return;
                const uint8_t* cell = bytes.data() + at;
                // The high nibble of byte 0 belongs to the sample number and is masked off: bytes
                // 0x01 0xAC give period 428.
                const unsigned period = (cell[0] & 0x0Fu) << 8 | cell[1];
                const unsigned effect = cell[2] & 0x0Fu;
                const unsigned parameter = cell[3];
                // Period 0 means the cell has no note. Rows are reported from 0, channels from 1.
                if (period != 0 && !protracker::is_note_period(static_cast<uint16_t>(period)))
                    add(problems, "pattern %u, row %u, channel %u: period %u is not one of ProTracker's 36 notes", p,
                        r, c + 1, period);
                // The effect tests exclude each other, but a cell can still give both a period and
                // an effect problem.
                if (effect == 0x8)
                    add(problems, "pattern %u, row %u, channel %u: 8%02X: ProTracker 2.3 plays no panning", p, r,
                        c + 1, parameter);
                else if (effect == 0xE && (parameter >> 4) == 0x8)
                    add(problems, "pattern %u, row %u, channel %u: E%02X: ProTracker 2.3 plays no E8x", p, r, c + 1,
                        parameter);
                else if (effect == 0xF && parameter == 0)
                    add(problems, "pattern %u, row %u, channel %u: F00 stops the song in ProTracker", p, r, c + 1);
            }
        }
    }
}

void check_samples(const mod::ModFile& file, std::vector<std::string>& problems)
{
    for (unsigned s = 0; s < file.samples.size(); ++s) {
        const mod::ReadSample& sample = file.samples[s];
        const unsigned number = s + 1;
        // Volume, finetune and a zero loop length matter only for a sample with data, so empty
        // slots are passed over.
        if (sample.length_words > 0 && sample.volume > protracker::max_volume)
            add(problems, "sample %u: volume %u above 64", number, unsigned{sample.volume});
        if (sample.length_words > 0 && sample.finetune > 15)
            add(problems, "sample %u: finetune byte %u above 15", number, unsigned{sample.finetune});
        if (sample.length_words > 0 && sample.loop_length_words == 0)
            add(problems, "sample %u: loop length 0 (ProTracker marks a sample without a loop with 1)", number);
        // Summed in 32 bits, since two words can exceed 65535. A start of 10 and a length of 20
        // end at 30, past a sample of 25 words; a loop length of 1 marks no loop and is not
        // tested.
        const uint32_t loop_end = uint32_t{sample.loop_start_words} + sample.loop_length_words;
        if (sample.loop_length_words > 1 && loop_end > sample.length_words)
            add(problems, "sample %u: the loop from word %u for %u words ends past the sample's %u words", number,
                unsigned{sample.loop_start_words}, unsigned{sample.loop_length_words},
                unsigned{sample.length_words});
    }
}

}  // namespace

// The limit is in bytes and 0 means none; the message shows it in KiB.
ProTrackerCheck check_protracker(std::span<const uint8_t> bytes, uint64_t sample_memory)
{
    ProTrackerCheck check;
    mod::ModFile file;
    // A short file returns with read still false, which the formatter uses to leave out the
    // summary.
    if (!mod::read_mod_file(bytes, file)) {
        add(check.problems, "%zu bytes: shorter than the %zu bytes of a MOD header", bytes.size(), mod::header_bytes);
        return check;
    }
    check.read = true;
    check.positions = file.song_length;
    check.patterns = file.pattern_count;
    check.sample_bytes = file.sample_bytes;
    check_header(file, check.problems);
    check_cells(bytes, file, check.problems);
    check_samples(file, check.problems);
    const uint64_t end = file.sample_offset + file.sample_bytes;
    // The comparison also keeps the unsigned subtraction from wrapping. Extra bytes after the
    // samples are not reported.
    if (bytes.size() < end)
        add(check.problems, "the file ends %" PRIu64 " bytes before the end of its sample data", end - bytes.size());
    if (sample_memory != 0 && file.sample_bytes > sample_memory)
        add(check.problems, "%" PRIu64 " bytes of sample data: more than the %" PRIu64 " KiB allowed",
            file.sample_bytes, sample_memory / 1024);
    return check;
}

std::string format_check(const ProTrackerCheck& check, const std::string& name)
{
    std::string out;
    for (const std::string& problem : check.problems)
        out += name + ": " + problem + "\n";
    // The counts were never filled in for such a file, so the output ends with its problem line.
    if (!check.read)
        return out;
    char line[160];
    if (check.problems.empty())
        std::snprintf(line, sizeof line,
                      ": ProTracker 2.3 plays it as written (%u positions, %u patterns, %" PRIu64
                      " bytes of sample data)\n",
                      check.positions, check.patterns, check.sample_bytes);
    else
        std::snprintf(line, sizeof line, ": %zu problem%s for ProTracker 2.3 (%" PRIu64 " bytes of sample data)\n",
                      check.problems.size(), check.problems.size() == 1 ? "" : "s", check.sample_bytes);
    // The name is joined here rather than formatted into the fixed buffer, so a long path cannot
    // cut the summary short.
    return out + name + line;
}
