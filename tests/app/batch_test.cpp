// Many files at once (-d DIR): each file converted as the one-file form
// converts it, its output printed whole in the order of the arguments under a
// line naming it, a count at the end, and the destination kept safe for every
// file, interruptions included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/tiny_module.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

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
        // After the count, each failed source again with its message.
        const bool faithful = std::find(options.begin(), options.end(), "--faithful") != options.end();
        const std::string failures =
            (faithful ? "" : "tavrel: " + f.sources[2] + ": Error: more than 1 sample per instrument\n") +
            "tavrel: " + f.sources[3] + ": File not found\n" + "tavrel: " + f.sources[6] + ": Not an XM\n";
        for (const char* jobs : {"1", "3", "16"}) {
            SCOPED_TRACE(testing::PrintToString(options) + " -j" + jobs);
            std::vector<std::string> args = options;
            args.insert(args.end(), {"-j", jobs, "-d", f.out});
            args.insert(args.end(), f.sources.begin(), f.sources.end());
            const ProgramRun run = tavrel(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, expected.out);
            EXPECT_EQ(run.err, expected.err + failures);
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
            if (faithful)
                expected_written.insert("two.mod");
            EXPECT_EQ(written, expected_written);
            EXPECT_EQ(directory_entries(f.out), std::vector<std::string>{});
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
                           f.dir.file("again/tiny.xm") + "'\n" + "tavrel: " + f.dir.file("again/tiny.xm") +
                           ": will not overwrite just-created '" + f.out + "/tiny.mod' with '" +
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
    EXPECT_EQ(directory_entries(f.out), (std::vector<std::string>{"tiny.mod", "two.mod", "wrong.mod"}));
}

// Several temporary files at once: a signal while four files are being
// written removes every temporary file; each old file is as it was, or
// wholly replaced when its file was done before the signal. Each file takes
// a few milliseconds to write, so each signal is tried until a run ends by
// it.
TEST(Batch, InterruptionRemovesEveryTemporaryFile)
{
    TempDir dir;
    const std::string out = dir.file("out");
    fs::create_directory(out);
    std::vector<std::string> args = {"-j", "4", "-d", out};
    const Bytes old(3000, 0x5A);
    const Bytes xm = large_output_module();
    const Bytes converted = convert_in_memory(xm).mod;
    for (int k = 0; k < 4; ++k) {
        const std::string source = dir.file("big" + std::to_string(k) + ".xm");
        write_file(source, xm);
        args.push_back(source);
    }
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        bool interrupted = false;
        for (int attempt = 0; attempt < 50 && !interrupted; ++attempt) {
            for (int k = 0; k < 4; ++k)
                write_file(out + "/big" + std::to_string(k) + ".mod", old);
            const std::vector<std::string> before = directory_entries(out);
            const int watch = ::inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_MODIFY), 0);
            const pid_t pid = start_program(args);
            ASSERT_GT(pid, 0);
            const bool writing = wait_for_hidden_writes(watch, pid, 4);
            ::close(watch);
            int status = 0;
            if (writing) {  // else the program has ended and been waited for
                ::kill(pid, signal_number);
                ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            }
            EXPECT_EQ(directory_entries(out), before);
            interrupted = writing && WIFSIGNALED(status);
            if (!interrupted)
                continue;
            EXPECT_EQ(WTERMSIG(status), signal_number);
            for (int k = 0; k < 4; ++k) {
                const Bytes now = read_file(out + "/big" + std::to_string(k) + ".mod");
                EXPECT_TRUE(now == old || now == converted) << k << ": " << now.size() << " bytes";
            }
        }
        EXPECT_TRUE(interrupted) << "every run finished before the signal came";
    }
}

// The report printed to a pipe that nobody reads any more ends the run by
// SIGPIPE while other files may still be written: no temporary file stays,
// and each old file is as it was or wholly replaced. The files take a few
// milliseconds, so the run is tried until SIGPIPE ends one.
TEST(Batch, ReportToAClosedPipeLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string out = dir.file("out");
    fs::create_directory(out);
    write_file(dir.file("tiny.xm"), build_xm(tiny_module()));
    const Bytes xm = large_output_module();
    const Bytes converted = convert_in_memory(xm).mod;
    for (const char* name : {"big.xm", "bigger1.xm", "bigger2.xm"})
        write_file(dir.file(name), xm);
    const Bytes old(3000, 0x5A);
    bool piped = false;
    for (int attempt = 0; attempt < 50 && !piped; ++attempt) {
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
        const bool writing = wait_for_hidden_writes(watch, pid, 1);
        ::close(watch);
        ::close(report[0]);
        int status = 0;
        if (writing) {  // else the program has ended and been waited for
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        }
        piped = writing && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
        for (const std::string& name : directory_entries(out))
            EXPECT_NE(name[0], '.') << name;
        for (const char* name : {"/bigger1.mod", "/bigger2.mod"}) {
            const Bytes now = read_file(out + name);
            EXPECT_TRUE(now == old || now == converted) << name << ": " << now.size() << " bytes";
        }
    }
    EXPECT_TRUE(piped) << "every run finished before the pipe was closed";
}

// A catchable signal at any moment of a batch of many small files, while
// several threads create, write and rename temporary files, leaves none of
// them behind. Each run gets a random signal after a random delay within the
// time a whole run takes (the bound shrinks after a run the signal missed and
// grows after one it ended, so that most signals come while the batch runs
// however busy the machine is); the seed is printed so that a failing run can
// be repeated.
TEST(Batch, SignalAtAnyMomentLeavesNoTemporaryFile)
{
    constexpr int file_count = 300;
    constexpr int runs = 150;
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};
    const rlimit no_core = {0, 0};  // SIGQUIT would write a core per run
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);

    TempDir dir;
    const std::string out = dir.file("out");
    fs::create_directory(out);
    std::vector<std::string> args = {"-q", "-j", "6", "-d", out};
    const Bytes xm = build_xm(tiny_module());
    for (int k = 0; k < file_count; ++k) {
        const std::string source = dir.file(std::to_string(k) + ".xm");
        write_file(source, xm);
        args.push_back(source);
    }
    auto clear_out = [&] {
        for (const std::string& name : directory_entries(out))
            fs::remove(out + "/" + name);
    };

    // How long an uninterrupted run takes, to spread the signals over it.
    const auto started = std::chrono::steady_clock::now();
    const pid_t whole = start_program(args);
    ASSERT_GT(whole, 0);
    int whole_status = 0;
    ASSERT_EQ(::waitpid(whole, &whole_status, 0), whole);
    ASSERT_TRUE(WIFEXITED(whole_status) && WEXITSTATUS(whole_status) == 0);
    const auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(directory_entries(out).size(), static_cast<size_t>(file_count));
    clear_out();

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    double delay_bound = static_cast<double>(run_time.count());
    std::uniform_int_distribution<size_t> pick(0, std::size(signals) - 1);
    int interrupted = 0;
    int runs_leaving_files = 0;
    for (int run = 0; run < runs; ++run) {
        const int signal_number = signals[pick(random)];
        const pid_t pid = start_program(args);
        ASSERT_GT(pid, 0);
        std::uniform_int_distribution<long> delay(0, std::max(1L, static_cast<long>(delay_bound)));
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(pid, signal_number);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal_number);
            ++interrupted;
            delay_bound *= 1.05;
        } else {
            delay_bound *= 0.75;
        }
        std::vector<std::string> hidden;
        for (const std::string& name : directory_entries(out))
            if (name[0] == '.')
                hidden.push_back(name);
        if (!hidden.empty()) {
            ++runs_leaving_files;
            ADD_FAILURE() << "run " << run << ", " << strsignal(signal_number) << ": " << hidden.size()
                          << " temporary files left, the first " << hidden[0];
        }
        clear_out();
    }
    std::printf("%d runs, %d ended by a signal, %d left temporary files\n", runs, interrupted, runs_leaving_files);
    EXPECT_EQ(runs_leaving_files, 0);
    // Most signals must come while the batch runs, or the test shows nothing.
    EXPECT_GE(interrupted, runs / 2);
}


namespace {

// A line of /proc/PID/status ("Threads", "SigCgt"), its value as text; empty
// when the process has gone.
std::string process_status(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            std::istringstream value(line.substr(key.size() + 1));
            std::string word;
            value >> word;
            return word;
        }
    return {};
}

}  // namespace

// The signals that end a run are caught before the batch starts its
// workers, not when the first temporary file is made: a signal taken with
// its default action while another thread creates a file leaves that file
// behind (SIGQUIT's core dump lets the other threads run on for a moment
// before it stops them). The workers are held at their first step, opening
// sources that are named pipes nobody writes to yet, before any destination
// is opened; then the pipes get their modules and the batch ends as usual.
TEST(Batch, EndingSignalsAreCaughtBeforeTheWorkersStart)
{
    TempDir dir;
    const std::string out = dir.file("out");
    fs::create_directory(out);
    const std::vector<std::string> sources = {dir.file("a.xm"), dir.file("b.xm")};
    for (const std::string& source : sources)
        ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
    const pid_t pid = start_program({"-q", "-j", "2", "-d", out, sources[0], sources[1]});
    ASSERT_GT(pid, 0);

    // The main thread and both workers.
    int status = 0;
    bool ended = false;
    while (!ended) {
        const std::string threads = process_status(pid, "Threads");
        if (!threads.empty() && std::stoi(threads) >= 3)
            break;
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(ended) << "the batch ended while its sources were still unwritten";
    const unsigned long long caught = std::stoull(process_status(pid, "SigCgt"), nullptr, 16);
    for (int signal_number : {SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGXFSZ})
        EXPECT_NE(caught & (1ULL << (signal_number - 1)), 0U) << strsignal(signal_number);

    const Bytes xm = build_xm(tiny_module());
    for (const std::string& source : sources) {
        int fd = -1;
        while (fd < 0 && !ended) {  // no reader yet: ENXIO
            fd = ::open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                ended = ::waitpid(pid, &status, WNOHANG) == pid;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_FALSE(ended) << "the batch ended before reading " << source;
        ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);
        ASSERT_EQ(::write(fd, xm.data(), xm.size()), static_cast<ssize_t>(xm.size()));
        ::close(fd);
    }
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(directory_entries(out), (std::vector<std::string>{"a.mod", "b.mod"}));
    EXPECT_EQ(read_file(out + "/a.mod"), tiny_mod());
}
