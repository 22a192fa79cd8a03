// Standard input as the source and standard output as the destination: the
// module alone on standard output, the report then on standard error, and a
// destination that is the open file of standard output written through it.
#include <gtest/gtest.h>

#include "tests/tiny_module.h"

namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string tiny_losses()
{
    return format_loss_summary(convert_xm_to_mod(build_xm(tiny_module()), {}).plan.losses, ConversionTarget::standard, false);
}

}  // namespace

// The source read from standard input in its forms: a redirected file, one
// already read in part (the module starts at the descriptor's offset), and a
// pipe. The report and the MOD are those of the file read by name.
TEST(Streams, SourceFromStandardInput)
{
    TempDir dir;
    const Bytes xm = build_xm(tiny_module());
    write_file(dir.file("tiny.xm"), xm);
    Bytes offset_xm(100 + xm.size(), 0x5A);
    std::copy(xm.begin(), xm.end(), offset_xm.begin() + 100);
    write_file(dir.file("after100.xm"), offset_xm);
    const std::string destination = dir.file("out.mod");
    const std::string prefixes[] = {
        "exec <" + quoted(dir.file("tiny.xm")) + ";",
        "exec <" + quoted(dir.file("after100.xm")) + "; dd bs=100 count=1 of=/dev/null 2>/dev/null;",
        "cat " + quoted(dir.file("tiny.xm")) + " |",
    };
    for (const std::string& prefix : prefixes) {
        SCOPED_TRACE(prefix);
        const ProgramRun run = run_program(tavrel_path(), {"-", destination}, prefix);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, tiny_report + "Writing " + destination + "...\n");
        EXPECT_EQ(run.err, tiny_losses());
        EXPECT_EQ(read_file(destination), tiny_mod());
        std::remove(destination.c_str());
    }
}

TEST(Streams, StandardInputThatIsNotAnXmOrClosed)
{
    TempDir dir;
    write_file(dir.file("text.xm"), Bytes(200, 'x'));
    const ProgramRun not_xm = run_program(tavrel_path(), {"-", dir.file("out.mod")},
                                          "exec <" + quoted(dir.file("text.xm")) + ";");
    EXPECT_EQ(not_xm.status, 1);
    EXPECT_EQ(not_xm.out, "");
    EXPECT_EQ(not_xm.err, "Not an XM\n");
    const ProgramRun closed = run_program(tavrel_path(), {"-", dir.file("out.mod")}, "exec <&-;");
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.out, "");
    EXPECT_EQ(closed.err, "File not found\n");
    EXPECT_FALSE(file_exists(dir.file("out.mod")));
}

// Every name of standard output gives the module alone there, and the whole
// report, the Writing line and the summary on standard error.
TEST(Streams, ModuleAloneOnStandardOutput)
{
    TempDir dir;
    write_file(dir.file("tiny.xm"), build_xm(tiny_module()));
    for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        const std::string destination = name;
        SCOPED_TRACE(destination);
        for (const std::string& source : std::vector<std::string>{dir.file("tiny.xm"), "-"}) {
            const std::string prefix = source == "-" ? "exec <" + quoted(dir.file("tiny.xm")) + ";" : "";
            const ProgramRun run = run_program(tavrel_path(), {source, destination}, prefix);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, as_text(tiny_mod()));
            EXPECT_EQ(run.err, tiny_report + "Writing " + destination + "...\n" + tiny_losses());
        }
    }
}

// Standard output redirected to a file that the destination also names: the
// module goes through standard output at its offset (after what the shell
// or an earlier command put there), and the report to standard error.
TEST(Streams, DestinationThatIsTheFileOfStandardOutput)
{
    TempDir dir;
    write_file(dir.file("tiny.xm"), build_xm(tiny_module()));
    const std::string target = dir.file("out.mod");
    struct Case {
        const char* name;
        std::string redirect;
        std::string destination;
        std::string before;  // what the file holds before the module
    };
    const Case cases[] = {
        {"truncated, by name", "exec >" + quoted(target) + ";", target, ""},
        {"truncated, as /dev/stdout", "exec >" + quoted(target) + ";", "/dev/stdout", ""},
        {"appended, by name", "printf 'head' >" + quoted(target) + "; exec >>" + quoted(target) + ";", target,
         "head"},
        {"appended, as /dev/stdout", "printf 'head' >" + quoted(target) + "; exec >>" + quoted(target) + ";",
         "/dev/stdout", "head"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = run_program(tavrel_path(), {dir.file("tiny.xm"), c.destination}, c.redirect);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, tiny_report + "Writing " + c.destination + "...\n" + tiny_losses());
        Bytes expected(c.before.begin(), c.before.end());
        const Bytes mod = tiny_mod();
        expected.insert(expected.end(), mod.begin(), mod.end());
        EXPECT_EQ(read_file(target), expected);
    }
}

// When the module goes to standard output, the messages of a failure go to
// standard error with the report, and standard output holds no report.
TEST(Streams, FailuresWithTheModuleOnStandardOutput)
{
    TempDir dir;
    write_file(dir.file("tiny.xm"), build_xm(tiny_module()));
    XmModule two = tiny_module();
    two.instruments[0].sample_count = 2;
    write_file(dir.file("two.xm"), build_xm(two));

    const ProgramRun full = run_program(tavrel_path(), {dir.file("tiny.xm"), "-"}, "exec >/dev/full;");
    EXPECT_EQ(full.status, 255);
    EXPECT_EQ(full.err, tiny_report + "Writing -...\nFile error writing: -\n");

    const ProgramRun samples = tavrel({dir.file("two.xm"), "-"});
    EXPECT_EQ(samples.status, 255);
    EXPECT_EQ(samples.out, "");
    EXPECT_EQ(samples.err, tiny_report.substr(0, tiny_report.find("has 1")) +
                               "has 2 sample(s) Error: more than 1 sample per instrument\n");

    const ProgramRun closed = run_program(tavrel_path(), {dir.file("tiny.xm"), "-"}, "exec >&-;");
    EXPECT_EQ(closed.status, 255);
    EXPECT_EQ(closed.err, tiny_report + "File error creating: -\n");
}

// A device that is standard output (here /dev/null) is no module on standard
// output: the report stays where standard output goes.
TEST(Streams, DeviceDestinationKeepsTheReportOnStandardOutput)
{
    TempDir dir;
    write_file(dir.file("tiny.xm"), build_xm(tiny_module()));
    const std::string log = dir.file("report.txt");
    const ProgramRun run =
        run_program(tavrel_path(), {dir.file("tiny.xm"), "/dev/null"}, "exec >/dev/null 2>" + quoted(log) + ";");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(as_text(read_file(log)), tiny_losses());
}
