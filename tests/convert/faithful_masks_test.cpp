// Faithful mode, the masks of a pattern's rows: for each row, the channels
// whose cells hold anything, a note, instrument or volume, or a song-wide
// command (B, D, F, G, H), against those cells read one by one.
#include <gtest/gtest.h>

#include <random>

#include "convert/conversion.h"
#include "convert/faithful/internal.h"
#include "tests/convert/faithful_fixtures.h"

namespace {

using faithful::CellMasks;
using faithful::RowMasks;

// The masks of a row from its cells, one test a cell.
RowMasks masks_of(std::span<const XmCell> cells)
{
    RowMasks m;
    for (unsigned c = 0; c < cells.size(); ++c) {
        const XmCell& cell = cells[c];
        const uint32_t bit = uint32_t{1} << c;
        const uint8_t type = cell.effect_type;
        if (!faithful::empty_cell(cell))
            m.filled |= bit;
        if (cell.note != 0 || cell.instrument != 0 || cell.volume != 0)
            m.sounds |= bit;
        if (type == 0xB || type == 0xD || type == 0xF || type == 0x10 || type == 0x11)
            m.commands |= bit;
    }
    return m;
}

// Every row the song can play of every pattern, and a missing one, against
// its cells; and whether some cell anywhere changes the global volume.
void expect_masks_match(const ModuleModel& model, const CellMasks& masks)
{
    const unsigned patterns = std::min<unsigned>(model.header.pattern_count, pattern_table_size);
    bool global = false;
    for (unsigned p = 0; p < patterns; ++p) {
        for (const XmCell& cell : model.pattern_table[p].cells)
            global = global || cell.effect_type == 0x10 || cell.effect_type == 0x11;
        for (unsigned r = 0; r < faithful::pattern_rows(model, static_cast<int>(p)); ++r) {
            const RowMasks want = masks_of(faithful::row_cells(model, static_cast<int>(p), r));
            const RowMasks got = faithful::row_masks(masks, static_cast<int>(p), r);
            SCOPED_TRACE(testing::Message() << "pattern " << p << ", row " << r);
            EXPECT_EQ(got.filled, want.filled);
            EXPECT_EQ(got.sounds, want.sounds);
            EXPECT_EQ(got.commands, want.commands);
        }
    }
    for (unsigned r = 0; r < 64; ++r) {
        const RowMasks none = faithful::row_masks(masks, -1, r);
        EXPECT_EQ(none.filled | none.sounds | none.commands, 0u);
    }
    EXPECT_EQ(masks.global_volume, global);
}

// A cell with each field set or not, `fill` of the time, and its effect
// often a song-wide command.
XmCell random_cell(std::mt19937& random, double fill)
{
    std::bernoulli_distribution set(fill);
    std::uniform_int_distribution<int> byte(1, 255);
    static constexpr uint8_t types[] = {0x1, 0x4, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x10, 0x11, 0x14, 0x21};
    std::uniform_int_distribution<size_t> type(0, std::size(types) - 1);
    XmCell cell;
    cell.note = set(random) ? static_cast<uint8_t>(byte(random) % 98) : 0;
    cell.instrument = set(random) ? static_cast<uint8_t>(byte(random)) : 0;
    cell.volume = set(random) ? static_cast<uint8_t>(byte(random)) : 0;
    cell.effect_type = set(random) ? types[type(random)] : 0;
    cell.effect_parameter = set(random) ? static_cast<uint8_t>(byte(random)) : 0;
    return cell;
}

ModuleModel model_of(unsigned channels, unsigned patterns)
{
    ModuleModel model;
    reset_module_model(model);
    model.header.channel_count = static_cast<uint16_t>(channels);
    model.header.pattern_count = static_cast<uint16_t>(patterns);
    model.header.song_length = 1;
    return model;
}

}  // namespace

TEST(FaithfulMasks, FullEmptyAndSparseRows)
{
    // Rows of every density, in 4, 32 and 40 channels (the last 8 carried
    // by no mask); each pattern's cells end part-way through a row, as the
    // reader leaves them where the packed data stops.
    std::mt19937 random(17);
    for (const unsigned channels : {4u, 32u, 40u}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        ModuleModel model = model_of(channels, 4);
        const double fills[] = {0.0, 0.1, 0.5, 1.0};
        for (unsigned p = 0; p < 4; ++p) {
            PatternRecord& pattern = model.pattern_table[p];
            pattern.rows = 64;
            for (unsigned r = 0; r < 40; ++r)
                for (unsigned c = 0; c < channels; ++c)
                    pattern.cells.push_back(r % 5 == 3 ? XmCell{} : random_cell(random, fills[(p + r) % 4]));
            pattern.cells.resize(pattern.cells.size() - channels / 2 - 1);
        }
        // The only global volume lies past the channels a mask carries.
        for (unsigned p = 0; p < 4; ++p)
            for (XmCell& cell : model.pattern_table[p].cells)
                if (cell.effect_type == 0x10 || cell.effect_type == 0x11)
                    cell.effect_type = 0x12;
        if (channels > 32)
            model.pattern_table[2].cells[5 * channels + 35].effect_type = 0x11;
        const CellMasks masks = faithful::cell_masks(model);
        expect_masks_match(model, masks);
        EXPECT_EQ(masks.global_volume, channels > 32);
    }
}

TEST(FaithfulMasks, PatternsOfOddShapes)
{
    // An empty pattern (64 empty rows), one of 300 rows whose only global
    // volume lies past row 256, one whose cells stop inside its first row,
    // and the patterns past the module's count, which the order can name
    // but which play as missing.
    ModuleModel model = model_of(8, 3);
    model.pattern_table[0].rows = 0;
    PatternRecord& long_one = model.pattern_table[1];
    long_one.rows = 300;
    long_one.cells.assign(size_t{300} * 8, XmCell{});
    long_one.cells[size_t{3} * 8 + 2] = {0, 0, 0, 0xF, 3};
    long_one.cells[size_t{280} * 8 + 1] = {0, 0, 0, 0x10, 32};
    model.pattern_table[2].rows = 64;
    model.pattern_table[2].cells = {{49, 1, 0, 0, 0}, {0, 0, 0, 0xD, 0x12}, {}};
    model.pattern_table[5].rows = 64;  // past the count
    model.pattern_table[5].cells.assign(size_t{64} * 8, XmCell{49, 1, 0x40, 0xB, 0});
    const CellMasks masks = faithful::cell_masks(model);
    expect_masks_match(model, masks);
    EXPECT_TRUE(masks.global_volume);
    EXPECT_EQ(faithful::row_masks(masks, 1, 3).commands, 1u << 2);
    EXPECT_EQ(faithful::row_masks(masks, 2, 0).filled, 0b11u);
    EXPECT_EQ(faithful::row_masks(masks, 2, 0).sounds, 0b01u);
    EXPECT_EQ(faithful::row_masks(masks, 5, 0).filled, 0u);
}

TEST(FaithfulMasks, KeptWithTheAnalysisOfTheModuleRead)
{
    // As the faithful reading leaves the cells: its patterns' packed data
    // stops inside a row, and the analysis holds the masks of what it read.
    std::mt19937 random(5);
    XmModule module;
    module.channels = 6;
    module.song_length = 2;
    module.order[1] = 1;
    for (unsigned p = 0; p < 2; ++p) {
        std::vector<XmCell> cells;
        for (unsigned r = 0; r < 64; ++r)
            for (unsigned c = 0; c < 6; ++c)
                cells.push_back(random_cell(random, r < 32 ? 0.3 : 0.8));
        cells.resize(size_t{40} * 6 + 3 + p);  // the packed data stops there
        module.patterns.push_back(make_pattern(64, cells));
    }
    module.instruments.push_back(tuned_instrument("one"));
    const Bytes xm = build_xm(module);
    ModuleModel model;
    reset_module_model(model);
    ByteSource source;
    open_source_memory(source, xm.data(), xm.size());
    std::string report;
    Report log{nullptr, &report};
    faithful::SongAnalysis song;
    ASSERT_EQ(read_xm_module(source, model, ConversionOptions{.target = ConversionTarget::faithful}, log, song),
              ReadOutcome::read);
    close_source(source);
    for (unsigned p = 0; p < 2; ++p)
        ASSERT_EQ(model.pattern_table[p].cells.size(), size_t{40} * 6 + 3 + p);
    expect_masks_match(model, song.masks);
}
