#include "app/run_conversion.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/check_files.h"
#include "app/command_line.h"
#include "app/console.h"
#include "app/destination.h"
#include "convert/conversion.h"

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the MOD file would land in the open file that is standard output:
// `-`, or a path that names that file (/dev/stdout, /proc/self/fd/1, or the
// file the shell redirected standard output to). Terminals and other devices
// do not count: the report and the module do not mix in them, and a
// destination of /dev/null with standard output on /dev/null keeps its report
// where it was sent.
bool writes_standard_output(const char* path)
{
    if (std::strcmp(path, "-") == 0)
        return true;
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0)
        return false;
    if (!S_ISREG(out.st_mode) && !S_ISFIFO(out.st_mode) && !S_ISSOCK(out.st_mode))
        return false;
    struct stat named {};
    return ::stat(path, &named) == 0 && same_file(out, named);
}

bool open_source(ByteSource& source, const char* path)
{
    if (std::strcmp(path, "-") == 0)
        return open_source_fd(source, ::dup(STDIN_FILENO));
    return open_source_file(source, path);
}

// One conversion as the one-file form runs it, with its messages on
// `console`; gives the exit status of that form (0, 1 or -1).
// `to_standard_output`: the MOD is written to standard output itself.
int convert_file(const char* source_path, const char* destination_path, bool to_standard_output,
                 const CommandLine& line, Console& console)
{
    console.report_on_err = to_standard_output;
    const Stream report_to = report_stream(console);
    ByteSource source;
    if (!open_source(source, source_path)) {
        console_put(console, Stream::err, "File not found\n");
        console_failed(console, "File not found");
        return 1;
    }
    ConversionOptions options;
    options.target = line.target;
    options.sample_memory_kib = line.sample_memory_kib;
    options.list_losses = line.verbose && !line.quiet;  // every loss with its place, for -v
    ModuleModel model;
    reset_module_model(model);
    std::string report_text;
    Report log = console_report(console, report_text);
    faithful::SongAnalysis song;
    const ReadOutcome outcome = read_xm_module(source, model, options, log, song);
    close_source(source);
    console_put(console, report_to, report_text);
    switch (outcome) {
    case ReadOutcome::not_xm:
        console_put(console, Stream::err, "Not an XM\n");
        console_failed(console, "Not an XM");
        return 1;
    case ReadOutcome::too_many_samples:
        // The reader's message ends the report.
        console_failed(console, report_text.substr(std::min(report_text.rfind("Error: "), report_text.size())));
        return -1;
    case ReadOutcome::read:
        break;
    }
    const ModPlan plan = plan_mod_conversion(model, song, options);

    Destination destination;
    const bool opened = to_standard_output ? open_standard_output(destination)
                                           : open_destination(destination, destination_path);
    if (!opened) {
        if (!destination.refusal.empty()) {
            console_put(console, Stream::err, "tavrel: " + destination.refusal);
            console_failed(console, destination.refusal);
        }
        console_printf(console, report_to, "File error creating: %s\n", destination_path);
        console_failed(console, std::string("File error creating: ") + destination_path);
        return -1;
    }
    console_printf(console, report_to, "Writing %s...\n", destination_path);
    ByteSink sink;
    open_sink_fd(sink, destination.fd);
    write_mod_module(sink, model, plan);
    if (!sink_finish(sink) || !commit_destination(destination)) {
        discard_destination(destination);
        console_printf(console, report_to, "File error writing: %s\n", destination_path);
        console_failed(console, std::string("File error writing: ") + destination_path);
        if (destination.old_contents_lost)
            console_printf(console, Stream::err, "tavrel: the old contents of '%s' could not be put back\n",
                           destination_path);
        return -1;
    }
    if (!line.quiet)
        console_put(console, Stream::err, format_loss_summary(plan.losses, line.target, line.verbose));
    return 0;
}

// Where a source's MOD goes in the destination directory.
std::string destination_in(const std::string& directory, const std::string& source)
{
    const std::string name = mod_file_name(source);
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

struct FileJob {
    std::string source;
    std::string destination;
    int taken_by = -1;  // the earlier job that makes the same destination, or -1
    int status = 0;
    Console console;
};

unsigned online_processors()
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

void run_job(FileJob& job, const CommandLine& line)
{
    job.console.collect = true;
    if (job.taken_by >= 0) {
        const std::string refusal = "will not overwrite just-created '" + job.destination + "' with '" + job.source + "'";
        console_put(job.console, Stream::err, "tavrel: " + refusal + "\n");
        console_failed(job.console, refusal);
        job.status = 1;
        return;
    }
    job.status = convert_file(job.source.c_str(), job.destination.c_str(), false, line, job.console);
}

// Prints one file's block: a line naming the source, then everything the
// conversion printed, in its order. When standard error is another file than
// standard output, the naming line also comes before the file's first line
// there, so that each stream can be read alone.
void print_job(const FileJob& job, bool first, bool separate_streams)
{
    const std::string heading = "==> " + job.source + " <==\n";
    std::fputs(first ? heading.c_str() : ("\n" + heading).c_str(), stdout);
    bool named_on_err = !separate_streams;
    for (const ConsoleText& piece : job.console.kept) {
        if (piece.stream == Stream::err && !named_on_err) {
            std::fflush(stdout);
            std::fputs(heading.c_str(), stderr);
            named_on_err = true;
        }
        print_kept({piece});
    }
    std::fflush(stdout);
}

bool standard_streams_differ()
{
    struct stat out {};
    struct stat err {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0)
        return true;
    return !same_file(out, err);
}

int convert_all(const CommandLine& line)
{
    struct stat info {};
    if (::stat(line.directory.c_str(), &info) != 0) {
        std::fprintf(stderr, "tavrel: %s: %s\n", line.directory.c_str(), std::strerror(errno));
        return 1;
    }
    if (!S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "tavrel: %s: Not a directory\n", line.directory.c_str());
        return 1;
    }
    std::vector<FileJob> jobs(line.paths.size());
    std::map<std::string, int> first_job_of;
    for (size_t k = 0; k < jobs.size(); ++k) {
        jobs[k].source = line.paths[k];
        jobs[k].destination = destination_in(line.directory, line.paths[k]);
        const auto [at, added] = first_job_of.emplace(jobs[k].destination, static_cast<int>(k));
        if (!added)
            jobs[k].taken_by = at->second;
    }

    const unsigned wanted = line.jobs != 0 ? line.jobs : online_processors();
    const size_t thread_count = std::min<size_t>({wanted, jobs.size(), max_pending_destinations});
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<char> done(jobs.size(), 0);
    auto work = [&] {
        for (size_t k = next++; k < jobs.size(); k = next++) {
            run_job(jobs[k], line);
            const std::lock_guard<std::mutex> lock(mutex);
            done[k] = 1;
            finished.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < thread_count; ++t)
        threads.emplace_back(work);

    // Each file's block is printed as soon as it and all before it are done.
    const bool separate_streams = standard_streams_differ();
    size_t converted = 0;
    for (size_t k = 0; k < jobs.size(); ++k) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [&] { return done[k] != 0; });
        }
        print_job(jobs[k], k == 0, separate_streams);
        if (jobs[k].status == 0)
            ++converted;
        jobs[k].console.kept.clear();
    }
    for (std::thread& thread : threads)
        thread.join();
    std::printf("\n%zu converted, %zu failed\n", converted, jobs.size() - converted);
    // The failures once more, on standard error, so that they reach the
    // terminal when the report goes to a file.
    std::fflush(stdout);
    for (const FileJob& job : jobs)
        if (job.status != 0)
            std::fprintf(stderr, "tavrel: %s: %s\n", job.source.c_str(), job.console.failure.c_str());
    return converted == jobs.size() ? 0 : 1;
}

}  // namespace

int run_conversion(int argc, char** argv)
{
    guard_cleanup_signals();  // before any thread, see destination.h
    const CommandLine line = parse_command_line(argc, argv);
    switch (line.action) {
    case CommandAction::help:
        std::fputs(help_text().c_str(), stdout);
        return 0;
    case CommandAction::version:
        std::fputs(version_text().c_str(), stdout);
        return 0;
    case CommandAction::usage_error:
        std::fputs(line.message.c_str(), stderr);
        std::fputs(usage_line, stderr);
        return 1;
    case CommandAction::convert_all:
        return convert_all(line);
    case CommandAction::check:
        return check_files(line);
    case CommandAction::convert:
        break;
    }
    const char* source_path = line.paths[0].c_str();
    const char* destination_path = line.paths[1].c_str();
    Console console;
    return convert_file(source_path, destination_path, writes_standard_output(destination_path), line, console);
}
