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
    if (!console.kept.empty() && console.kept.back().stream == stream)
        console.kept.back().text += text;
    else
        console.kept.push_back({stream, text});
}

void console_printf(Console& console, Stream stream, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    std::string text;
    if (length > 0 && static_cast<size_t>(length) < sizeof line) {
        text.assign(line, static_cast<size_t>(length));
    } else if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    va_end(args);
    console_put(console, stream, text);
}

Report console_report(const Console& console, std::string& text)
{
    if (console.collect)
        return Report{nullptr, &text};
    return Report{report_stream(console) == Stream::err ? stderr : stdout, nullptr};
}

void print_kept(const std::vector<ConsoleText>& kept)
{
    for (const ConsoleText& piece : kept)
        print(piece.stream, piece.text);
}
