// What a run prints, on standard output or standard error: printed at once,
// or kept in order as text to be printed whole later (one file of many
// converted at the same time), in both cases with the same bytes.
#pragma once

#include <string>
#include <vector>

#include "io/report.h"

enum class Stream { out, err };

struct ConsoleText {
    Stream stream = Stream::out;
    std::string text;
};

struct Console {
    bool collect = false;          // keep the text in `kept` instead of printing it
    bool report_on_err = false;    // the report goes to standard error (the MOD is on standard output)
    std::vector<ConsoleText> kept;
    std::string failure;  // the message that ended a failed conversion, without its line break
};

// Remembers the message of a failure, the first one only.
void console_failed(Console& console, const std::string& message);

// Prints or keeps `text` for `stream`. Standard output is flushed before
// anything goes to standard error, so the two keep their order on a terminal.
void console_put(Console& console, Stream stream, const std::string& text);
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void console_printf(Console& console, Stream stream, const char* format, ...);

// Where the report and the messages that belong to it go.
inline Stream report_stream(const Console& console) { return console.report_on_err ? Stream::err : Stream::out; }

// The report as the core writes it: to the stream when printing, else into
// `text`, which the caller then passes to console_put.
Report console_report(const Console& console, std::string& text);

// Prints kept text in its order.
void print_kept(const std::vector<ConsoleText>& kept);
