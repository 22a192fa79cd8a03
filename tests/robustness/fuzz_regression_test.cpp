// Every fuzzer seed, and every input the fuzzer has ever failed on (kept in
// tests/fuzz_regressions/), through the conversion with the fuzz target's checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "testkit/conversion_check.h"
#include "testkit/seed_modules.h"
#include "tests/test_support.h"

namespace {

// Gathers inputs as name and bytes pairs, the generated seeds first and then the files of the
// regression directory, and makes one parameterized test of each. A test puts its bytes through
// check_conversion for the listed targets and again for amiga with 16 KiB of sample memory. An
// empty string is a pass, so a failed check shows its own text.
struct CheckedInput {
    std::string name;
    Bytes bytes;
};

void PrintTo(const CheckedInput& input, std::ostream* out) { *out << input.name << " (" << input.bytes.size() << " bytes)"; }

std::vector<CheckedInput> checked_inputs()
{
    std::vector<CheckedInput> inputs;
    for (SeedModule& seed : seed_modules())
        inputs.push_back({"seed_" + seed.name, std::move(seed.bytes)});
    std::error_code ignored;
    std::vector<std::filesystem::path> found;
    // With an error code passed, a directory that cannot be opened gives an empty range instead of
    // an exception, and the seeds alone are tested.
    for (const auto& entry : std::filesystem::directory_iterator(TAVREL_FUZZ_REGRESSIONS, ignored))
        if (entry.is_regular_file())
            found.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the test order the same between runs.
    std::sort(found.begin(), found.end());
    for (const auto& path : found)
        inputs.push_back({"regression_" + path.filename().string(), read_file(path.string())});
    return inputs;
}

std::string test_name(const testing::TestParamInfo<CheckedInput>& info)
{
    // GoogleTest takes only letters, digits and underscores here, and the results must differ:
    // "a-b" and "a_b" would clash.
    std::string name = info.param.name;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

class CheckedConversion : public testing::TestWithParam<CheckedInput> {};

TEST_P(CheckedConversion, HoldsEveryCheck)
{
    const Bytes& bytes = GetParam().bytes;
    for (const ConversionTarget target : conversion_targets) {
        ConversionOptions options;
        options.target = target;
        EXPECT_EQ(check_conversion(bytes.data(), bytes.size(), options), "") << target_name(target);
    }
    // The Amiga target within a small sample memory as well.
    const ConversionOptions small_memory{.target = ConversionTarget::amiga, .sample_memory_kib = 16};
    EXPECT_EQ(check_conversion(bytes.data(), bytes.size(), small_memory), "") << "amiga, 16 KiB";
}

INSTANTIATE_TEST_SUITE_P(FuzzInputs, CheckedConversion, testing::ValuesIn(checked_inputs()), test_name);

}  // namespace
