// What the parts of the faithful conversion share.
#pragma once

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

}  // namespace faithful
