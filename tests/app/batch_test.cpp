// Many files at once (-d DIR): each file converted as the one-file form
// converts it, its output printed whole in the order of the arguments under a
// line naming it, a count at the end, and the destination kept safe for every
// file, interruptions included.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/tiny_module.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const std::string& directory)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string heading(const std::string& source) { return "==> " + source + " <==\n"; }

// What the batch run prints for `sources`, from one-file runs of each into
// `destinations`: on standard output each block after a blank line (the
// first without), then the count; on standard error the heading before a
// file's first line there.
struct Expected {
    std::string out;
    std::string err;
    int status = 0;
    std::vector<Bytes> mods;  // what each one-file run wrote, empty when none
};

Expected one_file_runs(const std::vector<std::string>& sources, const std::vector<std::string>& destinations,
                       const std::vector<std::string>& options)
{
    Expected expected;
    unsigned converted = 0;
    for (size_t k = 0; k < sources.size(); ++k) {
        std::vector<std::string> args = options;
        args.push_back(sources[k]);
        args.push_back(destinations[k]);
        const ProgramRun run = tavrel(args);
        expected.out += (k == 0 ? "" : "\n") + heading(sources[k]) + run.out;
        if (!run.err.empty())
            expected.err += heading(sources[k]) + run.err;
        if (run.status == 0)
            ++converted;
        expected.mods.push_back(file_exists(destinations[k]) ? read_file(destinations[k]) : Bytes{});
        std::remove(destinations[k].c_str());
    }
    expected.out += "\n" + std::to_string(converted) + " converted, " +
                    std::to_string(sources.size() - converted) + " failed\n";
    expected.status = converted == sources.size() ? 0 : 1;
    return expected;
}

struct Folder {
    TempDir dir;
    std::string out = dir.file("out");
    std::vector<std::string> sources;
    std::vector<std::string> destinations;  // the names the batch must give
    Folder()
    {
        fs::create_directory(out);
        fs::create_directory(dir.file("in"));
        XmModule two = tiny_module();
        two.instruments[0].sample_count = 2;
        XmModule other = tiny_module();
        other.name = "other";
        other.patterns = {make_pattern(32, {{61, 1, 0, 0x0F, 3}})};
        Bytes cut = build_xm(tiny_module());
        cut.resize(cut.size() - 3);
        Bytes not_xm = build_xm(tiny_module());
        not_xm[0] = 'x';
        const std::pair<std::string, Bytes> files[] = {
            {"in/tiny.xm", build_xm(tiny_module())},  {"in/UPPER.XM", build_xm(other)},
            {"in/two.xm", build_xm(two)},             {"in/mixed.xM", build_xm(tiny_module())},
            {"in/plain", build_xm(other)},            {"in/wrong.xm", not_xm},
            {"in/cut.xm", cut},                       {"in/song.mod", build_xm(tiny_module())},
        };
        const char* made[] = {"tiny.mod",  "UPPER.mod", "two.mod", "mixed.mod",
                              "plain.mod", "wrong.mod", "cut.mod", "song.mod.mod"};
        for (size_t k = 0; k < std::size(files); ++k) {
            write_file(dir.file(files[k].first), files[k].second);
            sources.push_back(dir.file(files[k].first));
            destinations.push_back(out + "/" + made[k]);
        }
        sources.insert(sources.begin() + 3, dir.file("in/missing.xm"));
        destinations.insert(destinations.begin() + 3, out + "/missing.mod");
    }
};

}  // namespace

// Every file's block is the one-file form's output, in the order of the
// arguments, whatever the number of jobs; the files written are the same.
TEST(Batch, EachFileAsTheOneFileFormInArgumentOrder)
{
    Folder f;
    const std::vector<std::vector<std::string>> option_sets = {{}, {"-v"}, {"-q", "--faithful"}};
    for (const std::vector<std::string>& options : option_sets) {
        const Expected expected = one_file_runs(f.sources, f.destinations, options);
        for (const char* jobs : {"1", "3", "16"}) {
            SCOPED_TRACE(testing::PrintToString(options) + " -j" + jobs);
            std::vector<std::string> args = options;
            args.insert(args.end(), {"-j", jobs, "-d", f.out});
            args.insert(args.end(), f.sources.begin(), f.sources.end());
            const ProgramRun run = tavrel(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, expected.out);
            EXPECT_EQ(run.err, expected.err);
            std::set<std::string> written;
            for (size_t k = 0; k < f.sources.size(); ++k) {
                const bool made = file_exists(f.destinations[k]);
                EXPECT_EQ(made, !expected.mods[k].empty()) << f.destinations[k];
                if (made) {
                    EXPECT_EQ(read_file(f.destinations[k]), expected.mods[k]) << f.destinations[k];
                    written.insert(fs::path(f.destinations[k]).filename().string());
                }
                std::remove(f.destinations[k].c_str());
            }
            // The faithful mode converts the instrument of two samples too.
            std::set<std::string> expected_written{"UPPER.mod", "cut.mod", "mixed.mod", "plain.mod", "song.mod.mod",
                                                   "tiny.mod"};
            if (std::find(options.begin(), options.end(), "--faithful") != options.end())
                expected_written.insert("two.mod");
            EXPECT_EQ(written, expected_written);
            EXPECT_EQ(entries(f.out), std::vector<std::string>{});
        }
    }
}

// All converted: status 0. A directory given with a slash at its end gets
// no second one in the paths of the report.
TEST(Batch, AllConvertedIsStatusZero)
{
    Folder f;
    const std::vector<std::string> sources = {f.sources[0], f.sources[1]};
    const Expected expected = one_file_runs(sources, {f.out + "/tiny.mod", f.out + "/UPPER.mod"}, {});
    const ProgramRun run = tavrel({"-d", f.out + "/", sources[0], sources[1]});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.out.substr(run.out.size() - 23), "\n2 converted, 0 failed\n");
    EXPECT_EQ(run.err, expected.err);
    EXPECT_EQ(read_file(f.out + "/tiny.mod"), tiny_mod());
    EXPECT_EQ(read_file(f.out + "/UPPER.mod"), expected.mods[1]);
}

// Two sources with the same base name: the first is converted, the second
// refused as cp refuses it, and the first one's file stays.
TEST(Batch, SecondSourceOfTheSameNameIsRefused)
{
    Folder f;
    fs::create_directory(f.dir.file("again"));
    write_file(f.dir.file("again/tiny.xm"), build_xm(tiny_module()));
    const ProgramRun run = tavrel({"-d", f.out, f.sources[0], f.dir.file("again/tiny.xm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, heading(f.sources[0]) + tiny_report + "Writing " + f.out + "/tiny.mod...\n\n" +
                           heading(f.dir.file("again/tiny.xm")) + "\n1 converted, 1 failed\n");
    const std::string losses =
        format_loss_summary(convert_xm_to_mod(build_xm(tiny_module()), {}).plan.losses, ConversionTarget::standard, false);
    EXPECT_EQ(run.err, (losses.empty() ? "" : heading(f.sources[0]) + losses) + heading(f.dir.file("again/tiny.xm")) +
                           "tavrel: will not overwrite just-created '" + f.out + "/tiny.mod' with '" +
                           f.dir.file("again/tiny.xm") + "'\n");
    EXPECT_EQ(read_file(f.out + "/tiny.mod"), tiny_mod());
}

TEST(Batch, DirectoryThatIsNoDirectory)
{
    Folder f;
    const struct {
        std::string directory;
        std::string message;
    } cases[] = {
        {f.dir.file("none"), "tavrel: " + f.dir.file("none") + ": No such file or directory\n"},
        {f.sources[0], "tavrel: " + f.sources[0] + ": Not a directory\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = tavrel({"-d", c.directory, f.sources[0], f.sources[1]});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message);
    }
}

// An existing destination is replaced whole on success and left as it was
// when its file fails; no temporary file stays.
TEST(Batch, ExistingDestinationsAreSafe)
{
    Folder f;
    const Bytes old(5000, 0xA5);
    write_file(f.out + "/tiny.mod", old);
    write_file(f.out + "/two.mod", old);
    write_file(f.out + "/wrong.mod", old);
    const ProgramRun run = tavrel({"-d", f.out, f.sources[0], f.sources[2], f.dir.file("in/wrong.xm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(f.out + "/tiny.mod"), tiny_mod());
    EXPECT_EQ(read_file(f.out + "/two.mod"), old);
    EXPECT_EQ(read_file(f.out + "/wrong.mod"), old);
    EXPECT_EQ(entries(f.out), (std::vector<std::string>{"tiny.mod", "two.mod", "wrong.mod"}));
}

namespace {

// A tiny module whose MOD file is `channels` / 64 MiB (64 empty patterns):
// 256 MiB by default.
Bytes huge_output_module(uint16_t channels = 16384)
{
    XmModule module;
    module.channels = channels;
    module.song_length = 64;
    for (unsigned p = 0; p < 64; ++p) {
        module.order[p] = static_cast<uint8_t>(p);
        module.patterns.push_back(XmPattern{64, {}, {}});
    }
    return build_xm(module);
}

}  // namespace

// Several temporary files at once: a signal while four files are being
// written removes all four and leaves the old files as they were.
TEST(Batch, InterruptionRemovesEveryTemporaryFile)
{
    TempDir dir;
    const std::string out = dir.file("out");
    fs::create_directory(out);
    std::vector<std::string> args = {"-j", "4", "-d", out};
    const Bytes old(3000, 0x5A);
    for (int k = 0; k < 4; ++k) {
        const std::string source = dir.file("big" + std::to_string(k) + ".xm");
        write_file(source, huge_output_module());
        write_file(out + "/big" + std::to_string(k) + ".mod", old);
        args.push_back(source);
    }
    const std::vector<std::string> before = entries(out);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_MODIFY), 0);
        const pid_t pid = start_program(args);
        ASSERT_GT(pid, 0);
        const bool writing = wait_for_hidden_writes(watch, pid, 4);
        ::close(watch);
        ASSERT_TRUE(writing) << "the program ended before writing four temporary files";
        ASSERT_EQ(::kill(pid, signal_number), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run finished before the signal came";
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(entries(out), before);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(read_file(out + "/big" + std::to_string(k) + ".mod"), old);
    }
}

// The report printed to a pipe that nobody reads any more ends the run by
// SIGPIPE while other files are still being written: their temporary files go
// too. The first big file is a quarter of the size of the next two, so that
// they are still being written when its block is printed.
TEST(Batch, ReportToAClosedPipeLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string out = dir.file("out");
    fs::create_directory(out);
    write_file(dir.file("tiny.xm"), build_xm(tiny_module()));
    write_file(dir.file("big.xm"), huge_output_module());
    write_file(dir.file("bigger1.xm"), huge_output_module(65534));
    write_file(dir.file("bigger2.xm"), huge_output_module(65534));
    const Bytes old(3000, 0x5A);
    write_file(out + "/bigger1.mod", old);
    write_file(out + "/bigger2.mod", old);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);  // the program gets the writing end alone
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_MODIFY), 0);
    const pid_t pid = start_program({"-j", "4", "-d", out, dir.file("tiny.xm"), dir.file("big.xm"),
                                     dir.file("bigger1.xm"), dir.file("bigger2.xm")},
                                    report[1]);
    ::close(report[1]);
    ASSERT_GT(pid, 0);
    const bool writing = wait_for_hidden_writes(watch, pid, 3);
    ::close(watch);
    ::close(report[0]);
    ASSERT_TRUE(writing) << "the program ended before writing three temporary files";
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    const std::vector<std::string> left = entries(out);
    for (const std::string& name : left)
        EXPECT_NE(name[0], '.') << name;
    EXPECT_EQ(read_file(out + "/bigger1.mod"), old);
    EXPECT_EQ(read_file(out + "/bigger2.mod"), old);
}
