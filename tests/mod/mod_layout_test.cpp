// A MOD reader knows a file's layout only from its header: the highest order
// entry plus one patterns, then the sample lengths of the 31 records. Every
// module the converter writes must be exactly that long.
#include <gtest/gtest.h>

#include "testkit/interop_modules.h"
#include "tests/test_support.h"

namespace {

class ModLayoutOfInteropModules : public testing::TestWithParam<InteropModule> {};

TEST_P(ModLayoutOfInteropModules, FileSizeIsWhatTheHeaderImplies)
{
    const XmModule& module = GetParam().module;
    const MemoryConversion conversion = convert_in_memory(build_xm(module));
    ASSERT_EQ(conversion.outcome, ReadOutcome::read);
    const ModLayout layout = read_mod_layout(conversion.mod, module.channels);
    ASSERT_TRUE(layout.tagged);
    EXPECT_EQ(layout.channels, std::min<unsigned>(module.channels, 32));  // a MOD holds the first 32
    EXPECT_EQ(conversion.mod.size(), layout.expected_size);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModLayoutOfInteropModules, testing::ValuesIn(interop_modules()),
                         [](const testing::TestParamInfo<InteropModule>& info) { return info.param.name; });

}  // namespace
