// What a conversion could not carry: the counts the conversions make, and
// the summary text the front ends show of them.
#include <gtest/gtest.h>

#include "tests/convert/faithful_fixtures.h"

namespace {

// Sets only counts, no places, so a test that uses it can check the lines with totals but not the
// "Loss at" lines. The channel count matters only where a line prints it, as the channel tag line
// does with 40.
Losses losses_of(std::initializer_list<std::pair<LossKind, uint64_t>> counts, unsigned channels = 4)
{
    Losses losses;
    losses.channels = channels;
    for (const auto& [kind, count] : counts)
        note_losses(losses, kind, count);
    return losses;
}

}  // namespace

// An empty record gives an empty string whatever the target and the verbosity, and a single count
// of any weight, here one restart, is enough to make nothing_lost false.
TEST(LossSummary, NothingLostSaysNothing)
{
    EXPECT_EQ(format_loss_summary(Losses{}, ConversionTarget::standard, false), "");
    EXPECT_EQ(format_loss_summary(Losses{}, ConversionTarget::faithful, true), "");
    EXPECT_TRUE(nothing_lost(Losses{}));
    EXPECT_FALSE(nothing_lost(losses_of({{LossKind::restart, 1}})));
}

TEST(LossSummary, OneLinePerKindWithItsCount)
{
    const Losses losses = losses_of({{LossKind::effects, 3}, {LossKind::samples_dropped, 2}});
    // With the faithful target the text ends after the counts; the hint about --faithful appears
    // only in the expectations for the standard target.
    EXPECT_EQ(format_loss_summary(losses, ConversionTarget::faithful, false),
              "Loss: 3 effects dropped\n"
              "Loss: 2 samples dropped past the 31 MOD slots\n");
}

// The last line is built from the kinds that were really counted: volume column, key-offs and
// restart are named, in the order of their own lines. The counts also switch the wording between
// singular and plural, "5 volume column entries" against "1 key-off note".
TEST(LossSummary, DefaultModeNamesWhatFaithfulWouldCarry)
{
    // Samples dropped past 31 slots stay dropped in the faithful mode too:
    // they are not named on the last line.
    const Losses losses = losses_of({{LossKind::volume_column, 5},
                                     {LossKind::key_offs, 1},
                                     {LossKind::samples_dropped, 2},
                                     {LossKind::restart, 1}});
    EXPECT_EQ(format_loss_summary(losses, ConversionTarget::standard, false),
              "Loss: 5 volume column entries dropped\n"
              "Loss: 1 key-off note dropped\n"
              "Loss: 2 samples dropped past the 31 MOD slots\n"
              "Loss: 1 restart position not carried\n"
              "--faithful would carry the volume column, key-offs, the restart position\n");
    // Nothing the faithful mode carries: no such line.
    EXPECT_EQ(format_loss_summary(losses_of({{LossKind::samples_cut, 2}}), ConversionTarget::standard, false),
              "Loss: 2 samples cut to 131070 frames\n");
}

// The line prints the channel count, 40, and not the number of times the loss was noted, which is
// 1.
TEST(LossSummary, ChannelTagLineNamesTheChannelCount)
{
    EXPECT_EQ(format_loss_summary(losses_of({{LossKind::channel_tag, 1}}, 40), ConversionTarget::faithful, false),
              "Loss: no MOD tag for 40 channels: players will misread the file\n");
}

// The counts come first, in an order fixed by kind: the volume column line leads although an
// effect was noted before it. The places follow in the order they were noted. The five effects of
// the total are the four typed ones and the jump that has only a row.
TEST(LossSummary, VerboseListsEachLossWithItsPlace)
{
    Losses losses;
    losses.listing = true;
    // Pattern and channel are passed counted from 0 and printed from 1, while the row is printed
    // as passed: 2, 17, 3 becomes pattern 3, row 17, channel 4. Effect types from 10 up print as
    // letters from A, so 27 is R, and the parameter prints as two hex digits, 13.
    note_effect_loss(losses, 2, 17, 3, 27, 0x13);
    note_loss(losses, LossKind::volume_column, 0, 5, 0);
    // Only the pattern is given, so the text names neither row nor channel.
    note_loss(losses, LossKind::rows_cut, 4);
    // The value -1 marks a part of the place that does not apply. Index 6 then prints as
    // instrument 7, with no pattern before it.
    note_loss(losses, LossKind::samples_cut, -1, -1, -1, 6);
    note_effect_loss(losses, 0, 2, 1, 16, 0x00);
    note_effect_loss(losses, 0, 3, 1, 0xE, 0x8F);
    // Type 200 has no letter, so the text falls back to the decimal type and the hex parameter.
    note_effect_loss(losses, 0, 4, 1, 200, 0x01);
    note_loss(losses, LossKind::effects, 0, 5, -1);  // no slot for a jump: no effect of the XM's
    note_loss(losses, LossKind::instrument_numbers, 1, 0, 2);
    EXPECT_EQ(format_loss_summary(losses, ConversionTarget::faithful, true),
              "Loss: 1 volume column entry dropped\n"
              "Loss: 5 effects dropped\n"
              "Loss: 1 sample cut to 131070 frames\n"
              "Loss: 1 instrument number past the 31 MOD slots taken out of a cell\n"
              "Loss: 1 pattern cut to its first 64 rows\n"
              "Loss at pattern 3, row 17, channel 4: effect dropped: R13\n"
              "Loss at pattern 1, row 5, channel 1: volume column entry dropped\n"
              "Loss at pattern 5: pattern cut to its first 64 rows\n"
              "Loss at instrument 7: sample cut to 131070 frames\n"
              "Loss at pattern 1, row 2, channel 2: effect dropped: G00\n"
              "Loss at pattern 1, row 3, channel 2: effect dropped: E8F\n"
              "Loss at pattern 1, row 4, channel 2: effect dropped: type 200, parameter 01\n"
              "Loss at pattern 1, row 5: effect dropped\n"
              "Loss at pattern 2, row 0, channel 3: instrument number past the 31 MOD slots taken out of a cell\n");
}

// A loss with neither pattern nor instrument is placed in the module header. The channel tag text
// carries its channel count in both the total and the place line, and a count of 0 prints as it
// stands.
TEST(LossSummary, VerboseNamesTheHeaderForLossesWithoutAPlace)
{
    Losses losses;
    losses.listing = true;
    losses.channels = 0;
    note_loss(losses, LossKind::restart);
    note_loss(losses, LossKind::channel_tag);
    EXPECT_EQ(format_loss_summary(losses, ConversionTarget::faithful, true),
              "Loss: 1 restart position not carried\n"
              "Loss: no MOD tag for 0 channels: players will misread the file\n"
              "Loss in the module header: restart position not carried\n"
              "Loss in the module header: no MOD tag for 0 channels: players will misread the file\n");
}

TEST(LossSummary, VerboseCountsTheLossesPastTheListing)
{
    Losses losses;
    losses.listing = true;
    // Every call notes the same place, and every one is counted: equal losses are not merged here.
    // Three calls more than the listing holds must give a full total and a remainder of 3.
    for (size_t k = 0; k < max_loss_entries + 3; ++k)
        note_loss(losses, LossKind::effects, 0, 1, 0);
    const std::string text = format_loss_summary(losses, ConversionTarget::faithful, true);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Loss: 100003 effects dropped\n");
    // The newline in front makes the match start at the beginning of a line.
    EXPECT_NE(text.find("\nLoss: 3 more not listed\n"), std::string::npos);
}

// A module with something of each kind the faithful mode carries: two volume
// column entries, an effect with no MOD equivalent (G), a key-off, memory
// (A00) and an initial speed.
namespace {
// Cells are laid out row by row with four channels, so index 4 + 1 is row 1, channel 1. The fields
// are note, instrument, volume column, effect type and parameter. In the volume column 0x30 sets
// volume 32 and 0x63 slides down by 3; note 97 is the key-off. Type 25 with 0x20 is what the
// listing prints as P20.
XmModule lossy_song()
{
    std::vector<XmCell> cells(64 * 4);
    cells[0] = {49, 1, 0x30, 0, 0};
    cells[1] = {49, 1, 0x63, 0, 0};
    cells[4 + 1] = {0, 0, 0, 25, 0x20};
    cells[8 + 0] = {97, 0, 0, 0, 0};
    cells[12 + 1] = {0, 0, 0, 0xA, 0};
    XmModule module = song_of(cells, {tuned_instrument("i")});
    // Differs from the speed 6 at which a MOD player starts, so the standard target has an initial
    // tempo to report as lost.
    module.tempo = 3;
    return module;
}
}  // namespace

TEST(LossSummaryOfModules, DefaultMode)
{
    const ConversionResult result = convert_xm_to_mod(build_xm(lossy_song()), ConversionOptions{});
    EXPECT_EQ(format_loss_summary(result.plan.losses, ConversionTarget::standard, false),
              "Loss: 2 volume column entries dropped\n"
              "Loss: 1 effect dropped\n"
              "Loss: 1 key-off note dropped\n"
              "Loss: 1 initial tempo or BPM not carried (players start at speed 6, 125 BPM)\n"
              "--faithful would carry the volume column, effect memory and XM-only effects where a MOD has one, "
              "key-offs, the initial tempo and BPM\n");
}

// The volume column, the key-off, A00 and the speed leave no count here. Only P20 remains, at row
// 1 and index 1, printed as channel 2.
TEST(LossSummaryOfModules, FaithfulModeCarriesAllButTheEffect)
{
    const ConversionResult result = convert_faithful(lossy_song());
    EXPECT_EQ(format_loss_summary(result.plan.losses, ConversionTarget::faithful, false), "Loss: 1 effect dropped\n");
    EXPECT_EQ(format_loss_summary(result.plan.losses, ConversionTarget::faithful, true),
              "Loss: 1 effect dropped\n"
              "Loss at pattern 1, row 1, channel 2: effect dropped: P20\n");
}

TEST(LossSummaryOfModules, NothingLostNothingSaid)
{
    const ConversionResult result = convert_faithful(song_of({{49, 1, 0x20, 0, 0}}, {tuned_instrument("i")}));
    EXPECT_TRUE(nothing_lost(result.plan.losses));
    EXPECT_EQ(format_loss_summary(result.plan.losses, ConversionTarget::faithful, true), "");
}

TEST(LossSummaryOfModules, APatternPlayedTwiceCountsItsLossesOnce)
{
    // Pattern 0 at two positions: its P, its panning in the volume column,
    // and its key-off without a free slot are each one loss at one place.
    std::vector<XmCell> cells(64 * 4);
    cells[4 + 1] = {0, 0, 0, 25, 0x20};
    cells[8 + 2] = {0, 0, 0xC4, 0, 0};
    cells[3] = {49, 1, 0, 0, 0};
    // The key-off shares its cell with an effect, A01, which is what leaves it no free slot.
    cells[12 + 3] = {97, 0, 0, 0xA, 0x01};
    XmModule module = song_of(cells, {tuned_instrument("i")});
    // Both the length and the second order entry are needed for pattern 0 to be played twice.
    module.song_length = 2;
    module.order[1] = 0;
    const ConversionResult result = convert_faithful(module);
    EXPECT_EQ(lost(result, LossKind::effects), 1u);
    EXPECT_EQ(lost(result, LossKind::volume_column), 1u);
    EXPECT_EQ(lost(result, LossKind::key_offs), 1u);
    // Three entries for three counts of one: nothing else was lost, and no place is listed twice.
    EXPECT_EQ(result.plan.losses.entries.size(), 3u);
}

TEST(LossSummaryOfModules, FaithfulSamplesPastThirtyOne)
{
    // 32 instruments, each played once a row apart: the last one sounds on
    // to the pattern's end, so of those sounding one row the last played
    // (31) is dropped.
    std::vector<XmInstrument> instruments;
    std::vector<XmCell> cells(64);
    for (unsigned i = 1; i <= 32; ++i) {
        instruments.push_back(tuned_instrument(numbered("i", i)));
        // Instrument i starts at row i - 1 in the only channel and is cut off by the next one a
        // row later. Instrument 32, at row 31, has no successor and sounds through row 63.
        cells[i - 1] = {49, static_cast<uint8_t>(i), 0, 0, 0};
    }
    const ConversionResult result = convert_faithful(song_of(cells, instruments, 1));
    EXPECT_EQ(format_loss_summary(result.plan.losses, ConversionTarget::faithful, true),
              "Loss: 1 sample dropped past the 31 MOD slots\n"
              "Loss at instrument 31: sample dropped past the 31 MOD slots\n");
}

TEST(LossSummaryOfModules, PatternsDroppedNameTheTargetsLimit)
{
    // Distinct patterns, each played once: the standard target writes 64 of
    // them, the faithful one 128; the line names the limit of the target.
    const auto song_of_patterns = [](unsigned count) {
        XmModule module = song_of({}, {tuned_instrument("i")});
        module.patterns.clear();
        for (unsigned p = 0; p < count; ++p) {
            std::vector<XmCell> cells(64 * 4);
            // Puts the one note in a different cell for each p, which keeps the patterns distinct:
            // p = 63 lands in row 63, channel 0, and p = 64 in row 0, channel 1. This holds for p
            // below 256, which is also the range of the order byte.
            cells[(p % 64) * 4 + p / 64] = {49, 1, 0, 0, 0};
            module.patterns.push_back(make_pattern(64, cells));
            module.order[p] = static_cast<uint8_t>(p);
        }
        module.song_length = static_cast<uint16_t>(count);
        return module;
    };
    const struct {
        ConversionTarget target;
        unsigned patterns;
        const char* line;
    } cases[] = {
        {ConversionTarget::standard, 66, "Loss: 2 patterns dropped past the 64 a MOD holds\n"},
        {ConversionTarget::faithful, 129, "Loss: 1 pattern dropped past the 128 a MOD holds\n"},
    };
    for (const auto& c : cases) {
        ConversionOptions options;
        options.target = c.target;
        const ConversionResult result = convert_xm_to_mod(build_xm(song_of_patterns(c.patterns)), options);
        // Searches for the one line instead of comparing the whole text, so other lines may stand
        // around it. A failure prints the target and the full summary.
        EXPECT_NE(format_loss_summary(result.plan.losses, c.target, false).find(c.line), std::string::npos)
            << target_name(c.target) << ":\n" << format_loss_summary(result.plan.losses, c.target, false);
    }
}
