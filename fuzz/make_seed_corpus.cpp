// Writes the fuzzer's seed corpus into a directory, one file per module.
//
//   make_seed_corpus DIR

#include <cstdio>
#include <fstream>

#include "testkit/seed_modules.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("make_seed_corpus DIR\n", stderr);
        return 1;
    }
    for (const SeedModule& seed : seed_modules()) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
