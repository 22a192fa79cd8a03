// Faithful mode, samples and pitch: notes transposed by the relative note of
// the sample they play, finetunes rounded to eighths, samples resampled by
// octaves to fit the period table, loops as the XM plays them, 16-bit frames
// rounded, and a MOD slot for each sample the song plays.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "convert/faithful/internal.h"
#include "tests/convert/faithful_fixtures.h"

// Amiga periods by XM note (note 25 is the table's first, 49 is C-4).
namespace {
constexpr uint16_t p25 = 1712, p37 = 856, p49 = 428, p50 = 404, p51 = 381, p61 = 214, p62 = 202, p73 = 107,
                   p84 = 56;
}

struct PitchCase {
    int8_t relative_note;
    int8_t finetune;
    uint8_t note;
    uint16_t period;
    uint8_t finetune_nibble;
};

void PrintTo(const PitchCase& c, std::ostream* os)
{
    *os << "relative " << int{c.relative_note} << " finetune " << int{c.finetune} << " note " << int{c.note};
}

class FaithfulPitch : public testing::TestWithParam<PitchCase> {};

TEST_P(FaithfulPitch, NoteTransposedAndFinetuneRounded)
{
    const PitchCase& c = GetParam();
    const ConversionResult result =
        convert_faithful(song_of({{c.note, 1, 0, 0, 0}}, {tuned_instrument("i", c.relative_note, c.finetune)}));
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(c.period, 1));
    EXPECT_EQ(record_of(result.mod, 1).finetune, c.finetune_nibble);
    EXPECT_EQ(record_of(result.mod, 1).length_words, 8u);  // in range: not resampled
    EXPECT_EQ(lost(result, LossKind::notes_out_of_range), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaithfulPitch,
    testing::Values(PitchCase{0, 0, 49, p49, 0}, PitchCase{12, 0, 49, p61, 0}, PitchCase{-12, 0, 49, p37, 0},
                    PitchCase{2, 0, 49, p51, 0}, PitchCase{-24, 0, 73, p49, 0}, PitchCase{0, 16, 49, p49, 1},
                    PitchCase{0, -16, 49, p49, 0xF}, PitchCase{0, 20, 49, p49, 1}, PitchCase{0, 28, 49, p49, 2},
                    PitchCase{0, 119, 49, p49, 7}, PitchCase{0, -128, 49, p49, 8}, PitchCase{0, -125, 49, p49, 8},
                    // +8 eighths is the next semitone at finetune 0.
                    PitchCase{0, 127, 49, p50, 0}, PitchCase{-1, 127, 49, p49, 0}, PitchCase{0, 0, 25, p25, 0},
                    PitchCase{0, 0, 84, p84, 0}, PitchCase{-1, 0, 26, p25, 0}));

// FastTracker 2 tunes by sixteenths of a semitone (the finetune over 8,
// rounded down), a MOD by eighths: where the sixteenths are odd, the sample
// is resampled by the sixteenth the eighths miss (6 cents, 1 frame in 277),
// and a short loop is first repeated until it keeps a whole length. A level
// stays that level; an even count of sixteenths changes nothing. A sample
// the song plays from a sample offset keeps its frames: the offset counts
// them by 256, which retuned frames cannot keep.
TEST(FaithfulPitch, ASixteenthTheEighthsMissIsResampled)
{
    struct Case {
        const char* name;
        int8_t finetune;
        size_t frames;
        bool loops;
        ModRecord record;
        bool offset = false;  // a second note plays it from 9x01
    };
    const Case cases[] = {
        {"one sixteenth up: played an eighth up, one frame in 277 more", 8, 1000, false, {502, 1, 64, 0, 1}},
        {"three sixteenths down: an eighth down, and more frames", -20, 1000, false, {502, 0xF, 64, 0, 1}},
        {"three sixteenths down: two eighths down, and fewer frames", -24, 1000, false, {498, 0xE, 64, 0, 1}},
        {"two sixteenths: an eighth, exactly", 16, 1000, false, {500, 1, 64, 0, 1}},
        // 31 frames 8 times are 248, retuned 249: odd, so written twice.
        {"a 31-frame loop", 8, 31, true, {249, 1, 64, 0, 249}},
        {"one sixteenth up, played from an offset: only an eighth up", 8, 1000, false, {500, 1, 64, 0, 1}, true},
    };
    for (const Case& c : cases) {
        const XmSample sample =
            frames_sample(std::vector<int8_t>(c.frames, 20), c.loops ? 1 : 0, 0, c.loops ? static_cast<int32_t>(c.frames) : 0);
        XmInstrument tuned = instrument("i", sample);
        tuned.sample->finetune = c.finetune;
        std::vector<XmCell> cells(64 * 4);
        cells[0] = {49, 1, 0, 0, 0};
        if (c.offset)
            cells[4 * 4] = {51, 1, 0, 0x9, 0x01};
        const ConversionResult result = convert_faithful(song_of(cells, {tuned}));
        ASSERT_EQ(result.outcome, ReadOutcome::read) << c.name;
        EXPECT_EQ(record_of(result.mod, 1), c.record) << c.name;
        const std::vector<int> frames = frames_of(result.mod, 4, 1);
        EXPECT_EQ(frames, std::vector<int>(frames.size(), 20)) << c.name;
    }
}

// The retuning made one frame at a time, as plainly as it can be said: frame
// j at j / ratio, between source frame k and the next at the nearest 512th,
// the sum of the 16 taps of that phase times the frames -7..8 around k in
// tap order, rounded half away from zero into a level. Before the sample its
// first frame repeats; after it the loop's start follows, or the last frame
// repeats.
std::vector<int> retuned_one_by_one(const std::vector<int8_t>& in, double ratio, size_t loop_start, bool loops)
{
    const std::vector<float>& kernel = faithful::sinc_table();
    const auto n = static_cast<long>(in.size());
    const auto at = [&](long i) {
        if (i < 0)
            i = 0;
        if (i >= n)
            i = loops ? static_cast<long>(loop_start) + (i - static_cast<long>(loop_start)) % (n - static_cast<long>(loop_start)) : n - 1;
        return static_cast<float>(in[static_cast<size_t>(i)]);
    };
    std::vector<int> out(static_cast<size_t>(std::lround(static_cast<double>(n) * ratio)));
    for (size_t j = 0; j < out.size(); ++j) {
        const double x = static_cast<double>(j) / ratio;
        const auto k = std::min(static_cast<long>(x), n - 1);
        const int phase = std::min(static_cast<int>((x - static_cast<double>(k)) * faithful::sinc_phases + 0.5),
                                   faithful::sinc_phases - 1);
        float sum = 0.0f;
        for (int i = 0; i < faithful::sinc_taps; ++i)
            sum += kernel[static_cast<size_t>(phase * faithful::sinc_taps + i)] * at(k - 7 + i);
        out[j] = static_cast<int>(std::clamp(std::lround(sum), -128L, 127L));
    }
    return out;
}

// The retuned frames, made four at a time, are those made one by one, to
// the bit: over loud noise (which the filter overshoots into the clamp),
// up and down, with a length that leaves a last group short, and with a
// loop whose start follows its end; long enough for the filter to read its
// source in several blocks.
TEST(FaithfulPitch, RetunedFramesAreThoseOfTheFilterOneByOne)
{
    struct Case {
        const char* name;
        int8_t finetune;
        size_t frames;
        int32_t loop_start;  // -1: no loop
        double ratio;
    };
    const Case cases[] = {
        {"a sixteenth up", 8, 999, -1, std::exp2(1.0 / 192)},
        {"a sixteenth down", -24, 999, -1, std::exp2(-1.0 / 192)},
        // 277 frames a sixteenth up come within the rest of 278: the loop
        // is not repeated, and the ratio is 278 / 277.
        {"a loop after 100 frames", 8, 377, 100, 278.0 / 277},
        {"3001 frames a sixteenth down", -24, 3001, -1, std::exp2(-1.0 / 192)},
        // 1200 frames a sixteenth up come within the rest of 1204.
        {"a loop of 1200 frames after 1100", 8, 2300, 1100, 1204.0 / 1200},
    };
    std::mt19937 random(17);
    for (const Case& c : cases) {
        std::vector<int8_t> in(c.frames);
        for (int8_t& frame : in)
            frame = static_cast<int8_t>(std::uniform_int_distribution<int>(-128, 127)(random));
        const bool loops = c.loop_start >= 0;
        const XmSample sample = frames_sample(in, loops ? 1 : 0, std::max(c.loop_start, 0),
                                              loops ? static_cast<int32_t>(c.frames) - c.loop_start : 0);
        XmInstrument tuned = instrument("i", sample);
        tuned.sample->finetune = c.finetune;
        std::vector<XmCell> cells(64 * 4);
        cells[0] = {49, 1, 0, 0, 0};
        const ConversionResult result = convert_faithful(song_of(cells, {tuned}));
        ASSERT_EQ(result.outcome, ReadOutcome::read) << c.name;
        std::vector<int> expected = retuned_one_by_one(in, c.ratio, static_cast<size_t>(std::max(c.loop_start, 0)), loops);
        expected.resize(expected.size() / 2 * 2);  // whole words
        EXPECT_EQ(frames_of(result.mod, 4, 1), expected) << c.name;
    }
}

// Every width of the filter (four lanes; eight and sixteen where the machine
// has AVX2 and AVX-512) makes the frames the filter makes one by one, to the
// bit, and with a loop (whose length sets the ratio) the frames of the four
// lanes: up and down by a sixteenth and by ratios far from 1 (whose source
// frames do not follow each other), over lengths that leave a last group
// short and that span several blocks, over noise loud enough to clamp.
TEST(FaithfulPitch, EveryWidthOfTheFilterMakesTheSameFrames)
{
    std::vector<unsigned> widths;
    for (const unsigned lanes : {4u, 8u, 16u})
        if (faithful::has_filter_lanes(lanes))
            widths.push_back(lanes);
    ASSERT_EQ(widths.front(), 4u);
    ASSERT_EQ(faithful::filter_lanes(), widths.back());
    const double ratios[] = {std::exp2(1.0 / 192), std::exp2(-1.0 / 192), 278.0 / 277, 1.5, 0.6, 1.99};
    const size_t lengths[] = {2, 3, 17, 999, 1025, 3001};
    std::mt19937 random(23);
    for (const double ratio : ratios) {
        for (const size_t length : lengths) {
            for (const int loop_start : {-1, 0, static_cast<int>(length / 3), static_cast<int>(length) - 1}) {
                std::vector<int8_t> in(length);
                for (int8_t& frame : in)
                    frame = static_cast<int8_t>(std::uniform_int_distribution<int>(-128, 127)(random));
                const std::vector<uint8_t> bytes(in.begin(), in.end());
                const bool loops = loop_start >= 0;
                const auto start = static_cast<uint32_t>(std::max(loop_start, 0));
                std::vector<uint8_t> expected;
                if (loops) {
                    expected = faithful::retuned_frames(bytes, loops, start, ratio, 4);
                } else {
                    for (const int level : retuned_one_by_one(in, ratio, 0, false))
                        expected.push_back(static_cast<uint8_t>(level));
                }
                for (const unsigned lanes : widths)
                    EXPECT_EQ(faithful::retuned_frames(bytes, loops, start, ratio, lanes), expected)
                        << lanes << " lanes, ratio " << ratio << ", " << length << " frames, loop from " << loop_start;
            }
        }
    }
    if (widths.size() == 1)
        GTEST_SKIP() << "this machine has no AVX2: only the four lanes were compared";
}

// The filter's table, its window's cosines taken by angle sums, holds the
// floats that each cosine taken alone gives: a windowed sinc of 16 taps,
// each phase scaled so that its taps sum to 1.
TEST(FaithfulPitch, FilterTableAsEachCosineAloneGivesIt)
{
    constexpr int taps = faithful::sinc_taps;
    constexpr int phases = faithful::sinc_phases;
    const double pi = std::acos(-1.0);
    const std::vector<float>& table = faithful::sinc_table();
    ASSERT_EQ(table.size(), size_t{taps} * phases);
    int differ = 0;
    for (int phase = 0; phase < phases; ++phase) {
        // Phases past the middle mirror those before it.
        const int own = phase > phases / 2 ? phases - phase : phase;
        const double fraction = static_cast<double>(own) / phases;
        std::array<double, taps> row;
        double sum = 0.0;
        for (int i = 0; i < taps; ++i) {
            const double u = (phase > phases / 2 ? taps - 1 - i : i) - (taps / 2 - 1) - fraction;
            const double sinc = u == 0.0 ? 1.0 : std::sin(pi * u) / (pi * u);
            row[i] = sinc * (0.42 + 0.5 * std::cos(pi * u / (taps / 2)) + 0.08 * std::cos(2 * pi * u / (taps / 2)));
        }
        for (int i = 0; i < taps; ++i)
            sum += row[i];
        for (int i = 0; i < taps; ++i) {
            const auto expected = static_cast<float>(static_cast<float>(row[i]) / sum);
            if (std::bit_cast<uint32_t>(table[size_t(phase * taps + i)]) != std::bit_cast<uint32_t>(expected) && differ++ < 5)
                ADD_FAILURE() << "phase " << phase << " tap " << i << ": " << table[size_t(phase * taps + i)] << ", alone "
                              << expected;
        }
    }
    EXPECT_EQ(differ, 0);
}

// The step that finds each frame's source frame and phase without a
// division finds those the division finds: over ratios from 1/2 to 2, near
// 1 (as retuning gives them) and whose positions fall on 1024ths of a frame
// (where the division decides), and past the source's end.
TEST(FaithfulPitch, RetuneStepsFindWhatTheDivisionFinds)
{
    std::vector<std::pair<double, uint64_t>> walks = {
        {std::exp2(1.0 / 192), 140000}, {std::exp2(-1.0 / 192), 140000},
        {278.0 / 277, 40000}, {276.0 / 277, 40000}, {1.0, 5000}, {0.5, 5000}, {2.0, 5000},
        {1024.0 / 1023, 40000}, {1023.0 / 1024, 40000}, {1.5, 5000}, {0.75, 5000},
        // More frames than the step holds: the division, every frame.
        {0.5, (uint64_t{1} << 20) + 16},
    };
    std::mt19937_64 random(5);
    for (int k = 0; k < 100; ++k) {
        walks.push_back({std::uniform_real_distribution<double>(0.5, 2.0)(random), 20000});
        walks.push_back({std::uniform_real_distribution<double>(0.99, 1.01)(random), 20000});
    }
    for (const auto& [ratio, frames] : walks) {
        // The source is a little short of the frames, so that the last few
        // positions fall past its end.
        const auto source = static_cast<uint64_t>(static_cast<double>(frames) / ratio) - 3;
        const faithful::RetuneSteps steps = faithful::retune_steps(ratio, frames, source);
        for (uint64_t j = 0; j < frames; ++j) {
            const double x = static_cast<double>(j) / ratio;
            const uint64_t k = std::min(static_cast<uint64_t>(x), source - 1);
            const auto phase = static_cast<unsigned>(std::min(
                static_cast<int>((x - static_cast<double>(k)) * faithful::sinc_phases + 0.5), faithful::sinc_phases - 1));
            const faithful::FilterPosition position = faithful::position_of(steps, j);
            if (position.frame != k || position.phase != phase) {
                ADD_FAILURE() << "ratio " << ratio << " frame " << j << ": " << position.frame << "/" << position.phase
                              << ", the division " << k << "/" << phase;
                break;
            }
        }
    }
}

// Samples whose notes fall outside the table after transposition: the frames
// are halved (too high) or doubled (too low) once per octave they move.
TEST(FaithfulOctaves, HighNotesHalveTheSample)
{
    // Relative note +24 puts note 61 at 85, one above the table: one halving,
    // and the note plays as 73.
    XmSample sample = frames_sample({5, 5, -7, -7, 9, 9, 20, 20, 1, 1, -1, -1, 3, 3, 8, 8});
    sample.relative_note = 24;
    const ConversionResult result = convert_faithful(song_of({{61, 1, 0, 0, 0}}, {instrument("i", sample)}));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(p73, 1));
    EXPECT_EQ(frames_of(result.mod, 4, 1), (std::vector<int>{5, -7, 9, 20, 1, -1, 3, 8}));
    EXPECT_EQ(lost(result, LossKind::notes_out_of_range), 0u);
}

TEST(FaithfulOctaves, ThreeOctavesAboveQuartersTwiceMore)
{
    // 73 + 36 = 109 is 25 semitones above the top: three halvings, 109 - 36.
    std::vector<int8_t> frames(64);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = static_cast<int8_t>(k / 8 * 10);  // runs of 8 equal frames
    XmSample sample = frames_sample(frames);
    sample.relative_note = 36;
    const ConversionResult result = convert_faithful(song_of({{73, 1, 0, 0, 0}}, {instrument("i", sample)}));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(p73, 1));
    EXPECT_EQ(frames_of(result.mod, 4, 1), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70}));
}

// Halvings after the first go in place, a block of frames at a time: over
// a long sample every frame is still the mean of the pair it replaces.
TEST(FaithfulOctaves, ALongSampleHalvedThreeTimesKeepsEveryMean)
{
    std::mt19937 random(3);
    std::vector<int8_t> in(8192);
    for (int8_t& frame : in)
        frame = static_cast<int8_t>(std::uniform_int_distribution<int>(-128, 127)(random));
    std::vector<int> expected(in.begin(), in.end());
    for (int k = 0; k < 3; ++k) {
        for (size_t m = 0; m < expected.size() / 2; ++m)
            expected[m] = (expected[2 * m] + expected[2 * m + 1]) >> 1;
        expected.resize(expected.size() / 2);
    }
    XmSample sample = frames_sample(in);
    sample.relative_note = 36;
    const ConversionResult result = convert_faithful(song_of({{73, 1, 0, 0, 0}}, {instrument("i", sample)}));
    EXPECT_EQ(frames_of(result.mod, 4, 1), expected);
}

TEST(FaithfulOctaves, LowNotesDoubleTheSample)
{
    // Relative note -24 puts note 37 at 13, an octave below the table: one
    // doubling, and the note plays as 25.
    const std::vector<int8_t> in = {0, 20, 40, 60, -4};
    XmSample sample = frames_sample(in);
    sample.relative_note = -24;
    const ConversionResult result = convert_faithful(song_of({{37, 1, 0, 0, 0}}, {instrument("i", sample)}));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(p25, 1));
    const std::vector<int> out = frames_of(result.mod, 4, 1);
    ASSERT_EQ(out.size(), 10u);
    for (size_t k = 0; k < in.size(); ++k) {
        EXPECT_EQ(out[2 * k], in[k]) << k;
        if (k + 1 < in.size()) {
            // The frame between two of the XM's lies between them.
            EXPECT_GE(out[2 * k + 1], std::min<int>(in[k], in[k + 1])) << k;
            EXPECT_LE(out[2 * k + 1], std::max<int>(in[k], in[k + 1])) << k;
        }
    }
}

TEST(FaithfulOctaves, NotesThatStillDoNotFitMoveByOctavesAndAreCounted)
{
    // Notes 25 and 96 span more than the table: halving once fits 96 (as 84),
    // and 25 (13 after the halving) moves up an octave to 25.
    const ConversionResult result = convert_faithful(
        song_of({{25, 1, 0, 0, 0}, {96, 1, 0, 0, 0}, {49, 1, 0, 0, 0}}, {tuned_instrument("i", 0, 0, 16)}));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(p25, 1));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 1), mod_bytes(p84, 1));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 2), mod_bytes(p37, 1));
    EXPECT_EQ(record_of(result.mod, 1).length_words, 4u);
    EXPECT_EQ(lost(result, LossKind::notes_out_of_range), 1u);
}

// Loops: none, forward (the data after its end not written), ping-pong
// unrolled, and loops past the sample's end kept within it.
struct LoopCase {
    const char* name;
    uint8_t type;
    int32_t loop_start;  // stored: bytes
    int32_t loop_length;
    std::vector<int8_t> frames;
    ModRecord record;
    std::vector<int> written;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class FaithfulLoops : public testing::TestWithParam<LoopCase> {};

TEST_P(FaithfulLoops, RecordAndData)
{
    const LoopCase& c = GetParam();
    XmSample sample = frames_sample(c.frames, c.type, c.loop_start, c.loop_length);
    sample.volume = 40;
    const ConversionResult result = convert_faithful(song_of({{49, 1, 0, 0, 0}}, {instrument("loopy", sample)}));
    ModRecord want = c.record;
    want.volume = 40;
    EXPECT_EQ(record_of(result.mod, 1), want);
    EXPECT_EQ(name_of(result.mod, 1), "loopy");
    EXPECT_EQ(frames_of(result.mod, 4, 1), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaithfulLoops,
    testing::Values(
        LoopCase{"no loop, loop values stored", 0, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {5, 0, 0, 0, 1},
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        LoopCase{"forward", 1, 4, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
                 {6, 0, 0, 2, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        LoopCase{"forward to the end", 1, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 0, 0, 0, 4},
                 {1, 2, 3, 4, 5, 6, 7, 8}},
        LoopCase{"forward past the end", 1, 4, 100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {5, 0, 0, 2, 3},
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        LoopCase{"loop starting past the end", 1, 40, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {5, 0, 0, 0, 1},
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        LoopCase{"ping-pong", 2, 4, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {6, 0, 0, 2, 4},
                 {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5}},
        LoopCase{"ping-pong from the start", 2, 0, 6, {1, 2, 3, 4, 5, 6}, {6, 0, 0, 0, 6},
                 {1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 2, 1}},
        // A MOD loop counts words: an odd loop is written twice, an odd
        // start gets a frame of padding before the sample.
        LoopCase{"odd length written twice", 1, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 0, 0, 1, 3},
                 {1, 2, 3, 4, 5, 3, 4, 5}},
        LoopCase{"one-frame loop", 1, 4, 1, {1, 2, 3, 4, 5}, {3, 0, 0, 2, 1}, {1, 2, 3, 4, 5, 5}},
        LoopCase{"odd start padded", 1, 3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {4, 0, 0, 2, 2},
                 {1, 1, 2, 3, 4, 5, 6, 7}},
        LoopCase{"odd start and length", 1, 1, 3, {1, 2, 3, 4, 5, 6}, {4, 0, 0, 1, 3}, {1, 1, 2, 3, 4, 2, 3, 4}},
        LoopCase{"ping-pong from an odd start", 2, 1, 3, {1, 2, 3, 4}, {4, 0, 0, 1, 3}, {1, 1, 2, 3, 4, 4, 3, 2}},
        // A loop longer than the reversal's blocks of 8, and not a multiple.
        [] {
            LoopCase c{"long ping-pong from an odd start", 2, 3, 37, {}, {39, 0, 0, 2, 37}, {1}};
            for (int8_t k = 1; k <= 40; ++k)
                c.frames.push_back(k);
            c.written.insert(c.written.end(), c.frames.begin(), c.frames.end());
            c.written.insert(c.written.end(), c.frames.rbegin(), c.frames.rend() - 3);
            return c;
        }()));

TEST(FaithfulLoops, SixteenBitLoopInBytes)
{
    // 8 frames of 16 bits; loop from byte 4 (frame 2) for 8 bytes (4 frames).
    XmSample sample;
    sample.data = delta_encode_16({256, 512, 768, 1024, 1280, 1536, 1792, 2048});
    sample.type = 0x11;
    sample.loop_start = 4;
    sample.loop_length = 8;
    const ConversionResult result = convert_faithful(song_of({{49, 1, 0, 0, 0}}, {instrument("w", sample)}));
    EXPECT_EQ(record_of(result.mod, 1), (ModRecord{3, 0, 64, 1, 2}));
    EXPECT_EQ(frames_of(result.mod, 4, 1), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// A sample longer than a MOD holds, or whose ping-pong loop unrolled would
// be, is halved and its notes played an octave lower, where that makes it
// fit and its lowest note can move down an octave; otherwise it is cut, or
// its loop played forward, and counted.
// Halving a loop whose length is odd would change it, and so its pitch (31
// frames halved are 15): the loop is repeated first, so that the halved one
// keeps its 31 frames (written twice, as a MOD loop counts words).
TEST(FaithfulOctaves, AHalvedLoopKeepsItsLength)
{
    std::vector<int8_t> frames(31);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = static_cast<int8_t>(4 * k);
    const ConversionResult result =
        convert_faithful(song_of({{90, 1, 0, 0, 0}}, {instrument("chip", frames_sample(frames, 1, 0, 31))}));
    EXPECT_EQ(record_of(result.mod, 1), (ModRecord{31, 0, 64, 0, 31}));
    EXPECT_EQ(be16(cell_of(result.mod, 4, 0, 0, 0), 0) & 0x0FFF, 80u) << "F#-7 an octave down";
}

// The octaves a sample moves by fit the notes that sound longest, where its
// notes span more than the table: one B-7 among many C-2 moves down an
// octave and is counted, rather than halving the sample and moving all the
// others.
TEST(FaithfulOctaves, ChosenForTheNotesThatSoundLongest)
{
    std::vector<XmCell> cells(64 * 4);
    for (unsigned r = 0; r < 10; ++r)
        cells[r * 4] = {25, 1, 0, 0, 0};
    cells[10 * 4] = {96, 1, 0, 0, 0};
    cells[11 * 4] = {97, 0, 0, 0, 0};
    const ConversionResult result = convert_faithful(song_of(cells, {tuned_instrument("i", 0, 0, 40)}));
    EXPECT_EQ(record_of(result.mod, 1).length_words, 20u) << "not halved";
    EXPECT_EQ(be16(cell_of(result.mod, 4, 0, 0, 0), 0) & 0x0FFF, p25);
    EXPECT_EQ(be16(cell_of(result.mod, 4, 0, 10, 0), 0) & 0x0FFF, 56u) << "B-7 an octave down";
    EXPECT_EQ(lost(result, LossKind::notes_out_of_range), 1u);
}

// Where a halved long sample's highest notes pass the table's top, they
// play in the octave above it rather than halve the sample again; a short
// sample with the same notes is halved twice, as it loses nothing by it.
TEST(FaithfulLongSamples, HighNotesPlayInTheOctaveAboveTheTable)
{
    const auto converted = [](size_t frames) {
        XmSample sample = frames_sample(std::vector<int8_t>(frames, 3));
        sample.relative_note = 12;
        return convert_faithful(song_of({{90, 1, 0, 0, 0}, {}, {}, {}, {61, 1, 0, 0, 0}}, {instrument("i", sample)}));
    };
    const ConversionResult long_sample = converted(140000);
    EXPECT_EQ(record_of(long_sample.mod, 1).length_words, 35000u) << "halved once";
    EXPECT_EQ(be16(cell_of(long_sample.mod, 4, 0, 0, 0), 0) & 0x0FFF, 40u) << "F#-7 above the table";
    EXPECT_EQ(be16(cell_of(long_sample.mod, 4, 0, 1, 0), 0) & 0x0FFF, p61);
    EXPECT_EQ(lost(long_sample, LossKind::notes_out_of_range), 0u);
    const ConversionResult short_sample = converted(64);
    EXPECT_EQ(record_of(short_sample.mod, 1).length_words, 8u) << "halved twice";
    EXPECT_EQ(be16(cell_of(short_sample.mod, 4, 0, 0, 0), 0) & 0x0FFF, 80u);
    EXPECT_EQ(lost(short_sample, LossKind::notes_out_of_range), 0u);
}

TEST(FaithfulLongSamples, HalvedWhereTheNotesAllow)
{
    struct Case {
        const char* name;
        size_t frames;
        uint8_t type;
        uint8_t note;
        ModRecord record;
        uint16_t period;
        uint64_t cut;
        uint64_t played_forward;
    };
    const Case cases[] = {
        // Unrolled to 200000 frames, halved to 100000.
        {"long ping-pong, halved and unrolled", 100000, 2, 49, {50000, 0, 64, 0, 50000}, p37, 0, 0},
        {"long ping-pong at the table's foot", 100000, 2, 30, {50000, 0, 64, 0, 50000}, 1280, 0, 1},
        {"long sample, halved", 140000, 0, 49, {35000, 0, 64, 0, 1}, p37, 0, 0},
        {"long sample at the table's foot", 140000, 0, 30, {65535, 0, 64, 0, 1}, 1280, 1, 0},
        // Halving would still cut it: it keeps its octave, and is cut.
        {"longer than two MOD samples", 300000, 0, 49, {65535, 0, 64, 0, 1}, p49, 1, 0},
    };
    for (const Case& c : cases) {
        std::vector<int8_t> frames(c.frames, 3);
        const XmSample sample = frames_sample(frames, c.type, 0, c.type != 0 ? static_cast<int32_t>(c.frames) : 0);
        const ConversionResult result =
            convert_faithful(song_of({{c.note, 1, 0, 0, 0}}, {instrument("long", sample)}));
        EXPECT_EQ(record_of(result.mod, 1), c.record) << c.name;
        EXPECT_EQ(be16(cell_of(result.mod, 4, 0, 0, 0), 0) & 0x0FFF, c.period) << c.name;
        EXPECT_EQ(lost(result, LossKind::samples_cut), c.cut) << c.name;
        EXPECT_EQ(lost(result, LossKind::ping_pong_loops), c.played_forward) << c.name;
    }
}

TEST(FaithfulSixteenBit, FramesRoundedToEightBits)
{
    // value / 256 rounded: 448 -> 2 (its high byte is 1), -320 -> -1 (high
    // byte -2), 32767 -> 127 (not 128), 129 -> 1, -129 -> -1, 127 -> 0.
    const std::vector<int16_t> values = {448, -320, 32767, -32768, 129, -129, 127};
    const std::vector<int> rounded = {2, -1, 127, -128, 1, -1, 0};
    // Three times over, so that runs long and short are read.
    std::vector<int16_t> frames;
    std::vector<int> want;
    for (int k = 0; k < 3; ++k) {
        frames.insert(frames.end(), values.begin(), values.end());
        want.insert(want.end(), rounded.begin(), rounded.end());
    }
    frames.push_back(0);
    want.push_back(0);
    XmSample sample;
    sample.data = delta_encode_16(frames);
    sample.type = 0x10;
    const ConversionResult result = convert_faithful(song_of({{49, 1, 0, 0, 0}}, {instrument("w", sample)}));
    EXPECT_EQ(frames_of(result.mod, 4, 1), want);
}

// Instruments of several samples: each played sample gets a slot, in order of
// first play, and the cells are renumbered to it.
XmModule two_sample_song()
{
    XmInstrument split = instrument("split");
    split.sample = frames_sample({1, 1, 1, 1, 1, 1, 1, 1});  // 0: notes below 49
    XmSample high = frames_sample({2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
    high.relative_note = 12;
    split.more_samples = {high};
    for (size_t n = 48; n < 96; ++n)
        split.note_map[n] = 1;
    return song_of({{49, 1, 0, 0, 0}, {0, 0, 0, 0, 0}, {50, 1, 0, 0, 0}, {}, {37, 1, 0, 0, 0}, {}, {}, {}},
                   {split, tuned_instrument("unplayed")});
}

TEST(FaithfulSplit, EachPlayedSampleGetsASlot)
{
    const ConversionResult result = convert_faithful(two_sample_song());
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    // Row 0: sample 1 (first played) at +12; row 1: sample 0.
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(p61, 1));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 2), mod_bytes(p62, 1));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 1, 0), mod_bytes(p37, 2));
    EXPECT_EQ(record_of(result.mod, 1).length_words, 6u);
    EXPECT_EQ(record_of(result.mod, 2).length_words, 4u);
    EXPECT_EQ(name_of(result.mod, 1), "split");
    EXPECT_EQ(name_of(result.mod, 2), "split");
    EXPECT_EQ(frames_of(result.mod, 4, 1), std::vector<int>(12, 2));
    EXPECT_EQ(frames_of(result.mod, 4, 2), std::vector<int>(8, 1));
    // The instrument never played has no slot.
    EXPECT_EQ(record_of(result.mod, 3).length_words, 0u);
}

TEST(FaithfulSplit, DefaultModeRefusesSeveralSamples)
{
    const ConversionResult result = convert_xm_to_mod(build_xm(two_sample_song()), ConversionOptions{});
    EXPECT_EQ(result.outcome, ReadOutcome::too_many_samples);
    EXPECT_NE(result.report.find(" Error: more than 1 sample per instrument"), std::string::npos) << result.report;
    EXPECT_TRUE(result.mod.empty());
}

TEST(FaithfulSlots, UnplayedInstrumentsGetNoSlot)
{
    const ConversionResult result = convert_faithful(
        song_of({{49, 2, 0, 0, 0}}, {tuned_instrument("one", 0, 0, 20), tuned_instrument("two", 0, 0, 10)}));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(p49, 1));
    EXPECT_EQ(name_of(result.mod, 1), "two");
    EXPECT_EQ(record_of(result.mod, 1).length_words, 5u);
    EXPECT_EQ(record_of(result.mod, 2).length_words, 0u);
    EXPECT_EQ(result.mod.size(), 1084u + 1024 + 10);
}

TEST(FaithfulSlots, SamplesAreRankedByTheRowsTheySound)
{
    // Channel 0 holds one note of a pad for the whole pattern; channel 1
    // plays 31 instruments twice each, one row a note. The pad has the
    // fewest notes but sounds longest: it keeps its slot, and the
    // instrument that sounds as short as the others but was played last
    // (31) is dropped.
    std::vector<XmInstrument> instruments;
    for (unsigned i = 1; i <= 31; ++i)
        instruments.push_back(tuned_instrument(numbered("i", i)));
    instruments.push_back(tuned_instrument("pad"));
    std::vector<XmCell> cells(64 * 2);
    cells[0] = {49, 32, 0, 0, 0};
    for (unsigned r = 0; r < 62; ++r)
        cells[r * 2 + 1] = {49, static_cast<uint8_t>(r % 31 + 1), 0, 0, 0};
    cells[62 * 2 + 1] = {97, 0, 0, 0, 0};
    const ConversionResult result = convert_faithful(song_of(cells, instruments, 2));
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    EXPECT_EQ(lost(result, LossKind::samples_dropped), 1u);
    EXPECT_EQ(name_of(result.mod, 1), "pad");
    EXPECT_EQ(cell_of(result.mod, 2, 0, 0, 0), mod_bytes(p49, 1));
    EXPECT_EQ(cell_of(result.mod, 2, 0, 0, 1), mod_bytes(p49, 2));
    EXPECT_EQ(cell_of(result.mod, 2, 0, 30, 1), Bytes(4, 0)) << "instrument 31 is dropped";
    EXPECT_EQ(cell_of(result.mod, 2, 0, 29, 1), mod_bytes(p49, 31));
}

TEST(FaithfulSlots, PastThirtyOneTheLeastPlayedAreDropped)
{
    // 33 instruments: rows 0..32 play each once, rows 33..63 play 3..33
    // again. 1 and 2 are played least and are dropped; 3..33 take the slots
    // 1..31 in order of first play.
    std::vector<XmInstrument> instruments;
    for (unsigned i = 1; i <= 33; ++i)
        instruments.push_back(tuned_instrument(numbered("i", i), 0, 0, 2 * i));
    std::vector<XmCell> cells(64 * 1);
    for (unsigned r = 0; r < 33; ++r)
        cells[r] = {49, static_cast<uint8_t>(r + 1), 0, 0, 0};
    for (unsigned r = 33; r < 64; ++r)
        cells[r] = {49, static_cast<uint8_t>(r - 30), 0, 0, 0};
    const ConversionResult result = convert_faithful(song_of(cells, instruments, 1));
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    EXPECT_EQ(lost(result, LossKind::samples_dropped), 2u);
    EXPECT_EQ(cell_of(result.mod, 1, 0, 0, 0), Bytes(4, 0));
    EXPECT_EQ(cell_of(result.mod, 1, 0, 1, 0), Bytes(4, 0));
    EXPECT_EQ(cell_of(result.mod, 1, 0, 2, 0), mod_bytes(p49, 1));
    EXPECT_EQ(cell_of(result.mod, 1, 0, 32, 0), mod_bytes(p49, 31));
    EXPECT_EQ(cell_of(result.mod, 1, 0, 63, 0), mod_bytes(p49, 31));
    for (unsigned s = 1; s <= 31; ++s) {
        EXPECT_EQ(name_of(result.mod, s), numbered("i", s + 2)) << s;
        EXPECT_EQ(record_of(result.mod, s).length_words, s + 2) << s;
        std::vector<int> counting(2 * (s + 2));
        for (size_t k = 0; k < counting.size(); ++k)
            counting[k] = static_cast<int>(k + 1);
        EXPECT_EQ(frames_of(result.mod, 1, s), counting) << s;
    }
    // 1 and 2 had slots until 32 and 33 were read: their frames are gone.
    EXPECT_TRUE(result.model.instruments[0].samples[0].data.empty());
    EXPECT_TRUE(result.model.instruments[1].samples[0].data.empty());
    // The module as read, planned again, gets the same choice.
    const ModPlan again = plan_mod_conversion(result.model, ConversionOptions{.target = ConversionTarget::faithful});
    for (unsigned s = 0; s < 31; ++s) {
        EXPECT_EQ(again.samples[s].length_words, result.plan.samples[s].length_words) << s;
        EXPECT_EQ(again.samples[s].instrument, result.plan.samples[s].instrument) << s;
    }
}
