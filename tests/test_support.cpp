/*
 * Lets tests convert an XM image without touching disk, launch programs as child processes, and
 * work with scratch files. Two kinds of launch exist: one returns a process id at once and leaves
 * waiting to the caller, the other collects both output streams and the exit status before it
 * returns. The background kind pairs with the inotify wait, which lets a test act while the child
 * is still writing. Command strings stay owned by a local vector while raw argv pointers into them
 * are handed to posix_spawn.
 */
#include "tests/test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

MemoryConversion convert_in_memory(const Bytes& xm, const ConversionOptions& options)
{
    ConversionResult converted = convert_xm_to_mod(xm, options);
    MemoryConversion result;
    result.outcome = converted.outcome;
    result.report = std::move(converted.report);
    result.mod = std::move(converted.mod);
    result.model = std::move(converted.model);
    // The loop walks result.model because converted.model was moved from above.
    for (const InstrumentRecord& instrument : result.model.instruments) {
        SampleSlot slot;
        slot.name = instrument.name;
        // An instrument without samples still gets a slot, with its name and zeros, so that slot i
        // always belongs to instrument i.
        if (!instrument.samples.empty()) {
            const SampleRecord& sample = instrument.samples[0];
            slot.length_words = words_from_frames(static_cast<int32_t>(sample.held_frames));
            slot.loop_start_words = words_from_frames(sample.loop_start_frames);
            slot.loop_length_words = words_from_frames(sample.loop_length_frames);
            slot.volume = sample.volume;
            slot.finetune = finetune_nibble(sample.finetune);
            slot.data = sample.data;
        }
        result.sample_slots.push_back(std::move(slot));
    }
    return result;
}

std::string loss_summary_of(const Bytes& xm, const ConversionOptions& options)
{
    const ConversionResult converted = convert_xm_to_mod(xm, options);
    // When the module was not read there is no plan worth formatting, so the summary is empty.
    if (converted.outcome != ReadOutcome::read)
        return {};
    return format_loss_summary(converted.plan.losses, options.target, options.list_losses);
}

// Pattern data comes to 64 patterns x 64 rows x 32 channels x 4 bytes = 524288 bytes, and sample
// data to 31 x 131070 = 4063170 bytes. The order table names each pattern once, so all 64 are in
// use.
Bytes large_output_module()
{
    XmModule module;
    module.channels = 32;
    module.song_length = 64;
    module.patterns.push_back(make_pattern(64, {{49, 1, 0, 0, 0}}));
    for (unsigned p = 0; p < 64; ++p) {
        module.order[p] = static_cast<uint8_t>(p);
        // Pattern 0 was already added with its single note; only the empty ones follow.
        if (p > 0)
            module.patterns.push_back(XmPattern{64, {}, {}});
    }
    // 131070 frames are 65535 words, the largest count a 16-bit length field holds.
    std::vector<int8_t> frames(131070);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = static_cast<int8_t>((k * 13) % 256);
    XmSample sample;
    sample.data = delta_encode_8(frames);
    for (int k = 0; k < 31; ++k)
        module.instruments.push_back({"part " + std::to_string(k), {}, {}, sample});
    return build_xm(module);
}

std::string tavrel_path() { return TAVREL_BINARY; }

// Collects distinct dot names from the inotify events, so several events for one file count once.
// A false result means the child was reaped here and must not be waited for again; after true it
// is still the caller's to reap.
bool wait_for_hidden_writes(int watch, pid_t pid, size_t count)
{
    std::set<std::string> seen;
    // Events are read in place through a cast pointer, so the buffer needs the alignment of
    // inotify_event.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd ready = {watch, POLLIN, 0};
        // The 50 ms limit lets the loop look at the child regularly even when no event arrives.
        if (::poll(&ready, 1, 50) > 0) {
            const ssize_t got = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // len is 0 when an event carries no name, and then name must not be read.
                if (event->len > 0 && event->name[0] == '.')
                    seen.insert(event->name);
                // Events vary in size: len counts the name with its padding, so header plus len
                // leads to the next one.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (seen.size() >= count)
                return true;
        }
        int status = 0;
        // WNOHANG makes this a check, not a wait: 0 comes back while the child runs.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return false;
    }
}

pid_t start_program(const std::vector<std::string>& args, int out)
{
    std::vector<std::string> command = {tavrel_path()};
    command.insert(command.end(), args.begin(), args.end());
    return start_command(command, out);
}

// Takes the strings by value because posix_spawn wants mutable char pointers, and these must stay
// valid until it returns. The first string is used as the path as it stands, with no PATH search,
// so the vector must not be empty.
pid_t start_command(std::vector<std::string> text, int out)
{
    std::vector<char*> argv;
    for (std::string& arg : text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this a child could survive the
    // signal a test sends it.
    for (int signal_number : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE})
        sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask is inherited too; an empty one keeps signals from staying pending in the
    // child.
    posix_spawnattr_setsigmask(&attributes, &none);
    // Both signal sets have no effect unless their flags are set.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn returns an error number, and pid is unspecified on failure, hence the reset to
    // -1.
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

namespace {

// Inside single quotes the shell treats nothing as special except the closing quote. Each quote in
// the text therefore closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

// Spawns the program with both outputs on pipes, drains them to their end and only then reaps the
// child. If a pipe or the spawn fails, status stays at its initial -1.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& shell_prefix)
{
    std::vector<std::string> argv_text;
    if (shell_prefix.empty()) {
        argv_text.push_back(program);
        argv_text.insert(argv_text.end(), args.begin(), args.end());
    } else {
        std::string command = shell_prefix;
        // exec replaces the shell with the program, so the status or signal collected below is the
        // program's own, while limits set by the prefix still apply.
        command.append(" exec ").append(shell_quote(program));
        for (const std::string& arg : args)
            command.append(" ").append(shell_quote(arg));
        argv_text = {"/bin/sh", "-c", command};
    }
    std::vector<char*> argv;
    for (std::string& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    ProgramRun run;
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    pid_t pid = 0;
    // No attributes are passed, so unlike start_command the child inherits the runner's signal
    // mask and ignored signals.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the pipes would never report end of file and the
    // loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return run;
    }

    // Both pipes are polled together: reading one to its end first could deadlock once the child
    // fills the other.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // poll skips negative descriptors and sets their revents to 0, so a finished pipe can
            // keep its place in the array.
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            // revents may hold only a hang-up; read then gives any remaining bytes first and 0 at
            // the end.
            ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[k]->append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        run.status = 128 + WTERMSIG(wait_status);
    return run;
}

TempDir::TempDir()
{
    // mkdtemp overwrites the six X characters in place. If it fails, path stays empty and the
    // destructor has nothing to remove.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
        path = pattern;
}

TempDir::~TempDir()
{
    if (path.empty())
        return;
    std::error_code ignored;
    // Tests may leave read-only directories behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so links are excluded; otherwise permissions would change on
        // a target outside this tree. The change comes before the iterator steps into the
        // directory.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    // The iterator visits only what lies below path, so the top directory needs its own call.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> directory_entries(const std::string& directory)
{
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// The range is cut at the end of the data. Bytes 01 AC give "01 ac ", with a trailing space.
std::string hex(const Bytes& bytes, size_t offset, size_t count)
{
    std::string text;
    char part[4];
    for (size_t k = offset; k < offset + count && k < bytes.size(); ++k) {
        std::snprintf(part, sizeof part, "%02x ", bytes[k]);
        text += part;
    }
    return text;
}
