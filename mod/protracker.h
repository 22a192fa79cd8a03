// What ProTracker 2.3 plays: four channels, the tags it reads, 100 patterns,
// the 36 notes of its period table at finetune 0, and the commands it does
// not play. Both the Amiga conversion and the MOD check hold to these.
#pragma once

#include <array>
#include <cstdint>

namespace protracker {

inline constexpr unsigned channels = 4;
inline constexpr unsigned max_patterns = 100;
// "M.K." names up to 64 patterns; ProTracker writes "M!K!" past them.
inline constexpr unsigned mk_patterns = 64;
inline constexpr char tag[] = "M.K.";
inline constexpr char many_patterns_tag[] = "M!K!";
// ProTracker writes 127 in the restart byte and never reads it.
inline constexpr uint8_t restart_byte = 127;

// C-1 to B-3 at finetune 0; a sample's finetune moves them in the player.
inline constexpr std::array<uint16_t, 36> periods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};
inline constexpr uint16_t lowest_period = 113;   // B-3: slides stop here
inline constexpr uint16_t highest_period = 856;  // C-1
// The XM notes whose periods those are in the five-octave period table.
inline constexpr int first_note = 37;
inline constexpr int last_note = 72;

inline constexpr bool is_note_period(uint16_t period)
{
    for (const uint16_t p : periods)
        if (p == period)
            return true;
    return false;
}

// Fxx: a speed below 32, a CIA tempo from 32 up; F00 stops the song.
inline constexpr uint8_t first_tempo = 32;
inline constexpr unsigned max_volume = 64;

}  // namespace protracker
