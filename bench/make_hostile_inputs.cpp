// Writes the hostile inputs of bench/hostile_memory.sh into a directory, and
// the small valid module cut at every byte offset into DIR/cuts/.
//
//   make_hostile_inputs DIR

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "testkit/hostile_modules.h"

namespace {

bool write_bytes(const std::string& path, const Bytes& bytes, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!out)
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("make_hostile_inputs DIR\n", stderr);
        return 1;
    }
    const std::string dir = argv[1];
    for (const HostileInput& input : hostile_inputs())
        if (!write_bytes(dir + "/" + input.name, input.bytes, input.bytes.size()))
            return 1;
    std::error_code ignored;
    std::filesystem::create_directories(dir + "/cuts", ignored);
    const Bytes whole = small_valid_module();
    for (size_t size = 0; size < whole.size(); ++size)
        if (!write_bytes(dir + "/cuts/" + std::to_string(size) + ".xm", whole, size))
            return 1;
    return 0;
}
