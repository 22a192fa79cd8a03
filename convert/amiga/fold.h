// The fold of a song of any number of channels into ProTracker's four
// voices. The song is followed in play order; each new note takes a voice,
// and the effects of its channel follow it there for as long as the note
// keeps its voice. Song-wide commands (speed and tempo, jumps and breaks,
// pattern loops and delays) are kept whichever channel they came from.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/faithful/analysis.h"
#include "model/module_model.h"

namespace amiga {

inline constexpr unsigned voices = 4;

// How a note that finds no free voice chooses the one it takes.
enum class VoiceRule : uint8_t {
    // A voice is free only when its sample has ended without a loop (or it
    // never played); otherwise the oldest note gives way.
    plain,
    // A voice is free when nothing sounds on it: its sample ended without a
    // loop, its volume (after envelope and fadeout) is 0, or its note was
    // cut or released and has faded; otherwise the oldest note gives way.
    silent_then_oldest,
    // Free as above; otherwise the quietest voice gives way.
    silent_then_quietest,
    // Free as above; otherwise the voice whose note is heard least: its
    // volume after envelope and fadeout times its sample's level where it
    // plays, less for an old note and one that ends soon, more for the
    // lowest and the highest note sounding (the bass and the lead). The new
    // notes of a row, those of channels that have a voice among them, take
    // voices loudest first (a channel keeps its own where its note finds
    // one); one heard less than every note sounding is dropped,
    // and one that finds no voice may join a lower note of its instrument
    // on that row as an arpeggio step. A note played in unison on several
    // channels takes one voice, and the notes that sound on in the XM
    // without a voice take up, at the point they have reached (a sample
    // offset), voices that fall free or whose notes are heard clearly less.
    least_heard,
};
inline constexpr VoiceRule best_rule = VoiceRule::least_heard;

struct FoldCounts {
    uint64_t notes_dropped = 0;    // notes that found no voice
    uint64_t notes_cut = 0;        // notes whose voice was taken while they sounded
    uint64_t notes_in_arpeggios = 0;  // notes played as arpeggio steps over another note of their chord
    uint64_t notes_merged = 0;     // notes played in unison on two channels, given one voice
    uint64_t effects_dropped = 0;  // song-wide commands that found no effect slot
};

struct FoldedSong {
    // Every pattern of the model with its rows folded into four channels;
    // patterns the song never plays are empty.
    std::vector<PatternRecord> patterns;
    FoldCounts counts;
};

// The song's patterns folded into four voices, following `visits`, the song
// in play order. A song of at most four channels keeps each channel in its
// own voice.
FoldedSong fold_song(const ModuleModel& model, const std::vector<faithful::Visit>& visits,
                     VoiceRule rule = best_rule);

}  // namespace amiga
