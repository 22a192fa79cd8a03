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

#include "app/destination.h"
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
    // The values run from 0 to 250, and those above 127 wrap to negative ones: k = 19 gives 133,
    // kept as -123. As 7 and 251 have no common factor, the pattern repeats only every 251 frames,
    // so a block lost or written twice shows up when the files are compared.
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = static_cast<int8_t>((k * 7) % 251);
    sample.data = delta_encode_8(frames);
    // The two empty fields leave the header size and the sample count to the builder's defaults,
    // 263 and 1.
    module.instruments.push_back({"lead", {}, {}, sample});
    return build_xm(module);
}

// About half as long as the new module and of one repeated byte, so a file that is partly
// overwritten equals neither the old contents nor the new.
Bytes old_contents() { return Bytes(10000, 0xA5); }

// The shell counts the limit in blocks of 512 bytes, 8 * 512 = 4096. The empty trap makes the
// shell ignore SIGXFSZ, and an ignored signal stays ignored across exec, so in the program the
// write fails with an error instead of ending it.
const std::string file_size_limit = "ulimit -f 8; trap '' XFSZ;";  // 4096 bytes

// The mask drops the file type and keeps the permission, set-ID and sticky bits. stat follows
// symbolic links, so for a link these are the bits of the file it names. If stat fails, the
// failure is recorded and the zeroed structure gives 0.
unsigned mode_bits(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A destination that opens but cannot be written gives the "Writing" line and then the write
// error; one that cannot be opened gives the create error alone, without a "Writing" line.
std::string writing(const std::string& path) { return "Writing " + path + "...\n"; }
std::string write_error(const std::string& path) { return "File error writing: " + path + "\n"; }
std::string create_error(const std::string& path) { return "File error creating: " + path + "\n"; }

// The order of the members matters, as they are initialised in the order they are declared:
// `expected` is converted from `xm`, and `source` needs the path of `dir`. `expected` comes from a
// conversion in memory, so the tests compare the program's report and file with a result that
// never went through a destination.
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
    // /dev/full opens like any device and fails each write with ENOSPC, so the error comes after
    // the "Writing" line.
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
        // Without the trap SIGXFSZ keeps its default action when the program starts, so the same
        // limit gives a signal instead of a failed write.
        ProgramRun run = run_program(tavrel_path(), {s.source, destination}, c.killed ? "ulimit -f 8;" : file_size_limit);
        if (c.killed) {
            // The shell reports a command ended by a signal as 128 plus the signal's number. The
            // output is not compared in this case.
            EXPECT_EQ(run.status, 128 + SIGXFSZ);
        } else {
            EXPECT_EQ(run.status, 255);
            EXPECT_EQ(run.out, s.expected.report + writing(destination) + write_error(destination));
        }
        // The listing has to match exactly, so a temporary file left beside the destination fails
        // the test, after the kill as well.
        if (c.old_exists) {
            EXPECT_EQ(read_file(destination), old_contents());
            EXPECT_EQ(directory_entries(s.dir.path), (std::vector<std::string>{"song.mod", "song.xm"}));
        } else {
            EXPECT_EQ(directory_entries(s.dir.path), std::vector<std::string>{"song.xm"});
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
    EXPECT_EQ(directory_entries(s.dir.path), (std::vector<std::string>{"song.mod", "song.xm"}));
}

TEST(Destination, SourceAsDestinationIsReplacedOnSuccessAndSurvivesAFailure)
{
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "write fails" : "write succeeds");
        Scene s;
        // One path is both source and destination, so the module must be read before anything
        // replaces it. When the write fails, the file must still be the XM.
        ProgramRun run = run_program(tavrel_path(), {s.source, s.source}, fail ? file_size_limit : "");
        EXPECT_EQ(run.status, fail ? 255 : 0);
        EXPECT_EQ(run.out, s.expected.report + writing(s.source) + (fail ? write_error(s.source) : ""));
        EXPECT_EQ(read_file(s.source), fail ? s.xm : s.expected.mod);
        EXPECT_EQ(directory_entries(s.dir.path), std::vector<std::string>{"song.xm"});
    }
}

TEST(Destination, SymbolicLinkStaysAndTheFileItNamesIsReplaced)
{
    Scene s;
    fs::create_directory(s.dir.file("store"));
    const std::string real = s.dir.file("store/real.mod");
    write_file(real, old_contents());
    // A mode that a new file would not get under the common umask of 022, which gives 0644;
    // finding it afterwards shows that the replacement took over the old file's mode.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const std::string link = s.dir.file("song.mod");
    // The link's target is relative, and it counts from the directory of the link, not from the
    // directory the program runs in.
    fs::create_symlink("store/real.mod", link);

    ProgramRun run = run_program(tavrel_path(), {s.source, link});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, s.expected.report + writing(link));
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "store/real.mod");
    EXPECT_EQ(read_file(real), s.expected.mod);
    EXPECT_EQ(mode_bits(real), 0640u);
    // The directory of the real file is the one to look at for a leftover temporary file, as the
    // replacement happens there.
    EXPECT_EQ(directory_entries(s.dir.file("store")), std::vector<std::string>{"real.mod"});
}

TEST(Destination, DanglingSymbolicLinkCreatesTheFileItNames)
{
    Scene s;
    const std::string link = s.dir.file("song.mod");
    // made.mod does not exist yet; the program has to create it through the link and leave the
    // link itself in place.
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
    // An old file's mode wins over the umask: 0755 stays 0755 under 077. A new file gets 0666
    // without the bits of the umask: under 027 that is 0640.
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
        // The umask is set in the shell that starts the program, so the test process keeps its own
        // and the files it writes are not affected.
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
    // Besides a missing parent and an empty name, there is a directory with and without a slash at
    // its end, a name ending in a slash that must not become a file called "absent", and a path
    // that uses the regular file song.xm as a directory.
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
    // Looked at once after all the paths, so anything that one of them left behind shows here.
    EXPECT_EQ(directory_entries(s.dir.path), (std::vector<std::string>{"folder", "song.xm"}));
    EXPECT_TRUE(directory_entries(s.dir.file("folder")).empty());
}

// Root writes any file whatever its mode, so as root the program runs as the
// user nobody, from a copy in the test directory (the build tree may be out of
// that user's reach).
// The command line that runs the program with `args` as an ordinary user.
std::vector<std::string> unprivileged_command(const TempDir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> command;
    if (::geteuid() != 0) {
        command = {tavrel_path()};
    } else {
        const std::string program = dir.file("tavrel");
        // The copy is made once for each test directory; later calls with the same directory use
        // it again. copy_file takes the permission bits along, so the copy can be executed.
        if (!fs::exists(program))
            fs::copy_file(tavrel_path(), program);
        // The groups are cleared as well, since root's supplementary groups could otherwise still
        // give access. setpriv replaces itself with the program by exec, so the process ID stays
        // the same and a signal sent to it reaches the program.
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program};
    }
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

ProgramRun run_unprivileged(const TempDir& dir, const std::vector<std::string>& args,
                            const std::string& shell_prefix = "")
{
    // run_program takes the program apart from its arguments, so the first word is split off; as
    // root that word is setpriv, and the program's own path becomes one of the arguments. Limits
    // and ignored signals set by `shell_prefix` pass through setpriv to the program.
    std::vector<std::string> command = unprivileged_command(dir, args);
    const std::string program = command.front();
    command.erase(command.begin());
    return run_program(program, command, shell_prefix);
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
    // Write permission on the file decides first: without it the destination is refused even where
    // the directory would allow a replacement. With it, a directory that takes no new entries
    // leaves only writing in place.
    const Case cases[] = {
        {"new file in a read-only directory", 0555, -1, false},
        {"read-only file in a writable directory", 0777, 0444, false},
        {"read-only file in a read-only directory", 0555, 0444, false},
        {"writable file in a read-only directory is written in place", 0555, 0666, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // The other user must be able to pass through the test directory and read the source;
        // otherwise the run would fail before it reached the destination.
        ASSERT_EQ(::chmod(s.dir.path.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(s.source.c_str(), 0644), 0);
        const std::string folder = s.dir.file("out");
        fs::create_directory(folder);
        const std::string destination = folder + "/song.mod";
        if (c.file_mode >= 0) {
            write_file(destination, old_contents());
            ASSERT_EQ(::chmod(destination.c_str(), static_cast<mode_t>(c.file_mode)), 0);
        }
        // Set last, because an ordinary user could not create song.mod in the directory once it is
        // read-only.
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
        EXPECT_EQ(directory_entries(folder).size(), c.file_mode >= 0 ? 1u : 0u);
    }
}

// A writable file in a directory that takes no new entries (or another
// user's file in a sticky directory) is written where it is. Its old contents
// are kept first and put back when the write fails part-way; when they cannot
// be kept, the file is not written at all.
TEST(Destination, FileWrittenInPlaceKeepsItsOldContentsOnFailure)
{
    if (::geteuid() == 0) {
        ASSERT_TRUE(fs::exists("/usr/bin/setpriv")) << "setpriv (util-linux) runs the program as an ordinary user";
    }
    // `write_fails` and `killed` stop after part of the new module is in the file, so the old
    // contents have to be put back; `refused` stops before the first byte is written.
    enum class End { written, write_fails, killed, refused };
    struct Case {
        const char* name;
        unsigned directory_mode;
        size_t old_size;     // bytes of old contents
        const char* prefix;  // shell commands before the program
        End end;
    };
    // The file-size limit of 4096 bytes holds for the copy of the old
    // contents too: 3000 bytes can be kept, 10000 cannot.
    const Case cases[] = {
        {"written, longer old file cut to the new length", 0555, 100000, "", End::written},
        {"write fails part-way: old contents put back", 0555, 3000, "ulimit -f 8; trap '' XFSZ;", End::write_fails},
        {"killed by SIGXFSZ part-way: old contents put back", 0555, 3000, "ulimit -f 8;", End::killed},
        {"old contents cannot be kept: not written", 0555, 10000, "ulimit -f 8; trap '' XFSZ;", End::refused},
        {"no temporary directory for the copy: not written", 0555, 3000, "TMPDIR=NOWHERE; export TMPDIR;",
         End::refused},
        {"another user's file in a sticky directory, write fails", 01777, 3000, "ulimit -f 8; trap '' XFSZ;",
         End::write_fails},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.directory_mode == 01777 && ::geteuid() != 0)
            continue;  // the file of another user needs root to be made
        Scene s;
        ASSERT_EQ(::chmod(s.dir.path.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(s.source.c_str(), 0644), 0);
        const std::string folder = s.dir.file("out");
        const std::string nowhere = s.dir.file("nowhere");  // a directory nobody may write
        fs::create_directory(folder);
        fs::create_directory(nowhere);
        ASSERT_EQ(::chmod(nowhere.c_str(), 0555), 0);
        const std::string destination = folder + "/song.mod";
        const Bytes old(c.old_size, 0xA5);
        write_file(destination, old);
        ASSERT_EQ(::chmod(destination.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.directory_mode), 0);
        // The path of the directory is known only once the Scene exists, so the table holds the
        // word NOWHERE, and its 7 letters are replaced here.
        std::string prefix = c.prefix;
        if (const size_t at = prefix.find("NOWHERE"); at != std::string::npos)
            prefix.replace(at, 7, nowhere);

        ProgramRun run = run_unprivileged(s.dir, {s.source, destination}, prefix);
        switch (c.end) {
        case End::written:
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, s.expected.report + writing(destination));
            EXPECT_EQ(read_file(destination), s.expected.mod);
            break;
        case End::write_fails:
            EXPECT_EQ(run.status, 255);
            EXPECT_EQ(run.out, s.expected.report + writing(destination) + write_error(destination));
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(read_file(destination), old);
            break;
        case End::killed:
            // Putting the old contents back must not hide the signal: the status is still that of
            // a program ended by it.
            EXPECT_EQ(run.status, 128 + SIGXFSZ);
            EXPECT_EQ(read_file(destination), old);
            break;
        case End::refused:
            EXPECT_EQ(run.status, 255);
            EXPECT_EQ(run.out, s.expected.report + create_error(destination));
            // rfind with position 0 can match only at the start, so this checks how the message
            // begins and leaves the directory and the reason after it open.
            EXPECT_EQ(run.err.rfind("tavrel: '" + destination + "' can only be written in place, and its old "
                                    "contents could not be kept in ", 0),
                      0u)
                << run.err;
            EXPECT_EQ(read_file(destination), old);
            break;
        }
        EXPECT_EQ(directory_entries(folder), std::vector<std::string>{"song.mod"});
        // Opened again so that an ordinary user can remove song.mod along with the test directory.
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
}

// A signal while a file is written in place waits until the file is whole:
// it holds the old contents or the complete new ones, never a part.
TEST(Destination, SignalWhileWritingInPlaceLeavesAWholeFile)
{
    if (::geteuid() == 0) {
        ASSERT_TRUE(fs::exists("/usr/bin/setpriv")) << "setpriv (util-linux) runs the program as an ordinary user";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    const std::string source = dir.file("big.xm");
    const Bytes xm = large_output_module();
    write_file(source, xm);
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    const Bytes converted = convert_in_memory(xm).mod;
    const std::string folder = dir.file("out");
    fs::create_directory(folder);
    const std::string destination = folder + "/big.mod";
    const Bytes old(3000, 0xA5);
    int interrupted = 0;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        // Each round opens the directory, writes the old file afresh and closes the directory
        // again. The closing forces the program to write in place, as it can create no temporary
        // file there.
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        write_file(destination, old);
        ASSERT_EQ(::chmod(destination.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // The watch is on the destination itself, as there is no temporary file in this case. It
        // is added after the old contents are written, so the test's own write does not raise an
        // event.
        ASSERT_GE(::inotify_add_watch(watch, destination.c_str(), IN_MODIFY), 0);
        const pid_t pid = start_command(unprivileged_command(dir, {source, destination}));
        ASSERT_GT(pid, 0);
        pollfd modified = {watch, POLLIN, 0};
        // An event that came before this call is still queued, so poll returns 1 at once; 0 would
        // mean that 20 seconds passed without a change to the file.
        ASSERT_EQ(::poll(&modified, 1, 20000), 1) << "the file was not written";
        ::kill(pid, signal_number);
        ::close(watch);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A run that was already finishing may exit normally, which is no failure; the check after
        // the loop asks for at least one of the six runs to end by its signal.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal_number);
            ++interrupted;
        }
        const Bytes left = read_file(destination);
        EXPECT_TRUE(left == old || left == converted) << left.size() << " bytes, new " << converted.size();
    }
    EXPECT_GT(interrupted, 0) << "every run ended before its signal";
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
}

// The MOD file takes a few milliseconds to write, so a signal may come after
// it is done (the file is then wholly replaced): each signal is tried until
// it ends a run while the temporary file exists, which leaves the old file.
TEST(Destination, InterruptedRunRemovesTheTemporaryFile)
{
    TempDir dir;
    const std::string source = dir.file("big.xm");
    const std::string destination = dir.file("big.mod");
    const Bytes xm = large_output_module();
    const Bytes converted = convert_in_memory(xm).mod;
    write_file(source, xm);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        bool interrupted = false;
        for (int attempt = 0; attempt < 50 && !interrupted; ++attempt) {
            // Written again for each attempt, since a run that finished before its signal has
            // replaced the file. This comes before the watch, so the first events are the
            // program's.
            write_file(destination, old_contents());
            const int watch = ::inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, dir.path.c_str(), IN_MODIFY), 0);
            const pid_t pid = start_program({source, destination});
            ASSERT_GT(pid, 0);
            const bool writing_started = wait_for_hidden_writes(watch, pid, 1);
            ::close(watch);
            if (writing_started) {  // else the program has ended and been waited for
                // kill succeeds even if the program has just exited, because its process ID stays
                // taken until waitpid collects it.
                ASSERT_EQ(::kill(pid, signal_number), 0);
                int status = 0;
                ASSERT_EQ(::waitpid(pid, &status, 0), pid);
                const Bytes left = read_file(destination);
                EXPECT_TRUE(left == old_contents() || left == converted) << left.size() << " bytes";
                // Both conditions are needed: a signal that comes after the replacement but before
                // the exit also ends the run, yet leaves the new file, and so does not show that
                // an unfinished one is removed.
                interrupted = WIFSIGNALED(status) && left == old_contents();
                if (WIFSIGNALED(status)) {
                    EXPECT_EQ(WTERMSIG(status), signal_number);
                }
            }
            // Checked after every attempt, also those that ended before the signal.
            EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"big.mod", "big.xm"}));
        }
        EXPECT_TRUE(interrupted) << "every run finished before the signal came";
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
    // Opening a named pipe for writing waits for a reader, so the reader has to be running before
    // the program starts. It ends when the program closes the pipe, and `received` may be read
    // only after the join.
    std::thread reader([&] { received = read_file(fifo); });
    ProgramRun to_fifo = run_program(tavrel_path(), {s.source, fifo});
    reader.join();
    EXPECT_EQ(to_fifo.status, 0);
    EXPECT_EQ(to_fifo.out, s.expected.report + writing(fifo));
    EXPECT_EQ(received, s.expected.mod);
    // The pipe must still be a pipe: replacing it by a rename would leave a regular file under its
    // name.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(directory_entries(s.dir.path), (std::vector<std::string>{"pipe.mod", "song.xm"}));

    // The module goes out on standard output itself, alone: the report moves
    // to standard error.
    ProgramRun to_stdout = run_program(tavrel_path(), {s.source, "/dev/stdout"});
    EXPECT_EQ(to_stdout.status, 0);
    // Built from the range of bytes, as a module holds zero bytes that would end a C string.
    const std::string mod_text(s.expected.mod.begin(), s.expected.mod.end());
    EXPECT_EQ(to_stdout.out, mod_text);
    const std::string losses = format_loss_summary(convert_xm_to_mod(s.xm, {}).plan.losses, ConversionTarget::standard, false);
    // Standard error carries the report first, then the "Writing" line, then the summary of
    // losses.
    EXPECT_EQ(to_stdout.err, s.expected.report + writing("/dev/stdout") + losses);
}

}  // namespace

// A destination goes with what it owns: one that is never committed is
// discarded, whoever holds it when it goes; one moved and then committed
// replaces the file as ever.
TEST(DestinationOwner, DiscardedWhenItGoesUncommittedAndMovable)
{
    for (const bool commit : {false, true}) {
        TempDir dir;
        const std::string path = dir.file("song.mod");
        write_file(path, Bytes{1, 2, 3});
        {
            // The block ends the life of both objects before the file is looked at. `holder` goes
            // first and discards the file if it was not committed; the emptied `destination` goes
            // after it and must not undo a commit.
            Destination destination;
            ASSERT_TRUE(open_destination(destination, path.c_str()));
            // These bytes go to the temporary file; song.mod keeps its three old bytes until the
            // commit.
            ASSERT_EQ(::write(destination.fd, "new", 3), 3);
            Destination holder = std::move(destination);
            // The object moved from must give up the descriptor and the temporary name; otherwise
            // both destructors would act on the same file.
            EXPECT_EQ(destination.fd, -1);
            EXPECT_TRUE(destination.temporary.empty());
            if (commit) {
                ASSERT_TRUE(commit_destination(holder));
            }
        }
        EXPECT_EQ(read_file(path), commit ? (Bytes{'n', 'e', 'w'}) : (Bytes{1, 2, 3})) << commit;
        // song.mod has to be the only entry left: a commit renames the temporary file over it, and
        // a discard removes that file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1) << commit;
    }
}
