// The destination file on the real program: write failures, the replacement
// of an existing file, links, permissions, interruptions and files that are
// not regular.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A module of some 20 KB of MOD output: one pattern with a few notes and one
// instrument whose sample makes up most of the file.
Bytes small_module()
{
    XmModule module;
    module.patterns.push_back(make_pattern(64, {{49, 1, 0, 0x0C, 0x40}, {}, {61, 1, 0, 0, 0}, {}}));
    XmSample sample;
    std::vector<int8_t> frames(20000);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = static_cast<int8_t>((k * 7) % 251);
    sample.data = delta_encode_8(frames);
    module.instruments.push_back({"lead", {}, {}, sample});
    return build_xm(module);
}

// A tiny module whose MOD file is 256 MiB: 64 empty patterns of 16384
// channels, stored with packed size 0.
Bytes huge_output_module()
{
    XmModule module;
    module.channels = 16384;
    module.song_length = 64;
    for (unsigned p = 0; p < 64; ++p) {
        module.order[p] = static_cast<uint8_t>(p);
        module.patterns.push_back(XmPattern{64, {}, {}});
    }
    return build_xm(module);
}

Bytes old_contents() { return Bytes(10000, 0xA5); }

const std::string file_size_limit = "ulimit -f 8; trap '' XFSZ;";  // 4096 bytes

std::vector<std::string> entries(const std::string& directory)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned mode_bits(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string writing(const std::string& path) { return "Writing " + path + "...\n"; }
std::string write_error(const std::string& path) { return "File error writing: " + path + "\n"; }
std::string create_error(const std::string& path) { return "File error creating: " + path + "\n"; }

struct Scene {
    TempDir dir;
    Bytes xm = small_module();
    MemoryConversion expected = convert_in_memory(xm);
    std::string source = dir.file("song.xm");
    Scene() { write_file(source, xm); }
};

TEST(Destination, DeviceFullIsAWriteError)
{
    Scene s;
    ProgramRun run = run_program(tavrel_path(), {s.source, "/dev/full"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, s.expected.report + writing("/dev/full") + write_error("/dev/full"));
    EXPECT_EQ(run.err, "");
}

// A file-size limit lets the first 4096 bytes through, then fails the write,
// or kills the program when it does not ignore SIGXFSZ.
TEST(Destination, FailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    struct Case {
        const char* name;
        bool old_exists;
        bool killed;
    };
    const Case cases[] = {
        {"old destination, write fails", true, false},
        {"no destination, write fails", false, false},
        {"old destination, killed by SIGXFSZ", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        const std::string destination = s.dir.file("song.mod");
        if (c.old_exists)
            write_file(destination, old_contents());
        ProgramRun run = run_program(tavrel_path(), {s.source, destination}, c.killed ? "ulimit -f 8;" : file_size_limit);
        if (c.killed) {
            EXPECT_EQ(run.status, 128 + SIGXFSZ);
        } else {
            EXPECT_EQ(run.status, 255);
            EXPECT_EQ(run.out, s.expected.report + writing(destination) + write_error(destination));
        }
        if (c.old_exists) {
            EXPECT_EQ(read_file(destination), old_contents());
            EXPECT_EQ(entries(s.dir.path), (std::vector<std::string>{"song.mod", "song.xm"}));
        } else {
            EXPECT_EQ(entries(s.dir.path), std::vector<std::string>{"song.xm"});
        }
    }
}

TEST(Destination, SuccessReplacesTheOldFileAndLeavesNothingElse)
{
    Scene s;
    const std::string destination = s.dir.file("song.mod");
    write_file(destination, old_contents());
    ProgramRun run = run_program(tavrel_path(), {s.source, destination});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, s.expected.report + writing(destination));
    EXPECT_EQ(read_file(destination), s.expected.mod);
    EXPECT_EQ(entries(s.dir.path), (std::vector<std::string>{"song.mod", "song.xm"}));
}

TEST(Destination, SourceAsDestinationIsReplacedOnSuccessAndSurvivesAFailure)
{
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "write fails" : "write succeeds");
        Scene s;
        ProgramRun run = run_program(tavrel_path(), {s.source, s.source}, fail ? file_size_limit : "");
        EXPECT_EQ(run.status, fail ? 255 : 0);
        EXPECT_EQ(run.out, s.expected.report + writing(s.source) + (fail ? write_error(s.source) : ""));
        EXPECT_EQ(read_file(s.source), fail ? s.xm : s.expected.mod);
        EXPECT_EQ(entries(s.dir.path), std::vector<std::string>{"song.xm"});
    }
}

TEST(Destination, SymbolicLinkStaysAndTheFileItNamesIsReplaced)
{
    Scene s;
    fs::create_directory(s.dir.file("store"));
    const std::string real = s.dir.file("store/real.mod");
    write_file(real, old_contents());
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const std::string link = s.dir.file("song.mod");
    fs::create_symlink("store/real.mod", link);

    ProgramRun run = run_program(tavrel_path(), {s.source, link});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, s.expected.report + writing(link));
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "store/real.mod");
    EXPECT_EQ(read_file(real), s.expected.mod);
    EXPECT_EQ(mode_bits(real), 0640u);
    EXPECT_EQ(entries(s.dir.file("store")), std::vector<std::string>{"real.mod"});
}

TEST(Destination, DanglingSymbolicLinkCreatesTheFileItNames)
{
    Scene s;
    const std::string link = s.dir.file("song.mod");
    fs::create_symlink("made.mod", link);
    ProgramRun run = run_program(tavrel_path(), {s.source, link});
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(s.dir.file("made.mod")), s.expected.mod);
}

TEST(Destination, PermissionBits)
{
    struct Case {
        const char* name;
        int old_mode;  // -1: no old file
        const char* umask;
        unsigned expected;
    };
    const Case cases[] = {
        {"old file 0600", 0600, "022", 0600},
        {"old file 0755", 0755, "077", 0755},
        {"old file 0444 replaced by root or its owner", 0444, "022", 0444},
        {"new file, umask 022", -1, "022", 0644},
        {"new file, umask 027", -1, "027", 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.old_mode == 0444 && ::geteuid() != 0)
            continue;  // only root may write a read-only file; the unprivileged case is below
        Scene s;
        const std::string destination = s.dir.file("song.mod");
        if (c.old_mode >= 0) {
            write_file(destination, old_contents());
            ASSERT_EQ(::chmod(destination.c_str(), static_cast<mode_t>(c.old_mode)), 0);
        }
        ProgramRun run = run_program(tavrel_path(), {s.source, destination}, std::string("umask ") + c.umask + ";");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(destination), s.expected.mod);
        EXPECT_EQ(mode_bits(destination), c.expected);
    }
}

TEST(Destination, PathsThatCannotBeCreated)
{
    Scene s;
    fs::create_directory(s.dir.file("folder"));
    const std::string paths[] = {
        s.dir.file("missing/song.mod"), "", s.dir.file("folder"), s.dir.file("folder/"), s.dir.file("absent/"),
        s.dir.file("song.xm/song.mod"),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ProgramRun run = run_program(tavrel_path(), {s.source, path});
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.out, s.expected.report + create_error(path));
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(entries(s.dir.path), (std::vector<std::string>{"folder", "song.xm"}));
    EXPECT_TRUE(entries(s.dir.file("folder")).empty());
}

// Root writes any file whatever its mode, so as root the program runs as the
// user nobody, from a copy in the test directory (the build tree may be out of
// that user's reach).
ProgramRun run_unprivileged(const TempDir& dir, const std::vector<std::string>& args)
{
    if (::geteuid() != 0)
        return run_program(tavrel_path(), args);
    const std::string program = dir.file("tavrel");
    if (!fs::exists(program))
        fs::copy_file(tavrel_path(), program);
    std::vector<std::string> full = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    full.insert(full.end(), args.begin(), args.end());
    return run_program("/usr/bin/setpriv", full);
}

TEST(Destination, ReadOnlyDirectoryAndReadOnlyFile)
{
    if (::geteuid() == 0) {
        ASSERT_TRUE(fs::exists("/usr/bin/setpriv")) << "setpriv (util-linux) runs the program as an ordinary user";
    }
    struct Case {
        const char* name;
        unsigned directory_mode;
        int file_mode;  // -1: no file
        bool created;
    };
    const Case cases[] = {
        {"new file in a read-only directory", 0555, -1, false},
        {"read-only file in a writable directory", 0777, 0444, false},
        {"read-only file in a read-only directory", 0555, 0444, false},
        {"writable file in a read-only directory is written in place", 0555, 0666, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        ASSERT_EQ(::chmod(s.dir.path.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(s.source.c_str(), 0644), 0);
        const std::string folder = s.dir.file("out");
        fs::create_directory(folder);
        const std::string destination = folder + "/song.mod";
        if (c.file_mode >= 0) {
            write_file(destination, old_contents());
            ASSERT_EQ(::chmod(destination.c_str(), static_cast<mode_t>(c.file_mode)), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), c.directory_mode), 0);

        ProgramRun run = run_unprivileged(s.dir, {s.source, destination});
        EXPECT_EQ(run.err, "");
        if (c.created) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, s.expected.report + writing(destination));
            EXPECT_EQ(read_file(destination), s.expected.mod);
        } else {
            EXPECT_EQ(run.status, 255);
            EXPECT_EQ(run.out, s.expected.report + create_error(destination));
            if (c.file_mode >= 0) {
                EXPECT_EQ(read_file(destination), old_contents());
            } else {
                EXPECT_FALSE(file_exists(destination));
            }
        }
        EXPECT_EQ(entries(folder).size(), c.file_mode >= 0 ? 1u : 0u);
    }
}

TEST(Destination, InterruptedRunRemovesTheTemporaryFile)
{
    TempDir dir;
    const std::string source = dir.file("big.xm");
    const std::string destination = dir.file("big.mod");
    write_file(source, huge_output_module());
    write_file(destination, old_contents());
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, dir.path.c_str(), IN_MODIFY), 0);
        const pid_t pid = start_program({source, destination});
        ASSERT_GT(pid, 0);
        const bool writing_started = wait_for_hidden_writes(watch, pid, 1);
        ::close(watch);
        ASSERT_TRUE(writing_started) << "the program ended before writing a temporary file";
        ASSERT_EQ(::kill(pid, signal_number), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run finished before the signal came";
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(read_file(destination), old_contents());
        EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"big.mod", "big.xm"}));
    }
}

TEST(Destination, DevicesAndPipesAreWrittenDirectly)
{
    Scene s;
    ProgramRun to_null = run_program(tavrel_path(), {s.source, "/dev/null"});
    EXPECT_EQ(to_null.status, 0);
    EXPECT_EQ(to_null.out, s.expected.report + writing("/dev/null"));

    const std::string fifo = s.dir.file("pipe.mod");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    Bytes received;
    std::thread reader([&] { received = read_file(fifo); });
    ProgramRun to_fifo = run_program(tavrel_path(), {s.source, fifo});
    reader.join();
    EXPECT_EQ(to_fifo.status, 0);
    EXPECT_EQ(to_fifo.out, s.expected.report + writing(fifo));
    EXPECT_EQ(received, s.expected.mod);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(entries(s.dir.path), (std::vector<std::string>{"pipe.mod", "song.xm"}));

    // The module goes out on standard output itself, alone: the report moves
    // to standard error.
    ProgramRun to_stdout = run_program(tavrel_path(), {s.source, "/dev/stdout"});
    EXPECT_EQ(to_stdout.status, 0);
    const std::string mod_text(s.expected.mod.begin(), s.expected.mod.end());
    EXPECT_EQ(to_stdout.out, mod_text);
    const std::string losses = format_loss_summary(convert_xm_to_mod(s.xm, {}).plan.losses, ConversionTarget::standard, false);
    EXPECT_EQ(to_stdout.err, s.expected.report + writing("/dev/stdout") + losses);
}

}  // namespace
