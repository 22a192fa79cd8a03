// The faithful conversion's one analysis of the song, made while the module
// is read: the song in play order, how long each instrument plays each
// note, and the samples chosen for the MOD's 31 slots. The reading keeps
// frames only for the chosen samples; the plan converts what the analysis
// found and walks nothing again.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "mod/mod_format.h"
#include "model/module_model.h"
#include "xm/xm_reader.h"

namespace faithful {

// What the MOD may hold, as far as a target for other players would change
// it: the XM notes the period table plays (before a sample's transposition,
// after it) and the patterns a player counts.
struct Limits {
    int lowest_note = 25;
    int highest_note = 84;
    unsigned patterns = mod::max_patterns_read;
    // Whether a sample whose notes span more than the table may take a
    // second slot, resampled by other octaves, for the notes the first
    // does not fit.
    bool octave_copies = false;
    // The highest note of a halved sample: its notes may use the octave
    // above the table, where halving alone would pass its top.
    int halved_highest_note = 96;
    // Whether a song's global volume (G, H) is folded into its channels'
    // volumes. Not for four voices that take turns at many channels' notes:
    // measured, it cost more there than it gave.
    bool global_volume = true;
    // Whether a volume step beside an effect may take a slot left free for
    // a volume copy of its sample. Not for four voices that take turns at
    // many channels' notes: measured, it cost more there than it gave.
    bool step_copies = true;
};

// One stretch of rows played in a row, at one position of the order.
struct Visit {
    unsigned position = 0;
    int pattern = -1;
    unsigned start = 0;
    unsigned end = 0;  // one past the last row played
};

// How long, and first when, an instrument plays a note: the rows during
// which it sounds.
struct NoteUse {
    uint64_t count = 0;
    uint32_t first = UINT32_MAX;  // order of first play
    bool slid_to = false;         // by tone portamento, which keeps the frames playing
    bool offset = false;          // from a sample offset (9xx), which counts the XM's frames
};

struct SampleKey {
    unsigned instrument = 0;  // from 0
    unsigned sample = 0;
    bool operator==(const SampleKey&) const = default;
};

// A sample the song plays: the rows it sounds, first when, and its lowest and highest
// XM notes (before its transposition).
struct PlayedSample {
    SampleKey key;
    uint64_t count = 0;
    uint32_t first = UINT32_MAX;
    int lowest = 255;
    int highest = 0;
};

// A note whose volume column sets the volume while its effect takes the
// cell's one effect slot: instrument from 0, note from 1, volume 0..64.
struct VolumeNote {
    unsigned instrument = 0;
    unsigned note = 0;
    unsigned volume = 0;
    auto operator<=>(const VolumeNote&) const = default;
};

// Which channels of a pattern's row hold what, a bit a channel (the first
// 32, which the MOD carries): worked out once for each pattern, so that the
// passes over the song, which are many on a song that repeats its patterns,
// visit only the cells that concern them. Real songs are sparse, and a test
// of every cell is there a branch the processor guesses wrong half the time.
struct RowMasks {
    uint32_t filled = 0;    // anything at all
    uint32_t sounds = 0;    // a note, instrument or volume
    uint32_t commands = 0;  // an effect on the whole song: B, D, F, G or H
};
struct CellMasks {
    // The rows of pattern p, as far as it holds cells, are rows[start[p]]
    // to rows[start[p + 1]]; every later row is empty.
    std::array<uint32_t, pattern_table_size + 1> start = {};
    std::vector<RowMasks> rows;
    // Some cell of the patterns, carried or not, changes the global volume.
    bool global_volume = false;
};
// The masks of the patterns a model holds.
CellMasks cell_masks(const ModuleModel& model);
// The masks of a row; none for a missing pattern (-1) or a row it does not hold.
inline RowMasks row_masks(const CellMasks& masks, int pattern, unsigned row)
{
    if (pattern < 0)
        return {};
    const uint32_t at = masks.start[static_cast<size_t>(pattern)] + row;
    return at < masks.start[static_cast<size_t>(pattern) + 1] ? masks.rows[at] : RowMasks{};
}

struct SongAnalysis {
    Limits limits;
    CellMasks masks;                             // of the module as read
    std::vector<Visit> visits;                   // the song in play order
    std::vector<std::array<NoteUse, 96>> notes;  // by instrument from 0, note from 1
    std::map<VolumeNote, uint32_t> volume_notes;  // how often each is played
    // The samples that get MOD slots (at most 31, the most played) and the
    // played ones that do not; once the choice is finished, the chosen in
    // order of first play and the dropped best first.
    std::vector<PlayedSample> chosen;
    std::vector<PlayedSample> dropped;
};

// The patterns whose cells the song can play: those its order names.
std::bitset<256> played_patterns(const ModuleHeader& header, const Limits& limits);
// The walk of the song and the notes it plays, over the patterns read,
// before the instruments.
SongAnalysis analyse_song(const ModuleModel& model, const Limits& limits);
// Weighs sample `sample` of instrument `instrument` for a slot against the
// samples chosen so far: `chosen` when it plays and is among the most
// played; a sample chosen before that loses its place to it moves to the
// dropped and is named in `evicted`.
struct Choice {
    bool chosen = false;
    bool evicts = false;
    SampleKey evicted;
};
Choice choose_sample(SongAnalysis& song, unsigned instrument, unsigned sample, const InstrumentRecord& record);
// Orders the chosen and the dropped, once every sample has been weighed.
void finish_choice(SongAnalysis& song);
// The whole analysis of a module read, or made in memory, already.
SongAnalysis analyse_module(const ModuleModel& model, const Limits& limits);

// The reader's keeper in the faithful mode: it chooses the samples as their
// headers are read and keeps the frames of those chosen so far, so that the
// frames of one that loses its place are freed at once.
class FaithfulKeeper final : public SampleKeeper {
public:
    explicit FaithfulKeeper(SongAnalysis& song) : song_(song) {}
    uint32_t frames_to_keep(unsigned instrument, unsigned sample, const InstrumentRecord& record) override;
    void keep_frames(unsigned instrument, unsigned sample, std::vector<uint8_t>&& frames) override;
    // After the reading: the kept frames into the model, and the choice finished.
    void hand_over(ModuleModel& model);

private:
    SongAnalysis& song_;
    std::vector<std::pair<SampleKey, std::vector<uint8_t>>> held_;
};

}  // namespace faithful
