// Faithful MODs read back by players: libxmp for the notes, instruments,
// effects, loops and order a player finds, and, where it is there,
// libopenmpt for how long the XM and the MOD play.
//
// libxmp numbers the note of MOD period p as the XM note with that period
// plus 12: period 214 (XM note 61) reads as 73.
#include <gtest/gtest.h>
#include <xmp.h>

#ifdef TAVREL_HAVE_LIBOPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

#include "tests/convert/faithful_fixtures.h"

namespace {

struct XmpModule {
    xmp_context context = xmp_create_context();
    const xmp_module* mod = nullptr;
    explicit XmpModule(const Bytes& bytes)
    {
        if (xmp_load_module_from_memory(context, bytes.data(), static_cast<long>(bytes.size())) == 0) {
            xmp_module_info info;
            xmp_get_module_info(context, &info);
            mod = info.mod;
        }
    }
    ~XmpModule()
    {
        if (mod != nullptr)
            xmp_release_module(context);
        xmp_free_context(context);
    }
    XmpModule(const XmpModule&) = delete;
    XmpModule& operator=(const XmpModule&) = delete;
    const xmp_event& event(int pattern, int row, int channel) const
    {
        return mod->xxt[mod->xxp[pattern]->index[channel]]->event[row];
    }
};

XmPattern pattern_of(uint16_t rows, unsigned channels, const std::vector<std::pair<unsigned, XmCell>>& at)
{
    std::vector<XmCell> cells(size_t{rows} * channels);
    for (const auto& [index, cell] : at)
        cells[index] = cell;
    return make_pattern(rows, cells);
}

// A song of two patterns, 100 rows and 32, with a transposed looping
// instrument, a split instrument, the volume column, memory and a speed.
XmModule player_song()
{
    XmInstrument looped = instrument("looped");
    std::vector<int8_t> frames(64);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = static_cast<int8_t>(k * 3);
    looped.sample = frames_sample(frames, 1, 16, 32);
    looped.sample->relative_note = 12;
    XmInstrument split = instrument("split");
    split.sample = frames_sample(std::vector<int8_t>(40, 10));
    split.more_samples = {frames_sample(std::vector<int8_t>(24, -10), 2, 8, 8)};
    for (size_t n = 60; n < 96; ++n)
        split.note_map[n] = 1;

    XmModule module;
    module.channels = 4;
    module.tempo = 3;
    module.bpm = 150;
    module.song_length = 2;
    module.order[1] = 1;
    module.patterns = {
        pattern_of(100, 4,
                   {{0, {49, 1, 0x30, 0, 0}},                // row 0: +12, volume 32
                    {1, {49, 2, 0, 0, 0}},                   // sample 0 of the split one
                    {4 * 1 + 0, {0, 0, 0, 0xA, 0x04}},       // row 1: A04
                    {4 * 2 + 0, {0, 0, 0, 0xA, 0x00}},       // row 2: A00, A04 again
                    {4 * 70 + 1, {73, 2, 0, 0, 0}},          // row 70: sample 1
                    {4 * 80 + 2, {0, 0, 0, 27, 0x82}}}),     // row 80: R82
        pattern_of(32, 4, {{4 * 31 + 3, {50, 0, 0, 0, 0}}}),  // channel 3 has no instrument yet
    };
    module.instruments = {looped, split};
    return module;
}

}  // namespace

TEST(FaithfulPlayer, LibxmpReadsWhatTheRulesSay)
{
    const ConversionResult result = convert_faithful(player_song());
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    XmpModule player(result.mod);
    ASSERT_NE(player.mod, nullptr);
    const xmp_module& m = *player.mod;
    ASSERT_EQ(m.chn, 4);
    // The 100-row pattern is two MOD patterns; the 32-row one ends in D00.
    ASSERT_EQ(m.len, 3);
    EXPECT_EQ((std::vector<int>{m.xxo[0], m.xxo[1], m.xxo[2]}), (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(m.pat, 3);

    // Row 0: instrument 1 at +12 (XM 61, period 214) with C20; the split
    // instrument's first sample as slot 2; the speed and BPM in free slots.
    EXPECT_EQ(player.event(0, 0, 0).note, 61 + 12);
    EXPECT_EQ(player.event(0, 0, 0).ins, 1);
    EXPECT_EQ(player.event(0, 0, 0).fxt, 0x0C);
    EXPECT_EQ(player.event(0, 0, 0).fxp, 0x20);
    EXPECT_EQ(player.event(0, 0, 1).note, 49 + 12);
    EXPECT_EQ(player.event(0, 0, 1).ins, 2);
    EXPECT_EQ(player.event(0, 0, 1).fxt, 0x0F);
    EXPECT_EQ(player.event(0, 0, 1).fxp, 3);
    EXPECT_EQ(player.event(0, 0, 2).fxt, 0x0F);
    EXPECT_EQ(player.event(0, 0, 2).fxp, 150);
    EXPECT_EQ(player.event(0, 1, 0).fxt, 0x0A);
    EXPECT_EQ(player.event(0, 1, 0).fxp, 0x04);
    EXPECT_EQ(player.event(0, 2, 0).fxt, 0x0A);
    EXPECT_EQ(player.event(0, 2, 0).fxp, 0x04);
    // XM row 70 is row 6 of MOD pattern 1: the split instrument's second sample.
    EXPECT_EQ(player.event(1, 6, 1).note, 73 + 12);
    EXPECT_EQ(player.event(1, 6, 1).ins, 3);
    // XM row 80 (row 16): R82 as E92.
    EXPECT_EQ(player.event(1, 16, 2).fxt, 0x0E);
    EXPECT_EQ(player.event(1, 16, 2).fxp, 0x92);
    // The second part ends on its row 35 with a break to the next position.
    EXPECT_EQ(player.event(1, 35, 0).fxt, 0x0D);
    EXPECT_EQ(player.event(2, 31, 0).fxt, 0x0D);
    // A note on a channel that has had no instrument plays nothing.
    EXPECT_EQ(player.event(2, 31, 3).note, 0);

    // Samples: the forward loop ends the sample; the ping-pong loop unrolled.
    ASSERT_GE(m.smp, 3);
    EXPECT_EQ(m.xxs[0].len, 48);
    EXPECT_EQ(m.xxs[0].lps, 16);
    EXPECT_EQ(m.xxs[0].lpe, 48);
    EXPECT_NE(m.xxs[0].flg & XMP_SAMPLE_LOOP, 0);
    EXPECT_EQ(m.xxs[1].len, 40);
    EXPECT_EQ(m.xxs[1].flg & XMP_SAMPLE_LOOP, 0);
    EXPECT_EQ(m.xxs[2].len, 24);
    EXPECT_EQ(m.xxs[2].lps, 8);
    EXPECT_EQ(m.xxs[2].lpe, 24);
    EXPECT_NE(m.xxs[2].flg & XMP_SAMPLE_LOOP, 0);
    EXPECT_EQ(m.xxs[2].flg & XMP_SAMPLE_LOOP_BIDIR, 0);
    EXPECT_EQ(m.xxi[0].sub[0].fin, 0);
}

// A sample halved because it is longer than a MOD holds plays its highest
// notes in the octave above the period table (periods 54 to 28), which
// ProTracker cannot play: both players read each of them as its own note.
TEST(FaithfulPlayer, TheOctaveAboveTheTableReadsAsItsNotes)
{
    XmSample sample = frames_sample(std::vector<int8_t>(140000, 3));
    sample.relative_note = 12;
    std::vector<XmCell> cells(64 * 4);
    for (unsigned k = 0; k < 12; ++k)
        cells[k * 4] = {static_cast<uint8_t>(85 + k), 1, 0, 0, 0};  // 97 to 108, halved: 85 to 96
    const ConversionResult result = convert_faithful(song_of(cells, {instrument("long", sample)}));
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    XmpModule player(result.mod);
    ASSERT_NE(player.mod, nullptr);
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(be16(cell_of(result.mod, 4, 0, static_cast<unsigned>(k), 0), 0) & 0x0FFF,
                  mod::octave_above_table[static_cast<size_t>(k)]);
        EXPECT_EQ(player.event(0, k, 0).note, 85 + k + 12) << "libxmp, row " << k;
    }
#ifdef TAVREL_HAVE_LIBOPENMPT
    openmpt_module* module = openmpt_module_create_from_memory2(result.mod.data(), result.mod.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(module, nullptr);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(openmpt_module_get_pattern_row_channel_command(module, 0, k, 0, OPENMPT_MODULE_COMMAND_NOTE), 85 + k + 12)
            << "libopenmpt, row " << k;
    openmpt_module_destroy(module);
#endif
}

#ifdef TAVREL_HAVE_LIBOPENMPT

namespace {

double duration_seconds(const Bytes& bytes)
{
    int error = 0;
    openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr,
                                                                nullptr, nullptr, &error, nullptr, nullptr);
    if (module == nullptr)
        return -1;
    const double seconds = openmpt_module_get_duration_seconds(module);
    openmpt_module_destroy(module);
    return seconds;
}

struct DurationCase {
    const char* name;
    XmModule module;
    double seconds;  // by hand: rows x speed x 2.5 / BPM
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }

DurationCase breaks_and_jumps()
{
    // Position 0: 64 rows breaking at row 9 to row 70 of position 1
    // (100 rows: 30 played); position 2: 16 rows; 56 rows at speed 5, 100 BPM.
    XmModule module;
    module.channels = 4;
    module.tempo = 5;
    module.bpm = 100;
    module.song_length = 3;
    module.order[1] = 1;
    module.order[2] = 2;
    module.patterns = {pattern_of(64, 4, {{4 * 9 + 2, {0, 0, 0, 0xD, 0x70}}}), pattern_of(100, 4, {}),
                       pattern_of(16, 4, {{0, {49, 1, 0, 0, 0}}})};
    module.instruments = {tuned_instrument("i")};
    return {"breaks and jumps", module, 56 * 5 * 2.5 / 100};
}

DurationCase first_pattern_twice()
{
    // Order 0, 1, 0 of 64-row patterns at speed 4: the first gets a copy.
    XmModule module;
    module.channels = 4;
    module.tempo = 4;
    module.song_length = 3;
    module.order[1] = 1;
    module.patterns = {pattern_of(64, 4, {}), pattern_of(32, 4, {})};
    module.instruments = {tuned_instrument("i")};
    return {"first pattern played twice", module, 160 * 4 * 2.5 / 125};
}

DurationCase break_to_a_row()
{
    // Four channels at the MOD's own speed and BPM: position 0 breaks at
    // row 4 to row 32 of position 1. 37 rows at speed 6, 125 BPM.
    XmModule module;
    module.channels = 4;
    module.song_length = 2;
    module.order[1] = 1;
    module.patterns = {pattern_of(64, 4, {{0, {49, 1, 0, 0, 0}}, {4 * 4 + 1, {0, 0, 0, 0xD, 0x32}}}),
                       pattern_of(64, 4, {{32 * 4, {49, 1, 0, 0, 0}}})};
    module.instruments = {tuned_instrument("i")};
    return {"break to a row, four channels", module, 37 * 6 * 2.5 / 125};
}

DurationCase many_patterns(uint16_t channels, const char* name)
{
    // 100 patterns of 64 rows, each played once at speed 1, 255 BPM: past
    // the 64 of "M.K." (a four-channel file is tagged "M!K!").
    XmModule module;
    module.channels = channels;
    module.tempo = 1;
    module.bpm = 255;
    module.song_length = 100;
    for (unsigned p = 0; p < 100; ++p) {
        module.order[p] = static_cast<uint8_t>(p);
        module.patterns.push_back(pattern_of(64, channels, {{0, {static_cast<uint8_t>(25 + p % 48), 1, 0, 0, 0}}}));
    }
    module.instruments = {tuned_instrument("i")};
    return {name, module, 6400 * 2.5 / 255};
}

}  // namespace

class FaithfulDuration : public testing::TestWithParam<DurationCase> {};

TEST_P(FaithfulDuration, MatchesTheXm)
{
    const DurationCase& c = GetParam();
    const Bytes xm = build_xm(c.module);
    const ConversionResult result = convert_xm_to_mod(xm, ConversionOptions{.target = ConversionTarget::faithful});
    const double xm_seconds = duration_seconds(xm);
    const double mod_seconds = duration_seconds(result.mod);
    EXPECT_NEAR(xm_seconds, c.seconds, c.seconds * 0.02);
    EXPECT_NEAR(mod_seconds, xm_seconds, xm_seconds * 0.02);
}

INSTANTIATE_TEST_SUITE_P(Songs, FaithfulDuration,
                         testing::Values(DurationCase{"split patterns, speed and BPM", player_song(),
                                                      132 * 3 * 2.5 / 150},
                                         breaks_and_jumps(), first_pattern_twice(),
                                         break_to_a_row(), many_patterns(4, "100 patterns, M!K!"),
                                         many_patterns(8, "100 patterns, 8CHN")),
                         [](const testing::TestParamInfo<DurationCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

#endif
