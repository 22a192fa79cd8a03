// The fuzzer's seed corpus: small XM modules of many shapes, made with the
// test builder, and damaged copies of some of them (cut short, counts and
// sizes that the bytes do not hold).
#pragma once

#include <string>
#include <vector>

#include "testkit/xm_builder.h"

struct SeedModule {
    std::string name;  // usable as a file name
    Bytes bytes;
};

std::vector<SeedModule> seed_modules();
