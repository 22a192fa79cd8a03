// Faithful mode, the layout of the song: the MOD patterns (64-row chunks)
// numbered in order of first play, the MOD order, where each XM position
// lands in it, and what a pattern or order limit drops.
#include <gtest/gtest.h>

#include "convert/faithful/layout.h"

namespace {

using faithful::OrderShape;
using faithful::Visit;

struct LayoutCase {
    const char* name = "";
    std::vector<OrderShape> positions = {};
    std::vector<Visit> visits = {};
    bool tempo_copy = false;
    unsigned pattern_limit = mod::max_patterns;
    std::vector<unsigned> order = {};
    std::vector<int> mod_position = {};
    size_t patterns = 0;
    uint64_t positions_dropped = 0;
    size_t patterns_dropped = 0;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// `count` positions of one pattern of `chunks` chunks, each played whole.
LayoutCase repeated(const char* name, unsigned count, unsigned chunks)
{
    LayoutCase c{name};
    for (unsigned q = 0; q < count; ++q) {
        c.positions.push_back({0, chunks});
        c.visits.push_back({q, 0, 0, chunks * 64});
    }
    return c;
}

LayoutCase order_overflow()
{
    // 65 positions of two chunks: the order holds the first 128 chunks.
    LayoutCase c = repeated("order overflow", 65, 2);
    for (unsigned k = 0; k < 128; ++k)
        c.order.push_back(k % 2);
    for (unsigned q = 0; q < 64; ++q)
        c.mod_position.push_back(static_cast<int>(2 * q));
    c.mod_position.push_back(-1);
    c.patterns = 2;
    c.positions_dropped = 2;
    return c;
}

class FaithfulLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(FaithfulLayout, OrderAndPositions)
{
    const LayoutCase& c = GetParam();
    const faithful::SongLayout layout = faithful::lay_out_song(c.positions, c.visits, c.tempo_copy, c.pattern_limit);
    const std::vector<unsigned> order(layout.order.begin(), layout.order.begin() + layout.length);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(layout.mod_position, c.mod_position);
    EXPECT_EQ(layout.patterns, c.patterns);
    EXPECT_EQ(layout.positions_dropped, c.positions_dropped);
    EXPECT_EQ(layout.patterns_dropped, c.patterns_dropped);
    // Every MOD pattern is a chunk of its own; the ids name them.
    for (unsigned id = 0; id < layout.chunks.size(); ++id)
        EXPECT_EQ(layout.ids.at(layout.chunks[id]), id);
}

INSTANTIATE_TEST_SUITE_P(
    Songs, FaithfulLayout,
    testing::Values(
        LayoutCase{"two patterns in order", {{0, 1}, {1, 1}}, {{0, 0, 0, 64}, {1, 1, 0, 64}}, false, 64, {0, 1}, {0, 1}, 2},
        LayoutCase{"a long pattern cut in two", {{0, 2}}, {{0, 0, 0, 128}}, false, 64, {0, 1}, {0}, 2},
        LayoutCase{"a pattern played again", {{0, 1}, {1, 1}, {0, 1}},
                   {{0, 0, 0, 64}, {1, 1, 0, 64}, {2, 0, 0, 64}}, false, 64, {0, 1, 0}, {0, 1, 2}, 2},
        // The first position's copy carries the tempo; the second plays the pattern.
        LayoutCase{"tempo copy", {{0, 1}, {0, 1}}, {{0, 0, 0, 64}, {1, 0, 0, 64}}, true, 64, {0, 1}, {0, 1}, 2},
        // A jump from position 0 to 2: pattern 2 is played second, pattern 1
        // only named by the order, so numbered last.
        LayoutCase{"numbered in order of first play", {{0, 1}, {1, 1}, {2, 1}}, {{0, 0, 0, 10}, {2, 2, 0, 64}}, false,
                   64, {0, 2, 1}, {0, 1, 2}, 3},
        // A break into the second chunk of a long pattern.
        LayoutCase{"break into a later chunk", {{0, 1}, {1, 2}}, {{0, 0, 0, 5}, {1, 1, 70, 128}}, false, 64,
                   {0, 2, 1}, {0, 1}, 3},
        LayoutCase{"pattern limit", {{0, 1}, {1, 1}, {2, 1}}, {{0, 0, 0, 64}, {1, 1, 0, 64}, {2, 2, 0, 64}}, false, 2,
                   {0, 1}, {0, 1, -1}, 2, 1, 1},
        order_overflow(), LayoutCase{"no positions", {}, {}, false, 64, {}, {}, 1}));

TEST(FaithfulLayout, BreakIntoALaterChunkNumbersItFirst)
{
    // Position 1 is entered at row 70: its second chunk is played before
    // its first, and so numbered before it.
    const faithful::SongLayout layout =
        faithful::lay_out_song({{0, 1}, {1, 2}}, std::vector<Visit>{{0, 0, 0, 5}, {1, 1, 70, 128}}, false, 64);
    ASSERT_EQ(layout.chunks.size(), 3u);
    EXPECT_EQ(layout.chunks[1], (faithful::ChunkKey{1, 1, false}));
    EXPECT_EQ(layout.chunks[2], (faithful::ChunkKey{1, 0, false}));
    EXPECT_EQ(faithful::chunk_id(layout, 1, 0), 2u);
}

struct TempoCopyCase {
    std::vector<OrderShape> positions;
    bool carries_tempo;
    bool copied;
};

TEST(FaithfulLayout, TempoCopyOnlyWhenTheFirstPatternPlaysAgain)
{
    const TempoCopyCase cases[] = {
        {{{0, 1}, {1, 1}, {0, 1}}, true, true},
        {{{0, 1}, {1, 1}}, true, false},
        {{{0, 1}, {0, 1}}, false, false},
        {{{-1, 1}, {-1, 1}}, true, true},  // two missing patterns play the same empty rows
        {{}, true, false},
    };
    for (const TempoCopyCase& c : cases)
        EXPECT_EQ(faithful::tempo_needs_copy(c.positions, c.carries_tempo), c.copied) << c.positions.size();
}

TEST(FaithfulLayout, RestartNamesTheFirstChunkOfItsPosition)
{
    const faithful::SongLayout layout = faithful::lay_out_song(
        {{0, 2}, {1, 1}, {2, 1}}, std::vector<Visit>{{0, 0, 0, 128}, {1, 1, 0, 64}, {2, 2, 0, 64}}, false, 3);
    // Chunks 0,1 (pattern 0), 2 (pattern 1); pattern 2 is past the limit.
    EXPECT_EQ(faithful::restart_position(layout, 0), 0);
    EXPECT_EQ(faithful::restart_position(layout, 1), 2);
    EXPECT_EQ(faithful::restart_position(layout, 2), -1);
    EXPECT_EQ(faithful::restart_position(layout, 3), -1);
}

}  // namespace
