// The conversion report: short text fragments that form lines on a stream.
#pragma once

#include <cstdio>

struct Report {
    std::FILE* out = nullptr;  // nullptr: the report is not printed
};

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void report(Report& to, const char* format, ...);
