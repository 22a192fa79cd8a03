// libFuzzer target: the whole conversion of each input, reading and writing,
// with the checks of check_conversion. A broken check aborts, so libFuzzer
// keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

#include "testkit/conversion_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input through both conversion modes.
    for (const bool faithful : {false, true}) {
        ConversionOptions options;
        options.faithful = faithful;
        const std::string broken = check_conversion(data, size, options);
        if (!broken.empty()) {
            std::fprintf(stderr, "conversion check failed (%s mode): %s\n", faithful ? "faithful" : "default",
                         broken.c_str());
            std::abort();
        }
    }
    return 0;
}
