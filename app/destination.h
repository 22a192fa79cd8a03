// The destination file, written so that a failed or interrupted run never
// loses what the path held before.
//
// A regular file, or a path that does not exist yet, is replaced as a whole:
// the MOD file is written to a new temporary file beside it and renamed over
// the old one only when every byte is out. When an old file is replaced, the
// new one is flushed to disk before the rename, so that not even a crash of
// the system can leave the path without either; a new path has nothing to
// lose and skips the flush, which would cost a conversion of a folder of
// modules as much time as the conversion itself. A symbolic link to
// a regular file keeps pointing where it did: the file it names is replaced.
// A regular file that cannot be replaced (its directory takes no new entry,
// or it is another user's file in a sticky directory) is written in place:
// its old contents are first copied to an unnamed file in the temporary
// directory ($TMPDIR, else /tmp) and put back when the write fails; when no
// copy can be made, the file is not touched. While a file is written in
// place the cleanup signals wait, so that it is never left half written.
// Anything else that exists (a terminal, a pipe, a device) is opened and
// written directly, as is a link to nothing, which creates the file it names.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

enum class DestinationForm {
    replace,          // a temporary file, renamed over `target` when committed
    in_place,         // the old file itself, its old contents kept in `backup_fd`
    direct,           // the path itself, opened for writing
    standard_output,  // the process's standard output, written where it stands
};

// How many destinations may be open at once in the replace form: the signal
// handler's table of temporary files has this many places.
inline constexpr int max_pending_destinations = 256;

// A destination neither committed nor discarded is discarded when it goes,
// so that no path out of a conversion leaves a temporary file or a file half
// written in place. It can be moved, not copied: one owner of each file.
struct Destination {
    Destination() = default;
    ~Destination();
    Destination(Destination&& other) noexcept;
    Destination& operator=(Destination&& other) noexcept;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    DestinationForm form = DestinationForm::direct;
    std::string target;     // the file replaced: the path, or where its link leads
    std::string temporary;  // the temporary file while it exists, else empty
    int fd = -1;            // what the MOD file is written to
    bool replaces_file = false;  // an existing regular file is being replaced
    int slot = -1;               // the temporary file's place in the signal handler's table
    int backup_fd = -1;          // in place: the unnamed copy of the old contents
    off_t old_size = 0;          // in place: how long the old file was
    sigset_t saved_signals{};    // in place: the signal mask to restore when done
    // Why the destination could not be opened, when errno does not say it
    // all: a line for the user, without the program's name. Else empty.
    std::string refusal;
    // In place: the write failed and the old contents could not be put back.
    bool old_contents_lost = false;
};

// Catches the signals that end a run (hangup, interrupt, quit, terminate,
// broken pipe, file size limit) so that they remove the temporary files
// before the process ends. Call it before the process starts any other
// thread and before any destination is opened: a signal taken with its
// default action while another thread creates a temporary file leaves that
// file behind, since a core-dumping signal (SIGQUIT, SIGXFSZ) lets the other
// threads run on for a moment before it stops them.
void guard_cleanup_signals();

// Opens what the MOD file is written to. False when the destination cannot be
// created: a missing directory, an empty path, a directory, or a file or
// directory that may not be written; nothing has been changed then.
bool open_destination(Destination& destination, const char* path);

// The process's standard output as the destination: written from its
// current offset, never replaced, never closed. False when it is closed.
bool open_standard_output(Destination& destination);

// Flushes and closes what was written; for the replace form, then renames the
// temporary file over the target. False when any of it failed; the temporary
// file is removed then and the old file stays as it was.
bool commit_destination(Destination& destination);

// Gives up a destination that could not be written completely: closes it and
// removes the temporary file, or puts back the old contents of a file written
// in place (`old_contents_lost` when that failed). Does nothing after a
// commit.
void discard_destination(Destination& destination);
