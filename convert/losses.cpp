/*
 * Turns the losses a conversion has recorded into the text shown to the user. A loss is held in
 * two ways: a counter for its kind, and, when listing is on, an entry with its place in the song.
 * The header's inline functions raise the counter themselves and call in here only to store the
 * entry. The summary is then built from the counters, with the entries added when it is verbose,
 * and both take their wording from one table indexed by the loss kind. That table must therefore
 * keep the order of the enum.
 */
#include "convert/losses.h"

#include <cinttypes>

#include "io/report.h"

namespace {

// The wording for one kind of loss. The strings are read by position in the table, so a kind added
// in the middle of the enum needs its row at the same place, or the later kinds show their
// neighbours' text.
struct LossText {
    const char* many;      // after a count above 1, in the summary
    const char* one;       // after a count of 1, and for one loss at its place
    const char* faithful;  // what the faithful mode carries of it; nullptr: nothing
};

// In the order of LossKind.
constexpr LossText loss_texts[loss_kind_count] = {
    {"volume column entries dropped", "volume column entry dropped", "the volume column"},
    {"effects dropped", "effect dropped", "effect memory and XM-only effects where a MOD has one"},
    {"notes outside the MOD's period table", "note outside the MOD's period table", "notes outside the period table"},
    {"key-off notes dropped", "key-off note dropped", "key-offs"},
    {"samples play off pitch: relative note not applied", "sample plays off pitch: relative note not applied",
     "relative notes"},
    {"sample finetunes cut to eighths of a semitone", "sample finetune cut to eighths of a semitone",
     "finetunes to the nearest eighth"},
    {"sample volumes above 64 written as 64", "sample volume above 64 written as 64", nullptr},
    {"initial tempo or BPM not carried (players start at speed 6, 125 BPM)",
     "initial tempo or BPM not carried (players start at speed 6, 125 BPM)", "the initial tempo and BPM"},
    {"ping-pong loops played forward", "ping-pong loop played forward", "ping-pong loops"},
    {"instruments' volume envelopes or fadeouts dropped", "instrument's volume envelope or fadeout dropped",
     "volume envelopes and fadeouts, row by row"},
    {"rows where a volume envelope step found no free effect slot",
     "row where a volume envelope step found no free effect slot", nullptr},
    {"rows where a channel's volume under the global volume found no free effect slot",
     "row where a channel's volume under the global volume found no free effect slot", nullptr},
    {"samples cut to 131070 frames", "sample cut to 131070 frames", nullptr},
    {"samples dropped past the 31 MOD slots", "sample dropped past the 31 MOD slots", nullptr},
    {"instrument numbers past the 31 MOD slots taken out of cells",
     "instrument number past the 31 MOD slots taken out of a cell",
     "instruments past the 31st, in the slots of samples the song plays"},
    // The pattern limit's line names the target's limit: see kind_text.
    {"patterns dropped past the %u a MOD holds", "pattern dropped past the %u a MOD holds",
     "more patterns, by writing only those the song plays"},
    {"patterns cut to their first 64 rows", "pattern cut to its first 64 rows", "patterns longer than 64 rows"},
    {"song positions dropped", "song position dropped", "positions of patterns past the 64th"},
    {"restart position not carried", "restart position not carried", "the restart position"},
    {"channels dropped past the 32 a MOD holds", "channel dropped past the 32 a MOD holds", nullptr},
    {"pattern loops across a 64-row split dropped", "pattern loop across a 64-row split dropped", nullptr},
    {"notes dropped: no free voice among the four", "note dropped: no free voice among the four", nullptr},
    {"notes cut short by a note that took their voice", "note cut short by a note that took its voice", nullptr},
    {"notes of a chord played as arpeggio steps over its lowest", "note of a chord played as an arpeggio step over its lowest",
     nullptr},
    {"notes played in unison on two channels merged into one voice",
     "note played in unison on two channels merged into one voice", nullptr},
    {"halvings of a sample to fit the sample memory (its notes written an octave lower, at their pitch)",
     "halving of a sample to fit the sample memory (its notes written an octave lower, at their pitch)", nullptr},
    {"cuts of a sample's last frames to fit the sample memory", "cut of a sample's last frames to fit the sample memory",
     nullptr},
    // The channel tag's line names the channel count instead: see tag_line.
    {"", "", nullptr},
};

// XM effect types as trackers show them: 0 to 9, then A to Z.
std::string effect_name(int type, uint8_t parameter)
{
    std::string text;
    // The digit string has 36 characters, so this bound keeps the index inside it: type 16 with
    // parameter 0x0A gives "G0A". Larger types, up to 255 from a cell's byte, are written as
    // numbers.
    if (type < 36) {
        const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        append_text(text, "%c%02X", digits[type], parameter);
    } else {
        append_text(text, "type %d, parameter %02X", type, parameter);
    }
    return text;
}

std::string tag_line(unsigned channels)
{
    std::string text;
    append_text(text, "no MOD tag for %u channels: players will misread the file", channels);
    return text;
}

// The text of a kind of loss, after a count of `count` (1 also for one loss at its place).
std::string kind_text(const Losses& losses, LossKind kind, uint64_t count)
{
    // Only the patterns_dropped texts hold a %u and pass through the formatter as format strings;
    // with a limit of 64 and a count of 3 the result is "patterns dropped past the 64 a MOD
    // holds". The other texts are copied as they stand, so a placeholder put in one of them would
    // be shown literally.
    const LossText& texts = loss_texts[static_cast<size_t>(kind)];
    if (kind == LossKind::channel_tag)
        return tag_line(losses.channels);
    std::string text;
    if (kind == LossKind::patterns_dropped)
        append_text(text, count == 1 ? texts.one : texts.many, losses.pattern_limit);
    else
        text = count == 1 ? texts.one : texts.many;
    return text;
}

// Joins the coordinates that apply, skipping those at -1. Pattern, channel and instrument are
// shown from 1 but the row from 0, so pattern 0, row 5, channel 2 reads "pattern 1, row 5, channel
// 3". The result is empty when no coordinate applies, which the summary uses to tell a header
// loss.
std::string place(const LossEntry& entry)
{
    std::string text;
    if (entry.pattern >= 0)
        append_text(text, "pattern %d, ", entry.pattern + 1);  // as the report numbers them
    if (entry.row >= 0)
        append_text(text, "row %d, ", entry.row);
    if (entry.channel >= 0)
        append_text(text, "channel %d, ", entry.channel + 1);
    if (entry.instrument >= 0)
        append_text(text, "instrument %d, ", entry.instrument + 1);
    // Each part ends in a comma and a space, so the last pair is cut. The test keeps the size from
    // wrapping below zero when no part was written.
    if (text.size() >= 2)
        text.resize(text.size() - 2);
    return text;
}

}  // namespace

// Stores the place only; the caller has already counted the loss and checked that listing is on.
// Past the cap nothing is stored, and note_effect_loss relies on that: it compares the entry count
// before and after, so as not to write its effect over an earlier entry.
void list_loss(Losses& losses, LossKind kind, int pattern, int row, int channel, int instrument)
{
    if (losses.entries.size() < max_loss_entries)
        losses.entries.push_back({kind, pattern, row, channel, instrument});
    else
        ++losses.more_entries;
}

// Adds no entry even while listing is on, so a verbose summary can show a higher count than it has
// places for.
void note_losses(Losses& losses, LossKind kind, uint64_t count) { losses.counts[static_cast<size_t>(kind)] += count; }

bool nothing_lost(const Losses& losses)
{
    for (uint64_t count : losses.counts)
        if (count != 0)
            return false;
    return true;
}

// Kinds come out in enum order and entries in the order they were recorded.
std::string format_loss_summary(const Losses& losses, ConversionTarget target, bool verbose)
{
    std::string out;
    std::string carried;
    for (size_t k = 0; k < loss_kind_count; ++k) {
        const uint64_t count = losses.counts[k];
        if (count == 0)
            continue;
        const auto kind = static_cast<LossKind>(k);
        if (kind == LossKind::channel_tag)
            out += "Loss: " + kind_text(losses, kind, count) + "\n";
        else
            append_text(out, "Loss: %" PRIu64 " %s\n", count, kind_text(losses, kind, count).c_str());
        // The null test must come first, as a string cannot be built from a null pointer.
        if (target == ConversionTarget::standard && loss_texts[k].faithful != nullptr)
            carried += std::string(carried.empty() ? "" : ", ") + loss_texts[k].faithful;
    }
    if (verbose) {
        for (const LossEntry& entry : losses.entries) {
            const std::string where = place(entry);
            std::string what = kind_text(losses, entry.kind, 1);
            // Only entries from note_effect_loss have an effect set, giving for example "Loss at
            // pattern 1, row 5, channel 3: effect dropped: G40".
            if (entry.effect >= 0)
                what += ": " + effect_name(entry.effect, entry.parameter);
            // A loss with no pattern, row, channel or instrument is one of the header's.
            if (where.empty())
                append_text(out, "Loss in the module header: %s\n", what.c_str());
            else
                append_text(out, "Loss at %s: %s\n", where.c_str(), what.c_str());
        }
        if (losses.more_entries > 0)
            append_text(out, "Loss: %" PRIu64 " more not listed\n", losses.more_entries);
    }
    // Depends on the budget alone, not on any loss counter. Data exactly the size of the budget
    // counts as within it, and the KiB figure is rounded down.
    if (losses.sample_memory != 0)
        append_text(out, "Sample memory: %" PRIu64 " bytes of sample data, %s %" PRIu64 " KiB\n", losses.sample_bytes,
                    losses.sample_bytes <= losses.sample_memory ? "within" : "more than", losses.sample_memory / 1024);
    if (!carried.empty())
        out += "--faithful would carry " + carried + "\n";
    return out;
}
