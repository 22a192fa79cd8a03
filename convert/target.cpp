/*
 * Turns conversion targets into names and back, with the lookup comparing against target_name so
 * that both directions share one spelling.
 */
#include "convert/target.h"

const char* target_name(ConversionTarget target)
{
    switch (target) {
    case ConversionTarget::standard:
        return "standard";
    case ConversionTarget::faithful:
        return "faithful";
    case ConversionTarget::amiga:
        return "amiga";
    }
    return "standard";
}

bool target_from_name(std::string_view name, ConversionTarget& target)
{
    for (const ConversionTarget each : conversion_targets) {
        if (name == target_name(each)) {
            target = each;
            return true;
        }
    }
    // `target` keeps its earlier value here.
    return false;
}
