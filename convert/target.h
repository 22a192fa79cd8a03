// The targets a conversion writes for. Adding one means a value here and in
// conversion_targets, its name in target.cpp, a folder under convert/ and a
// plan function that plan_mod_conversion calls for it.
#pragma once

#include <array>
#include <string_view>

enum class ConversionTarget {
    standard,  // carries each XM value as the MOD layout has room for it
    faithful,  // changes what it must so that the MOD plays as close to the XM as the format allows
    amiga,     // the faithful conversion under ProTracker 2.3's rules: four voices, three octaves
};
// Every target, in the order the program's help and the page list them.
inline constexpr std::array conversion_targets = {ConversionTarget::standard, ConversionTarget::faithful,
                                                  ConversionTarget::amiga};

// "standard", "faithful", "amiga": the target's name in the program's options, the
// page and the fuzz target's messages.
const char* target_name(ConversionTarget target);
// The target named `name`; false for a name no target has.
bool target_from_name(std::string_view name, ConversionTarget& target);
