// Shared test helpers: converting in memory, running the built program, and
// reading a MOD file back by its own header.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "testkit/mod_layout.h"
#include "testkit/xm_builder.h"

// What one of the 128 sample slots of a MOD conversion holds: instrument i's
// name and, for its first sample, the values the conversion rules give it
// before the record's 16-bit clip.
struct SampleSlot {
    int32_t length_words = 0;
    uint8_t volume = 0;
    int32_t loop_start_words = 0;
    int32_t loop_length_words = 0;
    std::string name;
    uint8_t finetune = 0;
    Bytes data;
};

// One conversion through the core's memory entry point.
struct MemoryConversion {
    ReadOutcome outcome = ReadOutcome::read;
    std::string report;
    ModuleModel model;
    std::vector<SampleSlot> sample_slots;  // one per instrument of the model
    Bytes mod;  // empty unless the module was read
};
MemoryConversion convert_in_memory(const Bytes& xm, const ConversionOptions& options = {});
// The loss summary the program prints on standard error after converting
// `xm` (empty when nothing is lost or the module is not converted).
std::string loss_summary_of(const Bytes& xm, const ConversionOptions& options = {});

// One run of the built program.
struct ProgramRun {
    int status = -1;   // exit status 0..255, or 128 + signal number
    std::string out;   // standard output
    std::string err;   // standard error
};
// Runs the program at `program` with `args` (not counting the program name).
// `shell_prefix`, when given, is put before the command in /bin/sh -c, e.g.
// "ulimit -f 10;".
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& shell_prefix = "");
// Starts the built program with `args` in the background, with the signals
// it may get (SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE) at their default
// action whatever the test runner left ignored, and none blocked. Standard
// output goes to `out` when it is set, else to /dev/null; standard error to
// /dev/null. Gives the process id, or -1.
pid_t start_program(const std::vector<std::string>& args, int out = -1);
// The same for any program: `command` is its path and its arguments.
pid_t start_command(std::vector<std::string> command, int out = -1);
// Waits until `watch`, an inotify watch on a directory, has seen writes to
// `count` different files whose names start with a dot (the program's
// temporary files); false when the process `pid` ends first.
bool wait_for_hidden_writes(int watch, pid_t pid, size_t count);
// A module whose MOD file is as large as a MOD gets: 64 patterns of 32
// channels and 31 samples of 65535 words, some 4.5 MiB.
Bytes large_output_module();
// The path of the built tavrel binary (set by the build).
std::string tavrel_path();

// A fresh directory under the system's temporary directory, removed with its
// contents by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
bool file_exists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> directory_entries(const std::string& directory);

// Hex dump of a byte range, for readable failure messages.
std::string hex(const Bytes& bytes, size_t offset, size_t count);
