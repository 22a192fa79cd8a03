// The plan of a conversion: every value of the MOD file, made once by the
// rules of a target and handed to the writers, with what the MOD does not
// carry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/losses.h"
#include "mod/mod_format.h"
#include "model/module_model.h"

// One MOD sample record and where its frames come from.
struct ModSample {
    std::array<uint8_t, mod::sample_name_width> name = {};  // zero bytes after the name
    uint16_t length_words = 0;
    uint8_t finetune = 0;  // 0..15: -8..7 eighths of a semitone
    uint8_t volume = 0;
    uint16_t loop_start_words = 0;
    uint16_t loop_length_words = 0;
    // The first 2 x length_words frames of `frames` when the conversion made
    // them; otherwise of the model's sample `sample` of instrument
    // `instrument`, which holds at least that many. Made frames are never
    // changed once planned, so that the copies of a sample that differ only
    // in their record (a default volume) share them.
    int instrument = -1;
    int sample = -1;
    std::shared_ptr<const std::vector<uint8_t>> frames;
};

// One MOD pattern: 64 rows, from `row_count` rows of an XM pattern starting
// at `first_row`, the rest empty. No source: all 64 rows are empty.
struct ModPattern {
    int source = -1;
    unsigned first_row = 0;
    unsigned row_count = 0;
    // When `given`, the pattern is `bytes` instead of the XM rows: its 64 rows
    // of MOD cells as the file holds them, zero where a cell is empty; or no
    // bytes, where every cell is empty (as many a pattern of a long song is).
    bool given = false;
    std::vector<uint8_t> bytes;
};

// The bytes of one pattern of `channels` channels.
inline size_t pattern_bytes(unsigned channels) { return size_t{mod::rows_per_pattern} * channels * mod::cell_bytes; }
// Whether two given patterns hold the same cells.
bool same_cells(const ModPattern& a, const ModPattern& b);

// The whole MOD file as the writers lay it out.
struct ModPlan {
    std::array<uint8_t, mod::title_width> title = {};
    std::array<ModSample, mod::sample_slots> samples = {};
    uint8_t song_length = 0;
    uint8_t restart = mod::no_restart;
    std::array<uint8_t, mod::order_positions> order = {};
    bool tagged = false;
    std::array<char, mod::tag_width> tag = {};
    unsigned channel_count = 0;
    std::vector<ModPattern> patterns;
    Losses losses;  // what the MOD does not carry
};

// A plan with the parts every target lays out alike: the title, the
// channel count (the first 32 channels of a wider module) and its tag;
// `list_losses` keeps every loss with its place.
ModPlan plan_front(const ModuleHeader& header, bool list_losses);
// Counts the channels past the 32nd and a channel count without a tag.
void note_channel_losses(const ModuleHeader& header, ModPlan& plan);
// A MOD reader counts the patterns as the highest order entry plus one and
// finds the sample data right after them. So that it counts all `patterns`,
// the last entry past the song's `length` names the last one; where the song
// fills the order and has no such entry, the patterns it does not name are
// not written. Gives the patterns written.
size_t name_last_pattern(std::array<uint8_t, mod::order_positions>& order, unsigned length, size_t patterns);
// The name of an instrument as a sample record's: its first 22 characters.
void copy_sample_name(const std::string& name, ModSample& sample);
// The frames a planned sample writes: its own, or the model's it names.
const std::vector<uint8_t>* planned_frames(const ModuleModel& model, const ModSample& sample);
// The size of the MOD file the plan describes.
uint64_t mod_file_size(const ModPlan& plan);
