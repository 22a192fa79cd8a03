// One whole conversion of arbitrary bytes, read through the memory source and
// written through a sink, with the properties that must hold for any input:
// the fuzz target aborts when one breaks, the regression tests expect none to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Converts the `size` bytes at `data`, printing the report to `report_to`
// (nullptr: not printed). Gives an empty text when everything holds,
// otherwise a description of what broke.
std::string check_conversion(const uint8_t* data, size_t size, std::FILE* report_to);
