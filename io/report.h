// The conversion report: short text fragments that form lines, printed on a
// stream or collected as text, through the same formatting.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

struct Report {
    std::FILE* out = nullptr;     // printed here when set
    std::string* text = nullptr;  // else appended here when set; else dropped
};

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void report(Report& to, const char* format, ...);
// The same with the arguments as a va_list.
void report_list(Report& to, const char* format, va_list args);
// Formatted text added to `out`, through the same formatting.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void append_text(std::string& out, const char* format, ...);
void append_text_list(std::string& out, const char* format, va_list args);
