// One whole conversion of arbitrary bytes through the core's memory entry
// point, with the properties that must hold for any input: the fuzz target
// aborts when one breaks, the regression tests expect none to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/conversion.h"

// Converts the `size` bytes at `data`. Gives an empty text when everything
// holds, otherwise a description of what broke.
std::string check_conversion(const uint8_t* data, size_t size, const ConversionOptions& options);
