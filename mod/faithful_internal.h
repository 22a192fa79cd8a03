// What the parts of the faithful conversion share.
#pragma once

#include <span>
#include <vector>

#include "mod/faithful_rules.h"

namespace faithful {

// XM notes 25 to 84 have periods in the table.
inline constexpr int first_table_note = 25;
inline constexpr int last_table_note = 84;
// A sample is halved or doubled at most this many times.
inline constexpr int max_octave_shift = 3;

// The MOD finetune of an XM finetune: the nearest eighth of a semitone,
// -8..8; 8 carries into the note.
int finetune_eighths(int8_t finetune);
// Semitones a sample's notes move: its relative note, and the carry of its
// finetune.
int sample_transpose(const SampleRecord& sample);
uint8_t sample_finetune_nibble(const SampleRecord& sample);
// Octaves a sample is resampled by so that its notes from `lowest` to
// `highest` (XM notes, before its transposition) fit the period table:
// positive halves its frames that many times, negative doubles them.
int octave_shift(const SampleRecord& sample, int lowest, int highest);
// The frames the reader keeps of a sample resampled by `shift`.
uint32_t kept_frames_for(const SampleRecord& sample, int shift);
// The MOD sample of an XM sample resampled by `shift`, with its loop as the
// XM plays it.
ModSample faithful_sample(const InstrumentRecord& instrument, const SampleRecord& sample, int shift,
                          Losses& losses, int instrument_index, int sample_index);

// Effect numbers, the MOD's and the XM's own.
inline constexpr uint8_t effect_arpeggio = 0x0;
inline constexpr uint8_t effect_porta_up = 0x1;
inline constexpr uint8_t effect_porta_down = 0x2;
inline constexpr uint8_t effect_tone_porta = 0x3;
inline constexpr uint8_t effect_vibrato = 0x4;
inline constexpr uint8_t effect_tone_porta_slide = 0x5;
inline constexpr uint8_t effect_vibrato_slide = 0x6;
inline constexpr uint8_t effect_tremolo = 0x7;
inline constexpr uint8_t effect_panning = 0x8;
inline constexpr uint8_t effect_offset = 0x9;
inline constexpr uint8_t effect_volume_slide = 0xA;
inline constexpr uint8_t effect_jump = 0xB;
inline constexpr uint8_t effect_volume = 0xC;
inline constexpr uint8_t effect_break = 0xD;
inline constexpr uint8_t effect_extended = 0xE;
inline constexpr uint8_t effect_speed = 0xF;
// XM-only effect types.
inline constexpr uint8_t xm_key_off = 20;        // K
inline constexpr uint8_t xm_multi_retrig = 27;   // R
inline constexpr uint8_t xm_extra_fine = 33;     // X

inline constexpr unsigned chunk_rows = mod::rows_per_pattern;
inline constexpr size_t max_visits = 1024;  // a walk ends after this many

// A position's pattern; -1 for one the module lacks, which plays 64 empty rows.
int order_pattern(const ModuleModel& model, unsigned position);
// The rows a position's pattern plays: 64 for a missing or empty one, at most 256.
unsigned pattern_rows(const ModuleModel& model, int pattern);
// The cells of a row that the pattern holds; the rest are empty.
std::span<const XmCell> row_cells(const ModuleModel& model, int pattern, unsigned row);
// Pattern-break rows are stored as two decimal digits.
unsigned decimal_row(uint8_t parameter);
uint8_t decimal_parameter(unsigned row);
// The positions of the song: its length, at most the order table's 256.
unsigned song_positions(const ModuleModel& model);

// One stretch of rows played in a row, at one position of the order.
struct Visit {
    unsigned position = 0;
    int pattern = -1;
    unsigned start = 0;
    unsigned end = 0;  // one past the last row played
};

// The song in play order: position after position, following pattern breaks
// and position jumps, until the song ends or jumps back (where it loops).
std::vector<Visit> walk_song(const ModuleModel& model);

struct SampleKey {
    unsigned instrument = 0;  // from 0
    unsigned sample = 0;
    bool operator<(const SampleKey& other) const
    {
        return instrument != other.instrument ? instrument < other.instrument : sample < other.sample;
    }
};

// Which sample a note of an instrument plays; false when it plays none.
bool sample_of(const ModuleModel& model, unsigned instrument, unsigned note, SampleKey& key);
// Best first: most played, then first played, then by number.
bool more_played(const KeptSample& a, const KeptSample& b);

// How often and first when each instrument plays each note, over the visits.
std::vector<std::array<NoteUse, 96>> note_use(const ModuleModel& model, const std::vector<Visit>& visits);
// The use of one sample of an instrument: the notes that its note map sends
// to it.
struct SampleStats {
    uint64_t count = 0;
    uint32_t first = UINT32_MAX;
    int lowest = 255;
    int highest = 0;
};
SampleStats sample_stats(const std::array<NoteUse, 96>& notes, const InstrumentRecord& record, unsigned sample);

}  // namespace faithful
