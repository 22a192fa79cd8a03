// libFuzzer target: the whole conversion of each input, reading and writing,
// with the checks of check_conversion. A broken check aborts, so libFuzzer
// keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

#include "testkit/conversion_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input for every target; for the Amiga, half of them with a
    // small sample memory.
    for (const ConversionTarget target : conversion_targets) {
        ConversionOptions options;
        options.target = target;
        if (target == ConversionTarget::amiga && size % 2 == 1)
            options.sample_memory_kib = 16;
        const std::string broken = check_conversion(data, size, options);
        if (!broken.empty()) {
            std::fprintf(stderr, "conversion check failed (%s target): %s\n", target_name(target), broken.c_str());
            std::abort();
        }
    }
    return 0;
}
