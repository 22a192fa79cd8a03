// The plan's given patterns: a pattern without bytes holds only empty cells,
// the same as one whose 64 rows are all zero.
#include <gtest/gtest.h>

#include "convert/mod_plan.h"

namespace {

ModPattern given(std::vector<uint8_t> bytes)
{
    ModPattern pattern;
    pattern.given = true;
    pattern.bytes = std::move(bytes);
    return pattern;
}

}  // namespace

TEST(GivenPatterns, SameCellsWhateverHoldsTheEmptyOnes)
{
    const size_t size = pattern_bytes(4);
    std::vector<uint8_t> note(size, 0);
    note[size - 1] = 0x01;  // the last cell's parameter
    std::vector<uint8_t> other = note;
    other[2] = 0x0F;
    struct Case {
        const char* name;
        std::vector<uint8_t> a;
        std::vector<uint8_t> b;
        bool same;
    };
    const Case cases[] = {
        {"no bytes, both", {}, {}, true},
        {"no bytes and empty rows", {}, std::vector<uint8_t>(size, 0), true},
        {"no bytes and a cell", {}, note, false},
        {"the same cells", note, note, true},
        {"other cells", note, other, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_cells(given(c.a), given(c.b)), c.same) << c.name;
        EXPECT_EQ(same_cells(given(c.b), given(c.a)), c.same) << c.name << ", turned round";
    }
}
