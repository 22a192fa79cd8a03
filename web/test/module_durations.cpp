// How long each module plays, as libopenmpt computes it natively: the
// figures the page's player must report for the same files.
//
//   module_durations FILE...   prints "SECONDS FILE" per file; status 1 when one does not open
#include <libopenmpt/libopenmpt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    int status = 0;
    for (int arg = 1; arg < argc; ++arg) {
        std::ifstream file(argv[arg], std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        openmpt_module* module = file || file.eof()
            ? openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr)
            : nullptr;
        if (!module) {
            std::fprintf(stderr, "module_durations: %s does not open\n", argv[arg]);
            status = 1;
            continue;
        }
        std::printf("%.6f %s\n", openmpt_module_get_duration_seconds(module), argv[arg]);
        openmpt_module_destroy(module);
    }
    return status;
}
