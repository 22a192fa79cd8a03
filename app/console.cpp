/*
 * console_printf formats its text and passes it to console_put, which prints it at once or adds it
 * to the kept pieces; print_kept later sends those through the same print function.
 */
#include "app/console.h"

#include <cstdarg>
#include <cstdio>

namespace {

void print(Stream stream, const std::string& text)
{
    if (stream == Stream::err) {
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

}  // namespace

void console_put(Console& console, Stream stream, const std::string& text)
{
    if (text.empty())
        return;
    if (!console.collect) {
        print(stream, text);
        return;
    }
    // Only neighbours on the same stream are joined, so the order between streams survives: out,
    // out, err, out is kept as three pieces.
    if (!console.kept.empty() && console.kept.back().stream == stream)
        console.kept.back().text += text;
    else
        console.kept.push_back({stream, text});
}

void console_printf(Console& console, Stream stream, const char* format, ...)
{
    // Formatted as the report is, into text.
    std::string text;
    va_list args;
    va_start(args, format);
    append_text_list(text, format, args);
    va_end(args);
    console_put(console, stream, text);
}

Report console_report(const Console& console, std::string& text)
{
    // The Report holds a pointer to `text`, so the string must outlive it.
    if (console.collect)
        return Report{nullptr, &text};
    return Report{report_stream(console) == Stream::err ? stderr : stdout, nullptr};
}

void print_kept(const std::vector<ConsoleText>& kept)
{
    for (const ConsoleText& piece : kept)
        print(piece.stream, piece.text);
}

void console_failed(Console& console, const std::string& message)
{
    if (!console.failure.empty())
        return;
    size_t end = message.size();
    while (end > 0 && message[end - 1] == '\n')
        --end;
    // Stopping at `end` covers a message of spaces alone, which leaves the failure empty, so that
    // a later message can still fill it.
    size_t start = 0;
    while (start < end && message[start] == ' ')
        ++start;
    console.failure = message.substr(start, end - start);
}
