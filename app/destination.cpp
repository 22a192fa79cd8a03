#include "app/destination.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <utility>

namespace {

// The temporary files as the signal handler sees them: a fixed table of
// slots, one per destination being written, so that the handler needs no
// memory of its own and several conversions may run at once. A slot is
//   free:    nobody uses it;
//   claimed: a thread is writing the name and creating the file, with the
//            cleanup signals blocked in that thread (a few system calls),
//            or writing a file in place, which must end either with the
//            new contents complete or with the old ones put back;
//   armed:   the file exists under the name, which stays as it is.
// The handler may run in any other thread: it closes the table to new
// claims, waits for each claimed slot to settle, removes the file of each
// armed one, and ends the process. A thread that claims a slot looks at the
// table only after its claim: either the handler has not passed the slot yet
// and sees the claim, or the table was closed before and the thread creates
// nothing (both are sequentially consistent, so there is no third order).
enum SlotState : int { slot_free = 0, slot_claimed = 1, slot_armed = 2 };

struct PendingSlot {
    std::atomic<int> state{slot_free};
    char path[PATH_MAX + 80] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// Constant-initialized, so that the table (a megabyte) stays in zero pages
// until a slot is used, instead of being written through at start-up.
constinit PendingSlot pending[max_pending_destinations] = {};
constinit std::atomic<bool> table_closed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler closes the table");

// Signals that end the run and must not leave a temporary file behind.
// SIGXFSZ comes with a file-size limit that a temporary file runs into;
// SIGPIPE with a report printed to a pipe nobody reads any more, while other
// files are still being written.
constexpr int cleanup_signals[] = {SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGXFSZ};

extern "C" void remove_pending_and_die(int signal_number)
{
    table_closed.store(true);
    for (PendingSlot& slot : pending) {
        int state = slot.state.load();
        while (state == slot_claimed)  // another thread is inside mkstemp
            state = slot.state.load();
        if (state == slot_armed)
            ::unlink(slot.path);
    }
    // SA_RESETHAND has put the default action back; the signal is blocked in
    // here, so it is taken again with that action as soon as this returns.
    ::raise(signal_number);
}

bool install_cleanup_handler()
{
    struct sigaction action {};
    action.sa_handler = remove_pending_and_die;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal_number : cleanup_signals)
        sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : cleanup_signals) {
        struct sigaction old {};
        // A signal the caller chose to ignore (nohup, trap '') stays ignored.
        if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal_number, &action, nullptr);
    }
    return true;
}

// Blocks the cleanup signals in the calling thread only: the handler then
// cannot run in the middle of a change to a slot by this thread.
sigset_t block_cleanup_signals()
{
    sigset_t blocked;
    sigset_t saved;
    sigemptyset(&blocked);
    for (int signal_number : cleanup_signals)
        sigaddset(&blocked, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &saved);
    return saved;
}

void restore_signals(const sigset_t& saved) { ::pthread_sigmask(SIG_SETMASK, &saved, nullptr); }

// Called with the cleanup signals blocked. When the handler has closed the
// table the process is ending: the thread waits for that without touching
// the file system.
PendingSlot* claim_slot()
{
    for (PendingSlot& slot : pending) {
        int expected = slot_free;
        if (!slot.state.compare_exchange_strong(expected, slot_claimed))
            continue;
        if (table_closed.load()) {
            slot.state.store(slot_free);
            for (;;)
                ::pause();
        }
        return &slot;
    }
    return nullptr;
}

std::string directory_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether a new file may be renamed over `file` in `directory`. It may not
// when the file is mounted over its entry, or when the directory is sticky
// and neither it nor the file belongs to this user.
bool may_rename_over(const struct stat& file, const std::string& directory)
{
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0 || info.st_dev != file.st_dev)
        return false;
    const uid_t user = ::geteuid();
    const bool sticky = (info.st_mode & S_ISVTX) != 0;
    return !sticky || user == 0 || info.st_uid == user || file.st_uid == user;
}

// The file mode creation mask, read once before main: reading it means
// setting it, which must not happen while other threads create files.
mode_t read_umask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
const mode_t process_umask = read_umask();

// The new file gets the owner and mode of the one it replaces, or the mode a
// newly created file gets.
bool set_owner_and_mode(int fd, const struct stat* replaced)
{
    if (replaced == nullptr)
        return ::fchmod(fd, 0666 & ~process_umask) == 0;
    // The owner is kept where this user may set it; a file of another user
    // written by an ordinary user becomes that user's, as any new file does.
    [[maybe_unused]] const bool owned = ::fchown(fd, replaced->st_uid, replaced->st_gid) == 0 ||
                                        ::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid) == 0;
    return ::fchmod(fd, replaced->st_mode & 07777) == 0;
}

void remove_temporary(Destination& destination)
{
    if (destination.temporary.empty())
        return;
    const sigset_t saved = block_cleanup_signals();
    ::unlink(destination.temporary.c_str());
    if (destination.slot >= 0)
        pending[destination.slot].state.store(slot_free);
    destination.slot = -1;
    restore_signals(saved);
    destination.temporary.clear();
}

// A new file beside the target with a name nobody can guess, created
// exclusively; -1 with errno set when it cannot be made.
int create_temporary(Destination& destination, const struct stat* replaced)
{
    const std::string pattern =
        directory_of(destination.target) + "/." + name_of(destination.target).substr(0, 64) + ".XXXXXX";
    if (pattern.size() >= sizeof pending[0].path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const sigset_t saved = block_cleanup_signals();
    PendingSlot* const slot = claim_slot();
    if (slot == nullptr) {
        restore_signals(saved);
        errno = EMFILE;
        return -1;
    }
    std::memcpy(slot->path, pattern.c_str(), pattern.size() + 1);
    const int fd = ::mkstemp(slot->path);
    const int created_error = errno;
    slot->state.store(fd >= 0 ? slot_armed : slot_free);
    restore_signals(saved);
    if (fd < 0) {
        errno = created_error;
        return -1;
    }
    destination.slot = static_cast<int>(slot - pending);
    destination.temporary = slot->path;
    if (!set_owner_and_mode(fd, replaced)) {
        const int mode_error = errno;
        ::close(fd);
        remove_temporary(destination);
        errno = mode_error;
        return -1;
    }
    return fd;
}

bool open_direct(Destination& destination, const char* path)
{
    destination.form = DestinationForm::direct;
    destination.target = path;
    destination.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return destination.fd >= 0;
}

// Where the copy of a file written in place is kept.
std::string backup_directory()
{
    const char* given = std::getenv("TMPDIR");
    return given != nullptr && given[0] == '/' ? given : "/tmp";
}

// Copies `count` bytes from offset 0 of `from` to offset 0 of `to`; false
// with errno set when a read or write fails or the source ends early.
bool copy_front(int from, int to, off_t count)
{
    std::vector<char> buffer(256 * 1024);
    for (off_t at = 0; at < count;) {
        const size_t want = static_cast<size_t>(std::min<off_t>(count - at, static_cast<off_t>(buffer.size())));
        const ssize_t got = ::pread(from, buffer.data(), want, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t done = ::pwrite(to, buffer.data() + put, static_cast<size_t>(got - put), at + put);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                if (done == 0)
                    errno = EIO;
                return false;
            }
            put += done;
        }
        at += got;
    }
    return true;
}

// An unnamed file holding what `target` holds now; -1 with errno set when it
// cannot be made whole.
int make_backup(const std::string& target, off_t& size)
{
    const int old_fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (old_fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(old_fd, &info) != 0) {
        const int error = errno;
        ::close(old_fd);
        errno = error;
        return -1;
    }
    size = info.st_size;
    const std::string directory = backup_directory();
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, gone at once (the
        // cleanup signals are blocked in this thread meanwhile).
        std::string name = directory + "/.tavrel-old.XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    if (fd >= 0 && !copy_front(old_fd, fd, size)) {
        const int error = errno;
        ::close(fd);
        fd = -1;
        errno = error;
    }
    const int error = errno;
    ::close(old_fd);
    errno = error;
    return fd;
}

// Ends the in-place form: lets the cleanup signals through again.
void end_in_place(Destination& destination)
{
    if (destination.backup_fd >= 0)
        ::close(destination.backup_fd);
    destination.backup_fd = -1;
    if (destination.slot >= 0)
        pending[destination.slot].state.store(slot_free);
    destination.slot = -1;
    restore_signals(destination.saved_signals);
}

// Writes the old file where it is (`fd` is open for writing), after keeping a
// copy of it. The new contents are written over the old ones from the start,
// so that only the part written needs to be put back after a failure.
bool write_in_place(Destination& destination, int fd)
{
    destination.saved_signals = block_cleanup_signals();
    PendingSlot* const slot = claim_slot();
    if (slot == nullptr) {
        restore_signals(destination.saved_signals);
        ::close(fd);
        errno = EMFILE;
        return false;
    }
    destination.slot = static_cast<int>(slot - pending);
    destination.backup_fd = make_backup(destination.target, destination.old_size);
    if (destination.backup_fd < 0) {
        destination.refusal = "'" + destination.target +
                              "' can only be written in place, and its old contents could not be kept in " +
                              backup_directory() + ": " + std::strerror(errno) + "\n";
        end_in_place(destination);
        ::close(fd);
        return false;
    }
    destination.form = DestinationForm::in_place;
    destination.fd = fd;
    return true;
}

// Puts back the old contents over what the new ones reached.
bool put_back_old_contents(Destination& destination)
{
    const off_t reached = ::lseek(destination.fd, 0, SEEK_CUR);
    const off_t front = reached < 0 ? destination.old_size : std::min(reached, destination.old_size);
    return copy_front(destination.backup_fd, destination.fd, front) &&
           ::ftruncate(destination.fd, destination.old_size) == 0 && ::fsync(destination.fd) == 0;
}

// `replaced` is the target's status when it exists, else nullptr.
bool open_replacement(Destination& destination, const std::string& target, const struct stat* replaced)
{
    destination.target = target;
    destination.replaces_file = replaced != nullptr;
    int old_fd = -1;
    if (replaced != nullptr) {
        // The old file must be one this user may write, as before.
        old_fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (old_fd < 0)
            return false;
        if (!may_rename_over(*replaced, directory_of(target)))
            return write_in_place(destination, old_fd);
    }
    const int fd = create_temporary(destination, replaced);
    if (fd < 0) {
        // A directory that takes no new entries: the file is written where it is.
        if (old_fd >= 0 && (errno == EACCES || errno == EPERM))
            return write_in_place(destination, old_fd);
        if (old_fd >= 0)
            ::close(old_fd);
        return false;
    }
    if (old_fd >= 0)
        ::close(old_fd);
    destination.form = DestinationForm::replace;
    destination.fd = fd;
    return true;
}

}  // namespace

void guard_cleanup_signals()
{
    [[maybe_unused]] static const bool guarded = install_cleanup_handler();
}

bool open_destination(Destination& destination, const char* path)
{
    destination = Destination{};
    const std::string given = path;
    const bool names_directory = !given.empty() && given.back() == '/';
    struct stat entry {};
    if (::lstat(path, &entry) != 0) {
        if (errno == ENOENT && !given.empty() && !names_directory)
            return open_replacement(destination, given, nullptr);
        return open_direct(destination, path);  // fails as creating it would
    }
    if (S_ISLNK(entry.st_mode)) {
        struct stat linked {};
        if (::stat(path, &linked) != 0 || !S_ISREG(linked.st_mode))
            return open_direct(destination, path);  // a link to nothing creates what it names
        char* resolved = ::realpath(path, nullptr);
        const std::string target = resolved != nullptr ? resolved : "";
        std::free(resolved);
        // A link that no path names the same way (a descriptor link in /proc
        // to a deleted file, say) is written through as before.
        struct stat named {};
        if (target.empty() || ::stat(target.c_str(), &named) != 0 || named.st_dev != linked.st_dev ||
            named.st_ino != linked.st_ino)
            return open_direct(destination, path);
        return open_replacement(destination, target, &linked);
    }
    if (S_ISREG(entry.st_mode) && !names_directory)
        return open_replacement(destination, given, &entry);
    return open_direct(destination, path);
}

bool open_standard_output(Destination& destination)
{
    destination = Destination{};
    destination.form = DestinationForm::standard_output;
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0)
        return false;
    destination.fd = STDOUT_FILENO;
    return true;
}

bool commit_destination(Destination& destination)
{
    if (destination.fd < 0)
        return false;
    if (destination.form == DestinationForm::standard_output) {
        // Left open: the process's standard output is not this program's to close.
        destination.fd = -1;
        return true;
    }
    if (destination.form == DestinationForm::in_place) {
        // The new contents may be shorter than the old ones.
        const off_t end = ::lseek(destination.fd, 0, SEEK_CUR);
        if (end < 0 || ::ftruncate(destination.fd, end) != 0 || ::fsync(destination.fd) != 0) {
            discard_destination(destination);
            return false;
        }
        const bool closed = ::close(destination.fd) == 0;
        destination.fd = -1;
        end_in_place(destination);
        return closed;
    }
    bool flushed = !destination.replaces_file || ::fsync(destination.fd) == 0;
    if (::close(destination.fd) != 0)
        flushed = false;
    destination.fd = -1;
    if (!flushed) {
        discard_destination(destination);
        return false;
    }
    if (destination.form == DestinationForm::direct)
        return true;

    const sigset_t saved = block_cleanup_signals();
    const bool renamed = ::rename(destination.temporary.c_str(), destination.target.c_str()) == 0;
    if (renamed) {
        pending[destination.slot].state.store(slot_free);
        destination.slot = -1;
        destination.temporary.clear();
    }
    restore_signals(saved);
    if (!renamed) {
        discard_destination(destination);
        return false;
    }
    // The directory is not synced: the rename is atomic in the file system's
    // journal, so after a crash the path holds the old file or the complete
    // new one, and converting a folder of small modules does not pay for a
    // second flush per file.
    return true;
}

void discard_destination(Destination& destination)
{
    if (destination.form == DestinationForm::standard_output) {
        destination.fd = -1;
        return;
    }
    if (destination.form == DestinationForm::in_place && destination.fd >= 0) {
        destination.old_contents_lost = !put_back_old_contents(destination);
        ::close(destination.fd);
        destination.fd = -1;
        end_in_place(destination);
        return;
    }
    if (destination.fd >= 0)
        ::close(destination.fd);
    destination.fd = -1;
    remove_temporary(destination);
}

Destination::~Destination() { discard_destination(*this); }

Destination::Destination(Destination&& other) noexcept { *this = std::move(other); }

Destination& Destination::operator=(Destination&& other) noexcept
{
    if (this == &other)
        return *this;
    discard_destination(*this);
    form = other.form;
    target = std::move(other.target);
    temporary = std::exchange(other.temporary, {});
    fd = std::exchange(other.fd, -1);
    replaces_file = other.replaces_file;
    slot = std::exchange(other.slot, -1);
    backup_fd = std::exchange(other.backup_fd, -1);
    old_size = other.old_size;
    saved_signals = other.saved_signals;
    refusal = std::move(other.refusal);
    old_contents_lost = other.old_contents_lost;
    return *this;
}
