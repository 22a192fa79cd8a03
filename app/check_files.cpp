/*
 * Reads each path of the command line into one reused buffer, hands the bytes to the ProTracker
 * check and prints what the check found. A file that cannot be read or has a problem sets the
 * status to 1, and the run goes on with the next path.
 */
#include "app/check_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mod/protracker_check.h"

namespace {

// No MOD reaches this size (256 patterns of 32 channels and 31 full samples
// take under 6 MiB), so the rest of a larger file is never read.
constexpr size_t max_read = size_t{16} << 20;

bool read_path(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bytes.clear();
    uint8_t chunk[65536];
    while (bytes.size() < max_read) {
        const size_t got = std::fread(chunk, 1, std::min(sizeof chunk, max_read - bytes.size()), file);
        bytes.insert(bytes.end(), chunk, chunk + got);
        // End of file and a read error both end here; ferror below tells them apart.
        if (got == 0)
            break;
    }
    const bool failed = std::ferror(file) != 0;
    if (file != stdin)
        std::fclose(file);
    return !failed;
}

}  // namespace

int check_files(const CommandLine& line)
{
    int status = 0;
    std::vector<uint8_t> bytes;
    for (const std::string& path : line.paths) {
        if (!read_path(path, bytes)) {
            std::fflush(stdout);
            std::fprintf(stderr, "tavrel: %s: %s\n", path.c_str(), std::strerror(errno));
            status = 1;
            continue;
        }
        // Widened before the multiplication, which is then done in 64 bits: 512 KiB gives 524288
        // bytes.
        const ProTrackerCheck check = check_protracker(bytes, uint64_t{line.sample_memory_kib} * 1024);
        std::fputs(format_check(check, path).c_str(), stdout);
        if (!check.problems.empty())
            status = 1;
    }
    return status;
}
