// The module header: ID check, the report lines and the values kept.
#include <gtest/gtest.h>

#include "tests/fixtures.h"

TEST(HeaderReport, WholeReportOfAModuleWithoutPatterns)
{
    XmModule module;
    module.name = "Song";
    module.tracker = "FastTracker v2.00";
    module.version = 0x0104;
    module.header_size = 276;
    module.song_length = 3;
    module.restart = 1;
    module.channels = 8;
    module.flags = 0x0000;
    module.tempo = 5;
    module.bpm = 140;
    const MemoryConversion run = convert_in_memory(build_xm(module));
    ASSERT_EQ(run.outcome, ReadOutcome::read);
    // Comparing the whole string also fixes the order of the lines and rules out extra ones, such
    // as a warning.
    EXPECT_EQ(run.report,
              "It is an XM indeed\n"
              "Name:Song                \n"
              "Tracker name:FastTracker v2.00   \n"
              "Version:104\n"
              "Header size:276\n"
              "Song length:3\n"
              "Restart:1\n"
              "Channels:8\n"
              "Patterns:0\n"
              "Instruments:0\n"
              "Amiga periods:yes\n"
              "Tempo:5\n"
              "BPM:140\n");
    const ModuleHeader& header = run.model.header;
    // The kept name has the same padding as the report: "Song" and 16 spaces.
    EXPECT_EQ(std::string(header.module_name), "Song                ");
    EXPECT_EQ(header.song_length, 3);
    EXPECT_EQ(header.channel_count, 8);
    EXPECT_TRUE(header.amiga_periods);
}

TEST(HeaderReport, HeaderSizeIsSignedAndOnlyReported)
{
    XmModule module;
    // All bits set, so an unsigned print would show 4294967295 instead of -1.
    module.header_size = -1;
    module.patterns = {make_pattern(64, {{49, 1, 0, 0, 0}})};
    const MemoryConversion run = convert_in_memory(build_xm(module));
    EXPECT_NE(run.report.find("\nHeader size:-1\n"), std::string::npos);
    // The first pattern is read from offset 336 all the same.
    EXPECT_EQ(run.report.find("Warning"), std::string::npos) << run.report;
    // Finding note 49 shows that the reported size was not used to locate the pattern.
    EXPECT_EQ(run.model.pattern_table[0].cells.at(0).note, 49);
}

TEST(HeaderReport, OrderTableIsKeptWhole)
{
    XmModule module;
    for (unsigned i = 0; i < 256; ++i)
        module.order[i] = static_cast<uint8_t>(255 - i);
    const MemoryConversion run = convert_in_memory(build_xm(module));
    EXPECT_EQ(run.model.header.order_table, module.order);
}

TEST(HeaderReport, VersionInLowerCaseHex)
{
    // The number has no leading zeros and no prefix: 0x00AB prints as "ab", and 0 still prints one
    // digit.
    const std::pair<uint16_t, const char*> cases[] = {
        {0x0104, "Version:104\n"}, {0x00AB, "Version:ab\n"}, {0x0000, "Version:0\n"}, {0xFFFF, "Version:ffff\n"}};
    for (const auto& [version, line] : cases) {
        XmModule module;
        module.version = version;
        // The newline in front ties the match to the start of a line.
        EXPECT_NE(convert_in_memory(build_xm(module)).report.find(std::string("\n") + line), std::string::npos)
            << line;
    }
}

TEST(HeaderReport, AmigaPeriodsFromBitZeroOfTheFlags)
{
    // 0x0002 and 0xFFFE have bit 0 clear and give "yes" whatever the other bits hold.
    const std::pair<uint16_t, const char*> cases[] = {{0x0000, "yes"},
                                                      {0x0001, "no. You have been warned."},
                                                      {0x0002, "yes"},
                                                      {0xFFFF, "no. You have been warned."},
                                                      {0xFFFE, "yes"}};
    for (const auto& [flags, text] : cases) {
        XmModule module;
        module.flags = flags;
        const std::string report = convert_in_memory(build_xm(module)).report;
        // Including the start of the next line makes the match cover the complete text after the
        // colon.
        EXPECT_NE(report.find(std::string("\nAmiga periods:") + text + "\nTempo:"), std::string::npos) << flags;
    }
}

TEST(HeaderReport, TooManyInstrumentsWarningFrom32)
{
    // A MOD has 31 sample records, so 31 is the last count without a warning. The first pattern
    // runs straight on to the Amiga line, which proves that nothing was printed between.
    const std::pair<uint16_t, const char*> cases[] = {
        {31, "\nInstruments:31\nAmiga periods:"},
        {32, "\nInstruments:32\nWarning! Too many instruments.\nAmiga periods:"}};
    for (const auto& [count, lines] : cases) {
        XmModule module;
        module.instruments.resize(count);
        const MemoryConversion run = convert_in_memory(build_xm(module));
        EXPECT_NE(run.report.find(lines), std::string::npos) << run.report;
        // The warning does not stop the conversion: 32 instruments are still read.
        EXPECT_EQ(run.outcome, ReadOutcome::read);
    }
}

// Covers an ID wrong in the middle, one wrong in its last character, one cut short and no input at
// all. Each must give no report text and no MOD bytes.
TEST(HeaderReport, NotAnXm)
{
    Bytes wrong_case = build_xm(XmModule{});
    // Index 9 is the capital M of the ID, so the comparison has to be case-sensitive.
    wrong_case[9] = 'm';  // "Extended module: "
    Bytes no_space = build_xm(XmModule{});
    // Index 16 is the space that ends the 17-byte ID; it counts as part of it.
    no_space[16] = '_';
    // These 16 bytes are all correct, but the ID is one byte short.
    const Bytes short_file = slice(build_xm(XmModule{}), 0, 16);
    const Bytes empty;
    for (const Bytes& bytes : {wrong_case, no_space, short_file, empty}) {
        const MemoryConversion run = convert_in_memory(bytes);
        EXPECT_EQ(run.outcome, ReadOutcome::not_xm);
        EXPECT_EQ(run.report, "");
        EXPECT_TRUE(run.mod.empty());
    }
}

TEST(HeaderReport, TheIdAloneIsAnXmCutShort)
{
    // 17 bytes are the complete ID and nothing more, one byte beyond the short file in the test
    // above.
    const Bytes id_only = slice(build_xm(XmModule{}), 0, 17);
    const MemoryConversion run = convert_in_memory(id_only);
    ASSERT_EQ(run.outcome, ReadOutcome::read);
    // Each missing field reads as 0: names become spaces, and zero flags give "yes" for Amiga
    // periods. The truncation warning appears once, after the header lines, not at each missing
    // field.
    EXPECT_EQ(run.report,
              "It is an XM indeed\n"
              "Name:                    \n"
              "Tracker name:                    \n"
              "Version:0\n"
              "Header size:0\n"
              "Song length:0\n"
              "Restart:0\n"
              "Channels:0\n"
              "Patterns:0\n"
              "Instruments:0\n"
              "Amiga periods:yes\n"
              "Tempo:0\n"
              "BPM:0\n"
              "Warning! File truncated, missing bytes read as 0.\n");
    // Title of spaces, empty records, no tag and no channels: nothing after 1080.
    EXPECT_EQ(run.mod.size(), 1080u);
    // The title is padded with spaces, not zero bytes, even when the input held no name.
    EXPECT_EQ(run.mod[0], ' ');
}
