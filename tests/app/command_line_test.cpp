// The command line, the source and destination files, and the exit
// statuses of the built program.
#include <gtest/gtest.h>

#include "tests/tiny_module.h"

namespace {

// Compared with the whole of standard error, so any further message there fails the test too.
const std::string usage = "tavrel source.xm dest.mod\n";

}  // namespace

TEST(CommandLine, WrongArgumentCount)
{
    TempDir dir;
    const std::string source = dir.file("tiny.xm");
    write_file(source, build_xm(tiny_module()));
    // The source of the three-path case is a good module, so a.mod would appear if the program
    // went by the first two paths and dropped the third.
    const std::vector<std::vector<std::string>> cases = {
        {}, {source}, {source, dir.file("a.mod"), dir.file("b.mod")}};
    for (const auto& args : cases) {
        const ProgramRun run = tavrel(args);
        EXPECT_EQ(run.status, 1) << args.size();
        EXPECT_EQ(run.err, usage);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(file_exists(dir.file("a.mod")));
}

TEST(CommandLine, SourceNotFound)
{
    TempDir dir;
    // The empty string still counts as an argument, so the count is right and it is the opening of
    // the source that fails.
    for (const std::string& source : {dir.file("missing.xm"), std::string()}) {
        const ProgramRun run = tavrel({source, dir.file("out.mod")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "File not found\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(file_exists(dir.file("out.mod")));
}

TEST(CommandLine, NotAnXm)
{
    TempDir dir;
    Bytes wrong = build_xm(tiny_module());
    wrong[0] = 'e';
    // In turn: a damaged first byte, a good module cut to its first 16 bytes, and an empty file.
    const Bytes cases[] = {wrong, slice(build_xm(tiny_module()), 0, 16), Bytes{}};
    for (const Bytes& bytes : cases) {
        write_file(dir.file("in.xm"), bytes);
        const ProgramRun run = tavrel({dir.file("in.xm"), dir.file("out.mod")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Not an XM\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(file_exists(dir.file("out.mod")));
    }
}

TEST(CommandLine, DestinationCannotBeCreated)
{
    TempDir dir;
    write_file(dir.file("tiny.xm"), build_xm(tiny_module()));
    for (const std::string& destination : {dir.file("no/such/dir/out.mod"), std::string(), dir.path}) {
        const ProgramRun run = tavrel({dir.file("tiny.xm"), destination});
        // Here the report has already begun, so the error follows it on standard output with
        // status 255; the failures to read a source above end with 1 and print on standard error
        // alone.
        EXPECT_EQ(run.status, 255) << destination;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, tiny_report + "File error creating: " + destination + "\n");
    }
}

TEST(CommandLine, MoreThanOneSample)
{
    TempDir dir;
    XmModule module = tiny_module();
    // Only the stored count changes; no second sample is added.
    module.instruments[0].sample_count = 2;
    write_file(dir.file("two.xm"), build_xm(module));
    const ProgramRun run = tavrel({dir.file("two.xm"), dir.file("out.mod")});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "");
    // The expected report is the usual one up to the sample count, where it breaks off with the
    // error.
    EXPECT_EQ(run.out, tiny_report.substr(0, tiny_report.find("has 1")) +
                           "has 2 sample(s) Error: more than 1 sample per instrument\n");
    EXPECT_FALSE(file_exists(dir.file("out.mod")));
}
