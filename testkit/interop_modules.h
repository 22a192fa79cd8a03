// XM modules shaped like the ones people convert: many channel counts,
// patterns of various lengths, 8- and 16-bit looping samples, instruments
// without samples, the instrument header sizes trackers write, unused
// patterns, order entries that name missing patterns, long songs. Shared by
// the player test and the layout test.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "testkit/xm_builder.h"

struct InteropModule {
    std::string name;  // a test name: letters, digits and underscores
    XmModule module;
};

std::vector<InteropModule> interop_modules();

// Test output names a module by its name alone.
void PrintTo(const InteropModule& module, std::ostream* out);
