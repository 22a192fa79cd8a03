// Small XM files whose counts and sizes claim far more than they hold, for the
// robustness tests and bench/hostile_memory.sh. The converter must go through
// each quickly, in a small amount of memory that does not grow with the claims.
#pragma once

#include <string>
#include <vector>

#include "testkit/xm_builder.h"

// 256 patterns of 65535 rows and 32 channels, each with packed size 0.
Bytes hostile_empty_patterns();
// A module header claiming 65535 patterns and 65535 instruments, in 400 bytes.
Bytes hostile_claimed_counts();
// One instrument whose sample claims 2147483647 bytes; `sixteen_bit` for 16-bit data.
Bytes hostile_sample_length(bool sixteen_bit);
// An instrument header size of 2147483647, then a second instrument.
Bytes hostile_instrument_header_size();
// A pattern whose packed data stops in the middle of a cell (flag byte naming
// five fields, two of them present), followed by an instrument.
Bytes hostile_packed_cut();
// A small valid module (two patterns, an instrument without and one with a
// sample) for cutting at every byte offset.
Bytes small_valid_module();

// 64 patterns of 65535 channels: a MOD of about 1 GiB from a file under 1 KiB.
Bytes hostile_wide_channels();
// The largest model that is kept: 64 patterns of 65535 channels, each with
// 65535 packed bytes, and 31 samples of the largest MOD length (about 8 MiB).
Bytes largest_kept_model();

struct HostileInput {
    std::string name;  // usable as a file name
    Bytes bytes;
};
// All of the above, the small valid module whole.
std::vector<HostileInput> hostile_inputs();
