// Modules of odd shapes, converted by the built program and read back the
// way a MOD reader finds its way through the file.
#include <gtest/gtest.h>

#include "tests/fixtures.h"

namespace {

// One conversion seen from both sides: what the program printed and wrote, and what the reader and
// the core say about the same bytes. All of it is held by value, so the tests need nothing from
// the temporary directory.
struct Converted {
    ProgramRun run;
    Bytes mod;
    ModLayout layout;
    std::string losses;  // the loss summary the core gives for the same bytes
};

// cut_bytes is taken off the end of the built XM and must not exceed its size, or the unsigned
// subtraction wraps. The default of 0 converts the module whole.
Converted convert_file(const XmModule& module, size_t cut_bytes = 0)
{
    TempDir dir;
    Bytes bytes = build_xm(module);
    bytes.resize(bytes.size() - cut_bytes);
    write_file(dir.file("odd.xm"), bytes);
    Converted converted;
    converted.run = run_program(tavrel_path(), {dir.file("odd.xm"), dir.file("odd.mod")});
    converted.mod = read_file(dir.file("odd.mod"));
    // A tag in the file outranks the count given here: with 40 channels passed, expect_consistent
    // still needs the size of a 32-channel file.
    converted.layout = read_mod_layout(converted.mod, module.channels);
    // Takes the bytes after the cut, the same ones the program read, so the two summaries are
    // comparable.
    converted.losses = loss_summary_of(bytes);
    return converted;
}

// The checks that hold for any shape. The size comparison catches a header that disagrees with the
// data after it, since a reader finds the samples by adding up the parts before them.
void expect_consistent(const Converted& c)
{
    EXPECT_EQ(c.run.status, 0);
    EXPECT_EQ(c.run.err, c.losses);  // nothing but the loss summary
    EXPECT_EQ(c.layout.expected_size, c.mod.size());
}

}  // namespace

TEST(OddShapes, NoChannels)
{
    XmModule module = module_with({instrument("s", sample_bytes({1, 1, 1, 1}))}, 0);
    const Converted c = convert_file(module);
    expect_consistent(c);
    EXPECT_FALSE(c.layout.tagged);
    // The header is 1080 bytes without the four-byte tag: 20 for the title, 31 records of 30, two
    // single bytes and 128 orders. Rows of no channels take no space, so the sample follows at
    // once.
    ASSERT_EQ(c.mod.size(), 1080u + 4);
    // XM samples are stored as differences, so four ones add up to 1, 2, 3, 4.
    EXPECT_EQ(slice(c.mod, 1080, 4), (Bytes{1, 2, 3, 4}));
}

// A MOD holds 32 channels at most: the first 32 of a wider module are
// written, tagged, and every row of the XM keeps its place.
TEST(OddShapes, ChannelsPastThe32ndAreDropped)
{
    for (const uint16_t channels : {33, 40, 1000}) {
        SCOPED_TRACE(channels);
        // Two rows, stored row by row: the cell at index row * channels + channel. Indexes 31 and
        // 32 are therefore the last channel kept and the first one dropped.
        std::vector<XmCell> cells(size_t{channels} * 2);
        cells[31] = {49, 1, 0, 0x0C, 0x40};
        cells[32] = {61, 1, 0, 0x0C, 0x20};
        cells[channels] = {37, 1, 0, 0x0F, 0x03};
        cells[channels + 31] = {73, 1, 0, 0, 0};
        // A position jump in a dropped channel; no trace of it may turn up in the rows compared
        // below.
        cells[channels + 32] = {73, 1, 0, 0x0B, 0};
        XmModule module;
        module.channels = channels;
        module.patterns = {make_pattern(64, cells)};
        module.instruments = {instrument("s", sample_bytes({5, 5}))};
        const Converted c = convert_file(module);
        expect_consistent(c);
        EXPECT_TRUE(c.layout.tagged);
        EXPECT_EQ(slice(c.mod, 1080, 4), (Bytes{'3', '2', 'C', 'H'}));
        ASSERT_EQ(c.mod.size(), 1084u + 64 * 32 * 4 + 2);
        const size_t row = 32 * 4;
        Bytes expected(64 * row, 0);
        // Note 49 has period 428, or 0x1AC. The low half of the first byte and the second byte
        // hold it; the third byte joins instrument 1 to effect C.
        const Bytes first = {0x01, 0xAC, 0x1C, 0x40};
        // Note 37 is an octave lower, so the period doubles to 856, or 0x358.
        const Bytes second = {0x03, 0x58, 0x1F, 0x03};
        // Note 73 is two octaves above note 49: 428 / 4 = 107, or 0x6B.
        const Bytes third = {0x00, 0x6B, 0x10, 0x00};
        std::copy(first.begin(), first.end(), expected.begin() + 31 * 4);
        // Row 1 starts after 32 cells, not after the XM's channel count; a wrong stride would
        // shift this cell.
        std::copy(second.begin(), second.end(), expected.begin() + row);
        std::copy(third.begin(), third.end(), expected.begin() + row + 31 * 4);
        EXPECT_EQ(slice(c.mod, 1084, 64 * row), expected);
        EXPECT_EQ(slice(c.mod, c.mod.size() - 2, 2), (Bytes{5, 10}));
        const std::string lost = loss_summary_of(build_xm(module));
        // The count is of channels dropped, so 33 gives the singular and 1000 gives 968.
        EXPECT_NE(lost.find("Loss: " + std::to_string(channels - 32) +
                            (channels == 33 ? " channel dropped" : " channels dropped") + " past the 32 a MOD holds\n"),
                  std::string::npos)
            << lost;
        EXPECT_EQ(lost.find("no MOD tag"), std::string::npos) << lost;
    }
}

TEST(OddShapes, NoPatterns)
{
    XmModule module;
    module.song_length = 3;
    module.order = {0, 2, 1};
    module.instruments = {instrument("s", sample_bytes({7, 0}))};
    const Converted c = convert_file(module);
    expect_consistent(c);
    // One empty pattern of 64 rows, 4 channels and 4 bytes a cell is written although the XM has
    // none.
    ASSERT_EQ(c.mod.size(), 1084u + 1024 + 2);
    EXPECT_EQ(c.mod[950], 3);
    // The song keeps its 3 positions, but orders 2 and 1 name patterns that do not exist, so all
    // 128 entries point to the one empty pattern.
    EXPECT_EQ(slice(c.mod, 952, 128), Bytes(128, 0));
    EXPECT_EQ(slice(c.mod, 1084, 1024), Bytes(1024, 0));
    EXPECT_EQ(slice(c.mod, 2108, 2), (Bytes{7, 7}));
}

TEST(OddShapes, SeventyPatterns)
{
    XmModule module;
    module.song_length = 70;
    for (unsigned p = 0; p < 70; ++p) {
        module.order[p] = static_cast<uint8_t>(p);
        // The remainder keeps the notes between 25 and 84 while neighbouring patterns still
        // differ.
        module.patterns.push_back(make_pattern(64, {{static_cast<uint8_t>(25 + p % 60), 0, 0, 0, 0}}));
    }
    module.instruments = {instrument("s", sample_bytes({1, 1}))};
    const Converted c = convert_file(module);
    expect_consistent(c);
    EXPECT_EQ(c.layout.pattern_count, 64u);
    ASSERT_EQ(c.mod.size(), 1084u + 64 * 1024 + 2);
    // The song length is cut along with the patterns, so no position refers to patterns 64 to 69.
    EXPECT_EQ(c.mod[950], 64);
    EXPECT_EQ(c.mod[952 + 63], 63);
    EXPECT_EQ(slice(c.mod, 952 + 64, 64), Bytes(64, 0));
    // Pattern 63 carries note 25 + 63 % 60 = 28, which shows that the last pattern kept is the
    // right one.
    EXPECT_EQ(slice(c.mod, 1084 + 63 * 1024, 4), (Bytes{0x05, 0xA0, 0x00, 0x00}));  // note 28: 1440
    EXPECT_EQ(slice(c.mod, c.mod.size() - 2, 2), (Bytes{1, 2}));
}

TEST(OddShapes, FortyInstruments)
{
    std::vector<XmInstrument> instruments;
    for (unsigned k = 1; k <= 40; ++k)
        instruments.push_back(instrument(numbered("i", k), sample_bytes({static_cast<uint8_t>(k), 0})));
    const Converted c = convert_file(module_with(instruments));
    expect_consistent(c);
    EXPECT_NE(c.run.out.find("\nInstruments:40\nWarning! Too many instruments.\n"), std::string::npos);
    ASSERT_EQ(c.mod.size(), 1084u + 1024 + 31 * 2);
    // The 31st record starts after the title and 30 records of 30 bytes, at offset 920.
    EXPECT_EQ(slice(c.mod, 20 + 30 * 30, 4), (Bytes{'i', '3', '1', ' '}));
    EXPECT_EQ(c.mod[950], 1);  // right after the 31st record
    // Each sample (k, 0) decodes to k, k. Ending on 31 shows that the nine instruments past the
    // limit add no data.
    EXPECT_EQ(slice(c.mod, c.mod.size() - 4, 4), (Bytes{30, 30, 31, 31}));
}

TEST(OddShapes, SixteenBitOddLength)
{
    // The little-endian differences 0x1000, 0x1000 and 0x7FFF are followed by a stray byte that
    // completes no value.
    XmSample wide = sample_bytes({0x00, 0x10, 0x00, 0x10, 0xFF, 0x7F, 0xAB}, 0x11);
    wide.loop_start = 3;
    wide.loop_length = 5;
    const Converted c = convert_file(module_with({instrument("w", wide), instrument("n", sample_bytes({9, 1}))}));
    expect_consistent(c);
    EXPECT_NE(c.run.out.find(" Sample 0:Length 7, 16-bit, Name:"), std::string::npos);
    // Three whole values are cut to an even two, which is 1 word. The loop's 3 and 5 bytes are 1
    // and 2 values, which come out as 0 words for the start and 1 word for the length.
    EXPECT_EQ(slice(c.mod, 20 + 22, 8), (Bytes{0x00, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01}));
    ASSERT_EQ(c.mod.size(), 1084u + 1024 + 2 + 2);
    // Only the high bytes of 0x1000 and 0x2000 remain. The second sample comes out right only if
    // all 7 bytes of the first were consumed, stray one included.
    EXPECT_EQ(slice(c.mod, 2108, 4), (Bytes{0x10, 0x20, 9, 10}));
}

TEST(OddShapes, CutInTheMiddleOfASample)
{
    XmModule module = module_with({instrument("a", sample_bytes({3, 3})),
                                   instrument("cut", sample_bytes(Bytes(1000, 1)))});
    const Converted c = convert_file(module, 667);
    expect_consistent(c);
    EXPECT_NE(c.run.out.find("Name:                      \nWarning! File truncated, missing bytes read as 0.\nWriting "),
              std::string::npos);
    // Of 1000 bytes 333 remain; an even length leaves 332, or 166 words.
    EXPECT_EQ(slice(c.mod, 20 + 30 + 22, 2), (Bytes{0, 166}));
    ASSERT_EQ(c.mod.size(), 1084u + 1024 + 2 + 332);
    EXPECT_EQ(slice(c.mod, 2108, 3), (Bytes{3, 6, 1}));
    // The running sum of ones reaches 332 and wraps in a byte to 76.
    EXPECT_EQ(c.mod.back(), static_cast<uint8_t>(332));
}
