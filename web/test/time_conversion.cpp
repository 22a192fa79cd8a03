// Times the in-memory conversion of a module, as the page calls it, natively:
// the file is read once, then convert_xm_to_mod runs COUNT times on its bytes.
//
//   time_conversion FILE [COUNT] [--TARGET]   (--faithful, --amiga; standard without)
//       prints the fastest and the median time of one call, in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert/conversion.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fputs("time_conversion FILE [COUNT] [--TARGET]\n", stderr);
        return 1;
    }
    ConversionOptions options;
    int count = 5;
    for (int k = 2; k < argc; ++k) {
        if (std::strncmp(argv[k], "--", 2) == 0) {
            if (!target_from_name(argv[k] + 2, options.target)) {
                std::fprintf(stderr, "time_conversion: no target %s\n", argv[k] + 2);
                return 1;
            }
        } else {
            count = std::max(1, std::atoi(argv[k]));
        }
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> xm;
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        xm.insert(xm.end(), buffer, buffer + got);
    std::fclose(in);

    std::vector<double> times;
    uint64_t mod_bytes = 0;
    for (int k = 0; k < count; ++k) {
        const auto start = std::chrono::steady_clock::now();
        const ConversionResult result = convert_xm_to_mod(xm, options, 256ull << 20);
        const auto stop = std::chrono::steady_clock::now();
        mod_bytes = result.mod.size();
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%s: %zu bytes in, %llu bytes out, fastest %.2f ms, median %.2f ms of %d\n", argv[1], xm.size(),
                static_cast<unsigned long long>(mod_bytes), times.front(), times[times.size() / 2], count);
    return 0;
}
