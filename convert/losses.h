// What a conversion could not carry into the MOD, counted by kind, and the
// summary text the front ends show of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/target.h"

enum class LossKind : uint8_t {
    volume_column,        // volume column entries dropped
    effects,              // effects dropped (no MOD equivalent, or no free slot)
    notes_out_of_range,   // notes outside the period table: dropped, or moved by octaves
    key_offs,             // key-off notes dropped
    relative_notes,       // samples whose relative note is not applied
    finetunes,            // samples whose finetune is cut to the MOD's eighths of a semitone
    volumes_cut,          // sample volumes above 64 written as 64
    tempo,                // the initial tempo or BPM not carried
    ping_pong_loops,      // ping-pong loops played forward
    envelopes,            // instruments whose volume envelope or fadeout is dropped
    envelope_steps,       // rows where an envelope's volume found no free effect slot
    global_volume_steps,  // rows where a channel's volume under the global volume found no free effect slot
    samples_cut,          // samples cut to 131070 frames
    samples_dropped,      // samples past the 31 MOD slots
    instrument_numbers,   // instrument numbers past the 31 MOD slots taken out of cells
    patterns_dropped,     // patterns past those the target's MOD holds
    rows_cut,             // patterns cut to their first rows
    positions_dropped,    // song positions past the 128th, or naming a pattern not carried
    restart,              // the restart position not carried
    channels_dropped,     // channels past the 32 a MOD holds
    pattern_loops,        // pattern loops (E6x) across a 64-row split, dropped
    notes_dropped,        // notes that found no free voice among the four
    notes_cut,            // notes cut short when a new note took their voice
    notes_in_arpeggios,   // notes played as arpeggio steps over another note of their chord
    notes_merged,         // notes played in unison on two channels, heard from one voice
    samples_halved,       // samples halved to fit the sample memory (their notes written an octave lower)
    samples_shortened,    // cuts of a sample's last frames to fit the sample memory
    channel_tag,          // a channel count players misread: no tag for it
    count_,
};
inline constexpr size_t loss_kind_count = static_cast<size_t>(LossKind::count_);

// One loss at a place in the song, for the verbose listing; -1 where a
// coordinate does not apply (a sample, the header).
struct LossEntry {
    LossKind kind = LossKind::effects;
    int pattern = -1;  // XM pattern, from 0
    int row = -1;
    int channel = -1;  // from 0
    int instrument = -1;  // from 0
    int effect = -1;      // a dropped effect: its XM type, else -1
    uint8_t parameter = 0;  // and its parameter
};

struct Losses {
    bool listing = false;  // keep every loss with its place, for the verbose summary
    std::array<uint64_t, loss_kind_count> counts = {};
    unsigned channels = 0;  // the channel count, for the channel_tag line
    unsigned pattern_limit = 64;  // the patterns the target writes, for the patterns_dropped line
    // A sample-memory budget in bytes (0: none) and the sample data it left,
    // for the summary's last line.
    uint64_t sample_memory = 0;
    uint64_t sample_bytes = 0;
    // Every loss with its place, up to `max_entries`; `more_entries` counts
    // those past it.
    std::vector<LossEntry> entries;
    uint64_t more_entries = 0;
};
inline constexpr size_t max_loss_entries = 100000;

void list_loss(Losses& losses, LossKind kind, int pattern, int row, int channel, int instrument);
inline void note_loss(Losses& losses, LossKind kind, int pattern = -1, int row = -1, int channel = -1,
                      int instrument = -1)
{
    ++losses.counts[static_cast<size_t>(kind)];
    if (losses.listing)
        list_loss(losses, kind, pattern, row, channel, instrument);
}
// A dropped XM effect at its place, listed with its type and parameter.
inline void note_effect_loss(Losses& losses, int pattern, int row, int channel, uint8_t type, uint8_t parameter)
{
    ++losses.counts[static_cast<size_t>(LossKind::effects)];
    if (losses.listing) {
        const size_t listed = losses.entries.size();
        list_loss(losses, LossKind::effects, pattern, row, channel, -1);
        if (losses.entries.size() > listed) {
            losses.entries.back().effect = type;
            losses.entries.back().parameter = parameter;
        }
    }
}
// Adds `count` losses of one kind without places (a count over the module).
void note_losses(Losses& losses, LossKind kind, uint64_t count);
bool nothing_lost(const Losses& losses);

// The summary: one line per kind that happened, with its count; for the
// standard target a last line naming what the faithful one would carry.
// `verbose` adds a line for each loss with its place. Empty when nothing
// was lost.
std::string format_loss_summary(const Losses& losses, ConversionTarget target, bool verbose);
