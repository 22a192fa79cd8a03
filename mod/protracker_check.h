// Whether ProTracker 2.3 plays a MOD file as it is written: its tag and
// channels, its song and pattern counts, every note, effect and sample
// record, and the total of its sample data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ProTrackerCheck {
    bool read = false;  // the bytes hold a MOD header
    // One line per problem, with its place ("pattern 2, row 5, channel 1: ...").
    std::vector<std::string> problems;
    unsigned positions = 0;
    unsigned patterns = 0;
    uint64_t sample_bytes = 0;
};

// `sample_memory` bytes is what the sample data may take; 0 for no limit.
ProTrackerCheck check_protracker(std::span<const uint8_t> bytes, uint64_t sample_memory);
// The check's report, each line after `name` and ": ", ending with a line
// saying what was found.
std::string format_check(const ProTrackerCheck& check, const std::string& name);
