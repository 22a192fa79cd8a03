// libFuzzer target: the whole conversion of each input, reading and writing,
// with the checks of check_conversion. A broken check aborts, so libFuzzer
// keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

#include "fuzz/conversion_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string broken = check_conversion(data, size, ConversionOptions{});
    if (!broken.empty()) {
        std::fprintf(stderr, "conversion check failed: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
