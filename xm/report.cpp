/*
 * Prints one printf-style fragment to the report's stream, adding no newline.
 */
#include "xm/report.h"

#include <cstdarg>

void report(Report& to, const char* format, ...)
{
    if (to.out == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(to.out, format, args);
    va_end(args);
}
