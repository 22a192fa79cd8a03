/*
 * Turns argv into one CommandLine record, or into a usage_error record that carries the message.
 * The loop in parse_command_line separates paths from options, looks each option up in one table,
 * finds its value and lets apply store it in the record. Rules that involve several options wait
 * until the loop has ended, because options may come in any order; the number of paths is judged
 * there too. Nothing is printed here: texts and messages go back to the caller as strings.
 */
#include "app/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "convert/conversion.h"

#ifndef TAVREL_VERSION
#error "TAVREL_VERSION is set by the build"
#endif

namespace {

enum class Option { faithful, amiga, check, sample_memory, quiet, verbose, directory, jobs, help, version };

struct OptionName {
    char short_name;  // 0 when the option has only a long name
    const char* long_name;
    bool takes_value;
    Option option;
};

// Both lookups and the value handling work from this table, so a new option needs a row here and a
// case in apply. A new long name can also make a shortening ambiguous that worked before: --a
// means --amiga only while no other name starts with a.
constexpr OptionName option_names[] = {
    {0, "faithful", false, Option::faithful},   {0, "amiga", false, Option::amiga},
    {0, "check", false, Option::check},
    {0, "sample-memory", true, Option::sample_memory},   {'q', "quiet", false, Option::quiet},
    {'v', "verbose", false, Option::verbose},   {'d', "directory", true, Option::directory},
    {'j', "jobs", true, Option::jobs},          {'h', "help", false, Option::help},
    {0, "version", false, Option::version},
};

// Rows without a short name hold 0, which no character of an argument can equal, since a C string
// ends at its first 0.
const OptionName* find_short(char name)
{
    for (const OptionName& option : option_names)
        if (option.short_name == name)
            return &option;
    return nullptr;
}

// The option a long name stands for: its full name, or a prefix of exactly
// one name. `ambiguous` is set when the prefix fits several.
const OptionName* find_long(const std::string& name, bool& ambiguous)
{
    ambiguous = false;
    const OptionName* found = nullptr;
    for (const OptionName& option : option_names) {
        // A full name wins at once, even when an earlier row has already matched it as a prefix;
        // the caller looks at `ambiguous` only when no option comes back.
        if (name == option.long_name)
            return &option;
        // --verb fits verbose alone, while --ver fits verbose and version and is refused. An empty
        // name, as in --=x, would be a prefix of every row, so it matches none.
        if (!name.empty() && std::strncmp(option.long_name, name.c_str(), name.size()) == 0) {
            if (found != nullptr)
                ambiguous = true;
            found = &option;
        }
    }
    return ambiguous ? nullptr : found;
}

// Starts from a fresh record, so no option or path read so far reaches the caller. An empty
// message stays empty, without the program name, and leaves only the usage line to print.
CommandLine usage_error(const std::string& message)
{
    CommandLine line;
    line.action = CommandAction::usage_error;
    line.message = message.empty() ? "" : "tavrel: " + message + "\n";
    return line;
}

bool parse_jobs(const std::string& text, unsigned& jobs)
{
    // strtoul skips leading spaces and takes a sign, turning -1 into a huge number, so the first
    // character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // errno catches a number too large for unsigned long, *end a tail as in 4x. Zero is refused
    // because a jobs field of 0 already stands for no -j at all; the limit of 100000 keeps the
    // cast below from losing bits.
    if (errno != 0 || *end != '\0' || value == 0 || value > 100000)
        return false;
    jobs = static_cast<unsigned>(value);
    return true;
}

// Applies one option; false with `error` set when its value is wrong. True
// with `done` set for --help and --version, which end the parsing.
bool apply(CommandLine& line, const OptionName& option, const std::string& spelled, const std::string& value,
           std::string& error)
{
    switch (option.option) {
    case Option::faithful:
    case Option::amiga: {
        const ConversionTarget target =
            option.option == Option::faithful ? ConversionTarget::faithful : ConversionTarget::amiga;
        // The standard target means that none was chosen yet, so repeating the same option is
        // accepted and only the other one is refused.
        if (line.target != ConversionTarget::standard && line.target != target) {
            error = "--amiga and --faithful are two different targets: choose one";
            return false;
        }
        line.target = target;
        break;
    }
    case Option::check:
        line.check = true;
        break;
    case Option::sample_memory:
        if (!sample_memory_from_text(value, line.sample_memory_kib)) {
            error = "invalid sample memory '" + value + "' for " + spelled + " (KiB, 1 to " +
                    std::to_string(sample_memory_kib_max) + ")";
            return false;
        }
        break;
    case Option::quiet:
        line.quiet = true;
        break;
    case Option::verbose:
        line.verbose = true;
        break;
    case Option::directory:
        if (value.empty()) {
            error = "empty directory for " + spelled;
            return false;
        }
        line.directory = value;
        break;
    case Option::jobs:
        if (!parse_jobs(value, line.jobs)) {
            error = "invalid job count '" + value + "' for " + spelled;
            return false;
        }
        break;
    case Option::help:
        line.action = CommandAction::help;
        break;
    case Option::version:
        line.action = CommandAction::version;
        break;
    }
    return true;
}

// apply only records help or version as the action; the parser asks this after each option and
// returns at once, so later arguments are not looked at, not even wrong ones.
bool ends_parsing(const CommandLine& line)
{
    return line.action == CommandAction::help || line.action == CommandAction::version;
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv)
{
    CommandLine line;
    line.action = CommandAction::convert;
    bool has_directory = false;
    bool options_ended = false;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        // A lone - is a path, standing for a standard stream, and so is an empty argument, which
        // is tested before arg[0] and arg[1] are looked at. After --, everything is a path, a
        // second -- included.
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            line.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        std::string error;
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            bool ambiguous = false;
            const OptionName* option = find_long(name, ambiguous);
            if (option == nullptr)
                return usage_error((ambiguous ? "ambiguous option '" : "unknown option '") + arg + "'");
            const std::string spelled = std::string("--") + option->long_name;
            std::string value;
            if (option->takes_value) {
                // An = with nothing after it gives an empty value and does not fall through to the
                // next argument. The next argument is taken whatever it looks like: --directory -q
                // sets the directory to -q.
                if (equals != std::string::npos)
                    value = arg.substr(equals + 1);
                else if (k + 1 < argc)
                    value = argv[++k];
                else
                    return usage_error("option '" + spelled + "' needs a value");
            } else if (equals != std::string::npos) {
                return usage_error("option '" + spelled + "' takes no value");
            }
            if (!apply(line, *option, spelled, value, error))
                return usage_error(error);
            if (option->option == Option::directory)
                has_directory = true;
        } else {
            // Walks a group of letters: -qvj4 sets quiet, then verbose, then j takes the rest, 4,
            // as its value. An = is not split off here, so -j=4 passes =4 to parse_jobs, which
            // refuses it.
            for (size_t at = 1; at < arg.size(); ++at) {
                const OptionName* option = find_short(arg[at]);
                if (option == nullptr)
                    return usage_error(std::string("unknown option '-") + arg[at] + "'");
                const std::string spelled = std::string("-") + arg[at];
                std::string value;
                if (option->takes_value) {
                    if (at + 1 < arg.size())
                        value = arg.substr(at + 1);
                    else if (k + 1 < argc)
                        value = argv[++k];
                    else
                        return usage_error("option '" + spelled + "' needs a value");
                    at = arg.size();
                }
                if (!apply(line, *option, spelled, value, error))
                    return usage_error(error);
                if (option->option == Option::directory)
                    has_directory = true;
                if (ends_parsing(line))
                    return line;
            }
        }
        if (ends_parsing(line))
            return line;
    }
    // Tested after the loop, since --amiga or --check may follow --sample-memory. With both
    // --check and --amiga this test passes and the next one refuses them.
    if (line.sample_memory_kib != 0 && line.target != ConversionTarget::amiga && !line.check)
        return usage_error("--sample-memory goes with --amiga or --check");
    if (line.check) {
        if (line.target != ConversionTarget::standard)
            return usage_error("--check reads MOD files: no --amiga or --faithful");
        if (has_directory)
            return usage_error("--check reads MOD files and writes none: no --directory");
        line.action = CommandAction::check;
        return line.paths.empty() ? usage_error("") : line;
    }
    if (has_directory) {
        line.action = CommandAction::convert_all;
        if (line.paths.empty())
            return usage_error("");
        // Even one - among many sources refuses the whole run, before any file is converted.
        for (const std::string& path : line.paths)
            if (path == "-")
                return usage_error("standard input (-) cannot be converted into a directory");
        return line;
    }
    // Without -d or --check there must be exactly one SOURCE and one DEST; the action is still the
    // convert set at the start.
    if (line.paths.size() != 2)
        return usage_error("");
    return line;
}

std::string help_text()
{
    return "Usage: tavrel [OPTION]... SOURCE.xm DEST.mod\n"
           "  or:  tavrel [OPTION]... -d DIR SOURCE.xm...\n"
           "  or:  tavrel --check [--sample-memory=KiB] FILE.mod...\n"
           "Convert XM tracker modules to 31-sample MOD files.\n"
           "A SOURCE of - is standard input, a DEST of - standard output; the report\n"
           "then goes to standard error whenever the MOD goes to standard output.\n"
           "\n"
           "  -d, --directory=DIR  convert every SOURCE into DIR/NAME.mod\n"
           "  -j, --jobs=N         with -d, convert N files at a time (default: one per\n"
           "                       online processor)\n"
           "      --faithful       change what must change so that the MOD plays as\n"
           "                       close to the XM as the format allows\n"
           "      --amiga          a MOD that ProTracker 2.3 plays as written: the song\n"
           "                       folded into four voices, notes C-1 to B-3, its\n"
           "                       commands only\n"
           "      --sample-memory=KiB  with --amiga, fit all sample data into KiB\n"
           "                       (an Amiga 500 has 512 for player, samples and all);\n"
           "                       with --check, the most sample data allowed\n"
           "      --check          tell whether ProTracker 2.3 plays each FILE.mod as\n"
           "                       written: one line per problem, status 0 when none\n"
           "  -q, --quiet          print no summary of what the MOD does not carry\n"
           "  -v, --verbose        list every loss with its place in the summary\n"
           "  -h, --help           print this help and exit\n"
           "      --version        print the version and exit\n"
           "\n"
           "Which target: the default keeps the classic byte layout, each XM value where\n"
           "the MOD has room for it; for listening, use --faithful: its MODs play in PC\n"
           "players and trackers. For ProTracker on an Amiga, use --amiga: four channels,\n"
           "three octaves and ProTracker's commands only. MOD notes play at the Amiga\n"
           "PAL clock, 15.8 cents below an XM's C-4 = 8363 Hz.\n"
           "\n"
           "Exit status: 0 when converted; 1 for a usage error, a source that cannot be\n"
           "opened or is no XM, and with -d when any file failed; 255 when the module\n"
           "cannot be converted or the destination cannot be written. --check: 0 when\n"
           "no file has a problem for ProTracker 2.3, else 1.\n"
           "See tavrel(1) for the report and the destination rules.\n";
}

std::string version_text() { return std::string("tavrel ") + TAVREL_VERSION + "\n"; }
