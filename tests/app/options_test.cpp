// The options of the command line: the parser's record for each spelling,
// and the built program's output, status and files for help, version,
// errors and the conversion options.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "tests/tiny_module.h"

namespace {

// Standard error must end with exactly this line after a usage error, with or without a message
// before it.
const std::string usage = "tavrel source.xm dest.mod\n";

// Builds the argument array that main would get: the program name first and a null pointer last,
// which is not counted. The name is inserted before any pointer is taken, because growing the
// vector can move the strings that the pointers refer to.
CommandLine parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "tavrel");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(args.size()), argv.data());
}

// The loss summary the program prints for `xm` with these settings.
std::string summary(const Bytes& xm, ConversionTarget target, bool verbose)
{
    // list_losses has to follow verbose here, since the conversion is given the setting as well as
    // the formatter. Without it, the verbose text would be built from a plan that was not asked to
    // list each loss.
    ConversionOptions options;
    options.target = target;
    options.list_losses = verbose;
    return format_loss_summary(convert_xm_to_mod(xm, options).plan.losses, target, verbose);
}

// A module with something of most kinds the MOD cannot carry: a volume
// column, key-offs, notes out of range, XM-only effects, a long pattern,
// more than 64 patterns, an odd channel count, a ping-pong loop.
XmModule lossy_module()
{
    XmModule module = tiny_module();
    // The pattern cells are laid out row by row, so with 5 channels the three cells below all fall
    // in the first row.
    module.channels = 5;
    // 80 rows exceed the 64 of a MOD pattern. Note 97 is the key-off, while 1 and 96 are the two
    // ends of the XM note range, both beyond what MOD periods reach.
    module.patterns = {make_pattern(80, {{97, 1, 0x40, 0x14, 0x10}, {1, 1, 0x10, 0x0C, 0x20}, {96, 1, 0, 0x1B, 1}})};
    // Adds 65 patterns to the first, 66 in all and two past the limit; the song plays each of them
    // once, so the loss concerns the music and not just unused data.
    for (unsigned p = 1; p < 66; ++p)
        module.patterns.push_back(make_pattern(64, {{49, 1, 0, 0, 0}}));
    module.song_length = 66;
    for (unsigned p = 0; p < 66; ++p)
        module.order[p] = static_cast<uint8_t>(p);
    // Relies on the first instrument of tiny_module having a sample.
    module.instruments[0].sample->type = 0x02;  // ping-pong loop
    // A loop of length zero counts as no loop in an XM, so the ping-pong type needs a length to
    // matter.
    module.instruments[0].sample->loop_length = 2;
    return module;
}

}  // namespace

TEST(Options, ParsedRecordForEachSpelling)
{
    // One spelling and the record it must give. The flags are named for what the user asked;
    // faithful is turned into a target when compared.
    struct Case {
        std::vector<std::string> args;
        CommandAction action;
        bool faithful, quiet, verbose;
        std::string directory;
        unsigned jobs;
        std::vector<std::string> paths;
    };
    using A = CommandAction;
    // The rows fix these rules: a long name may be shortened while it stays unique, short options
    // may share a dash, and a value may be attached or follow. A lone dash is a path, and after a
    // double dash so is everything else. A directory turns the action into convert_all. Jobs stay
    // 0 when not given, and the last count wins: 2, then 5, gives 5. Help and version end the
    // parsing, so the unknown option after --help goes unreported, while paths seen earlier remain
    // in the record.
    const Case cases[] = {
        {{"a.xm", "b.mod"}, A::convert, false, false, false, "", 0, {"a.xm", "b.mod"}},
        {{"--faithful", "a.xm", "b.mod"}, A::convert, true, false, false, "", 0, {"a.xm", "b.mod"}},
        {{"a.xm", "-qv", "b.mod"}, A::convert, false, true, true, "", 0, {"a.xm", "b.mod"}},
        {{"-q", "-v", "a.xm", "b.mod"}, A::convert, false, true, true, "", 0, {"a.xm", "b.mod"}},
        {{"--quiet", "--verb", "a.xm", "b.mod"}, A::convert, false, true, true, "", 0, {"a.xm", "b.mod"}},
        {{"--fa", "a.xm", "b.mod"}, A::convert, true, false, false, "", 0, {"a.xm", "b.mod"}},
        {{"-", "-"}, A::convert, false, false, false, "", 0, {"-", "-"}},
        {{"--", "-a.xm", "--b.mod"}, A::convert, false, false, false, "", 0, {"-a.xm", "--b.mod"}},
        {{"-q", "--", "-v", "x"}, A::convert, false, true, false, "", 0, {"-v", "x"}},
        {{"", "b.mod"}, A::convert, false, false, false, "", 0, {"", "b.mod"}},
        {{"-dOUT", "a.xm"}, A::convert_all, false, false, false, "OUT", 0, {"a.xm"}},
        {{"-d", "OUT", "a.xm", "b.xm"}, A::convert_all, false, false, false, "OUT", 0, {"a.xm", "b.xm"}},
        {{"--directory=OUT", "a.xm"}, A::convert_all, false, false, false, "OUT", 0, {"a.xm"}},
        {{"a.xm", "--directory", "OUT"}, A::convert_all, false, false, false, "OUT", 0, {"a.xm"}},
        {{"--dir=OUT", "a.xm"}, A::convert_all, false, false, false, "OUT", 0, {"a.xm"}},
        {{"-j4", "-d", "O", "a.xm"}, A::convert_all, false, false, false, "O", 4, {"a.xm"}},
        {{"-j", "12", "-d", "O", "a.xm"}, A::convert_all, false, false, false, "O", 12, {"a.xm"}},
        {{"--jobs=3", "-qdO", "a.xm"}, A::convert_all, false, true, false, "O", 3, {"a.xm"}},
        {{"--jobs", "2", "-vj", "5", "-d", "O", "a.xm"}, A::convert_all, false, false, true, "O", 5, {"a.xm"}},
        {{"-d", "O", "--", "-a.xm"}, A::convert_all, false, false, false, "O", 0, {"-a.xm"}},
        {{"-h"}, A::help, false, false, false, "", 0, {}},
        {{"a.xm", "--help", "--bogus"}, A::help, false, false, false, "", 0, {"a.xm"}},
        {{"--version"}, A::version, false, false, false, "", 0, {}},
        {{"-qh"}, A::help, false, true, false, "", 0, {}},
    };
    for (const Case& c : cases) {
        // The brackets keep an empty argument visible and show where each one ends.
        std::string spelled;
        for (const std::string& arg : c.args)
            spelled += "[" + arg + "]";
        SCOPED_TRACE(spelled);
        const CommandLine line = parse(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.target, c.faithful ? ConversionTarget::faithful : ConversionTarget::standard);
        EXPECT_EQ(line.quiet, c.quiet);
        EXPECT_EQ(line.verbose, c.verbose);
        EXPECT_EQ(line.directory, c.directory);
        EXPECT_EQ(line.jobs, c.jobs);
        EXPECT_EQ(line.paths, c.paths);
        // An empty message goes with each accepted line; the texts for refused ones are checked
        // through the program below.
        EXPECT_EQ(line.message, "");
    }
}

TEST(Options, UsageErrorsPrintTheUsageLineOnStandardError)
{
    TempDir dir;
    const std::string source = dir.file("tiny.xm");
    // The source is a real, convertible file, so the failures below come from the arguments and
    // not from the input.
    write_file(source, build_xm(tiny_module()));
    const std::string out = dir.file("out.mod");
    // The message is compared in full, with its line break; it is empty where the usage line
    // stands alone.
    struct Case {
        std::vector<std::string> args;
        std::string message;  // before the usage line
    };
    // The messages quote what was typed at the point of failure. In "-qz" only '-z' is blamed,
    // since q is known. "--ver" fits both --verbose and --version, so neither is chosen. A value
    // is taken from the next argument even when it starts with a dash, which is why "-j", "-4" is
    // a bad count and not an unknown option. A job count error names the form used, -j or --jobs.
    const Case cases[] = {
        {{"--bogus", source, out}, "tavrel: unknown option '--bogus'\n"},
        {{source, out, "-x"}, "tavrel: unknown option '-x'\n"},
        {{"-qz", source, out}, "tavrel: unknown option '-z'\n"},
        {{"--ver", source, out}, "tavrel: ambiguous option '--ver'\n"},
        {{"--quiet=yes", source, out}, "tavrel: option '--quiet' takes no value\n"},
        {{source, "-d"}, "tavrel: option '-d' needs a value\n"},
        {{source, "--jobs"}, "tavrel: option '--jobs' needs a value\n"},
        {{"-j0", "-d", dir.path, source}, "tavrel: invalid job count '0' for -j\n"},
        {{"--jobs=x", "-d", dir.path, source}, "tavrel: invalid job count 'x' for --jobs\n"},
        {{"-j", "-4", "-d", dir.path, source}, "tavrel: invalid job count '-4' for -j\n"},
        {{"--amiga", "--sample-memory=16385", source, out},
         "tavrel: invalid sample memory '16385' for --sample-memory (KiB, 1 to 16384)\n"},
        {{"--amiga", "--sample-memory", "12k", source, out},
         "tavrel: invalid sample memory '12k' for --sample-memory (KiB, 1 to 16384)\n"},
        {{"-d", "", source}, "tavrel: empty directory for -d\n"},
        {{"-d", dir.path, "-"}, "tavrel: standard input (-) cannot be converted into a directory\n"},
        // A wrong count of paths prints the usage line alone, as it always has.
        {{"-q"}, ""},
        {{"-q", source}, ""},
        {{"--faithful", source, out, out}, ""},
        {{"-d", dir.path}, ""},
        {{"--", source}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const ProgramRun run = tavrel(c.args);
        EXPECT_EQ(run.status, 1);
        // Equality, not a search: no further diagnostics may join the message and the usage line.
        EXPECT_EQ(run.err, c.message + usage);
        EXPECT_EQ(run.out, "");
    }
    // Refused arguments must have no effect on disk. The second name is the one that converting
    // tiny.xm into the directory would have produced.
    EXPECT_FALSE(file_exists(out));
    EXPECT_FALSE(file_exists(dir.file("tiny.mod")));
}

TEST(Options, HelpAndVersionOnStandardOutput)
{
    // The last case has three paths, a wrong count for a conversion, to show that help is answered
    // before paths are counted.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"--he"}, {"-qh", "a", "b", "c"}}) {
        const ProgramRun run = tavrel(args);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.err, "");
        // A search from the end that may start only at position 0 succeeds only when the text
        // begins with this line.
        EXPECT_EQ(run.out.rfind("Usage: tavrel [OPTION]... SOURCE.xm DEST.mod\n", 0), 0u) << run.out;
        // A new option has to be added to this list by hand; the loop finds missing help only for
        // the names written here.
        for (const char* option : {"-d, --directory=DIR", "-j, --jobs=N", "--faithful", "--amiga", "--sample-memory=KiB",
                                   "--check", "-q, --quiet", "-v, --verbose", "-h, --help", "--version"})
            EXPECT_NE(run.out.find(option), std::string::npos) << option;
        // It says which target to choose, and where its MODs play.
        for (const char* words : {"the default keeps the classic byte layout", "for listening, use --faithful",
                                  "15.8 cents below an XM's C-4 = 8363 Hz", "play in PC\nplayers and trackers",
                                  "For ProTracker on an Amiga, use --amiga"})
            EXPECT_NE(run.out.find(words), std::string::npos) << words;
    }
    // "--vers" is the shortest form that --verbose does not share. In the last case the unknown
    // option stands after --version, so it is not reached.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"--vers", "x"}, {"a", "b", "--version", "--bogus"}}) {
        const ProgramRun run = tavrel(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, std::string("tavrel ") + TAVREL_VERSION + "\n");
    }
}

// The command prefix moves into the directory first, so both arguments really begin with a dash,
// which an absolute path would not. The directory is put in single quotes for the shell, so its
// own path must not contain one.
TEST(Options, PathsStartingWithADashAfterTheEndOfOptions)
{
    TempDir dir;
    write_file(dir.file("-song.xm"), build_xm(tiny_module()));
    // Relative paths from the directory, so that they start with a dash.
    const ProgramRun run = run_program(tavrel_path(), {"--", "-song.xm", "-song.mod"}, "cd '" + dir.path + "' &&");
    EXPECT_EQ(run.status, 0);
    // The destination is reported as it was typed, not as an absolute path.
    EXPECT_EQ(run.out, tiny_report + "Writing -song.mod...\n");
    EXPECT_EQ(read_file(dir.file("-song.mod")), tiny_mod());
}

// Each setting gives the MOD of the core with those options, the report as
// without options, and on standard error the loss summary of those options,
// or nothing when quiet.
TEST(Options, ConversionOptionsReachTheConversionAndTheSummary)
{
    TempDir dir;
    // The same bytes feed the program through the file and the core directly, so any difference in
    // the results comes from how the options were passed on.
    const Bytes xm = build_xm(lossy_module());
    write_file(dir.file("lossy.xm"), xm);
    const std::string destination = dir.file("lossy.mod");
    // A run without options, whose standard output is the reference for each case below. It is
    // asserted, since comparing against a failed run would tell nothing.
    const ProgramRun plain = tavrel({dir.file("lossy.xm"), destination});
    ASSERT_EQ(plain.status, 0) << plain.out;
    struct Case {
        std::vector<std::string> options;
        bool faithful;
        bool verbose;
        bool quiet;
    };
    // The last row sets quiet and verbose together; quiet wins, so standard error must stay empty
    // even though a list was asked for.
    const Case cases[] = {
        {{}, false, false, false},
        {{"--faithful"}, true, false, false},
        {{"-v"}, false, true, false},
        {{"--verbose", "--faithful"}, true, true, false},
        {{"-q"}, false, false, true},
        {{"-qv", "--faithful"}, true, true, true},
    };
    for (const Case& c : cases) {
        // The case's options go first and the two paths after them, so the same pair of files
        // serves each setting and the MOD is overwritten every time.
        std::vector<std::string> args = c.options;
        args.push_back(dir.file("lossy.xm"));
        args.push_back(destination);
        SCOPED_TRACE(testing::PrintToString(c.options));
        const ProgramRun run = tavrel(args);
        EXPECT_EQ(run.status, 0);
        ConversionOptions options;
        options.target = c.faithful ? ConversionTarget::faithful : ConversionTarget::standard;
        // list_losses is left unset even for the verbose cases: only the report and the MOD are
        // taken from this result, and they must not depend on listing. The summary comes from a
        // separate conversion.
        const ConversionResult expected = convert_xm_to_mod(xm, options);
        EXPECT_EQ(run.out, expected.report + "Writing " + destination + "...\n");
        // Neither the target nor the verbosity may change standard output; what they add belongs
        // on standard error, where a script reading the report does not meet it.
        EXPECT_EQ(run.out, plain.out);
        EXPECT_EQ(read_file(destination), expected.mod);
        EXPECT_EQ(run.err, c.quiet ? "" : summary(xm, options.target, c.verbose));
        if (c.verbose && !c.quiet) {
            // The leading line break requires the entry to start a line of its own after some
            // earlier one. Pattern 1 must have an entry, not just pattern 0 with its crowded first
            // row.
            EXPECT_NE(run.err.find("\nLoss at pattern 1, row "), std::string::npos) << run.err;  // each loss in its place
        }
    }
}
