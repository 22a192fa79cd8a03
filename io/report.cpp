/*
 * All the functions end in report_list, which prints to the stream when one is set and otherwise
 * appends to the string, if any; the variadic ones only pack their arguments.
 */
#include "io/report.h"

void report(Report& to, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    report_list(to, format, args);
    va_end(args);
}

void report_list(Report& to, const char* format, va_list args)
{
    if (to.out != nullptr) {
        std::vfprintf(to.out, format, args);
        return;
    }
    if (to.text == nullptr)
        return;
    va_list again;
    // The first vsnprintf uses up args, so the second pass for long text needs its own copy.
    va_copy(again, args);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    if (length > 0 && static_cast<size_t>(length) < sizeof small) {
        to.text->append(small, static_cast<size_t>(length));
    } else if (length > 0) {
        const size_t at = to.text->size();
        // vsnprintf also writes a closing zero: 300 characters need 301 bytes, and the resize
        // after it drops the extra one.
        to.text->resize(at + static_cast<size_t>(length) + 1);
        std::vsnprintf(to.text->data() + at, static_cast<size_t>(length) + 1, format, again);
        to.text->resize(at + static_cast<size_t>(length));
    }
    va_end(again);
}

void append_text_list(std::string& out, const char* format, va_list args)
{
    Report to{nullptr, &out};
    report_list(to, format, args);
}

void append_text(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    append_text_list(out, format, args);
    va_end(args);
}
