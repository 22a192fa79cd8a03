#include "convert/target.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<ConversionTarget, const char*>, 2> target_names = {{
    {ConversionTarget::standard, "standard"},
    {ConversionTarget::faithful, "faithful"},
}};

}  // namespace

const char* target_name(ConversionTarget target)
{
    for (const auto& [each, name] : target_names)
        if (each == target)
            return name;
    return "standard";
}

bool target_from_name(std::string_view name, ConversionTarget& target)
{
    for (const auto& [each, each_name] : target_names) {
        if (name == each_name) {
            target = each;
            return true;
        }
    }
    return false;
}
