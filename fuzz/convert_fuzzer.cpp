// libFuzzer target: the whole conversion of each input, reading and writing,
// with the checks of check_conversion. A broken check aborts, so libFuzzer
// keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

#include "fuzz/conversion_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input through every conversion: the standard one, the faithful
    // one, and the Amiga one, with a small sample memory for half the inputs.
    struct Mode {
        const char* name;
        ConversionOptions options;
    };
    const Mode modes[] = {
        {"default", ConversionOptions{}},
        {"faithful", ConversionOptions{.faithful = true}},
        {"amiga", ConversionOptions{.amiga = true, .sample_memory_kib = size % 2 == 0 ? 0u : 16u}},
    };
    for (const Mode& mode : modes) {
        const std::string broken = check_conversion(data, size, mode.options);
        if (!broken.empty()) {
            std::fprintf(stderr, "conversion check failed (%s mode): %s\n", mode.name, broken.c_str());
            std::abort();
        }
    }
    return 0;
}
