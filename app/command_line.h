// The command line as a plain record: what to convert, where to, and how.
// One parser for the whole program, with the conventions of the GNU tools:
// short options may be grouped (-qv, -j4, -dOUT), long ones take their value
// after `=` or as the next argument and may be shortened while they stay
// unambiguous, options may come before or after the paths, and `--` ends
// them so that a path may start with `-`.
#pragma once

#include <string>
#include <vector>

#include "convert/target.h"

enum class CommandAction {
    convert,      // one SOURCE to one DEST
    convert_all,  // every SOURCE into DIR (-d)
    help,         // print the help on standard output, status 0
    version,      // print the version on standard output, status 0
    check,        // tell whether ProTracker 2.3 plays each path, a MOD file, as written
    usage_error,  // print `message` (when set) and the usage line on standard error, status 1
};

struct CommandLine {
    CommandAction action = CommandAction::usage_error;
    ConversionTarget target = ConversionTarget::standard;
    bool check = false;
    unsigned sample_memory_kib = 0;  // --sample-memory; 0 when not given
    bool quiet = false;    // no loss summary
    bool verbose = false;  // the loss summary lists every loss
    std::string directory;  // -d DIR
    unsigned jobs = 0;      // -j N; 0 for one per online processor
    std::vector<std::string> paths;
    std::string message;  // for a usage error: what was wrong, or empty
};

CommandLine parse_command_line(int argc, char** argv);

// The line printed for every usage error.
inline constexpr const char* usage_line = "tavrel source.xm dest.mod\n";
// What --help and --version print.
std::string help_text();
std::string version_text();
