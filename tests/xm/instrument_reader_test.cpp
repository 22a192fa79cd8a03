// Instrument and sample report lines, the sample count rule, and the slot
// values taken from the sample header.
#include <gtest/gtest.h>

#include "tests/fixtures.h"

// Sample lines number from 0 by instrument, not by samples met: instrument 3 reports Sample 2
// although only one sample came before it.
TEST(InstrumentReport, LinesOfInstrumentsWithAndWithoutSample)
{
    XmSample sample = sample_bytes({1, 2, 3, 4});
    sample.name = "grand";
    XmSample wide = sample_bytes({0, 1, 0, 1, 0, 1}, 0x10);
    // The braces and the tilde come out as blanks in the report, so "A{z}~" reads "A z" and is
    // padded to 22 characters.
    wide.name = "A{z}~";
    XmModule module;
    module.instruments = {instrument("Piano", sample), instrument("empty"), instrument("", wide)};
    const MemoryConversion run = convert_in_memory(build_xm(module));
    ASSERT_EQ(run.outcome, ReadOutcome::read);
    EXPECT_EQ(after_header(run.report),
              "Instrument 1:name:Piano                 , has 1 sample(s)\n"
              " Sample 0:Length 4, 8-bit, Name:grand                 \n"
              "Instrument 2:name:empty                 , has 0 sample(s)\n"
              "Instrument 3:name:                      , has 1 sample(s)\n"
              " Sample 2:Length 6, 16-bit, Name:A z                   \n");
    // A slot takes the instrument's name, not the sample's "grand". A name that was read is padded
    // to 22 characters, while slot 3, past the last instrument, keeps an empty string.
    EXPECT_EQ(run.sample_slots[0].name, "Piano                 ");
    EXPECT_EQ(run.sample_slots[1].name, "empty                 ");
    EXPECT_EQ(run.sample_slots[3].name, "");
}

TEST(InstrumentReport, InstrumentWithoutSampleSetsTheNameOnly)
{
    XmModule module;
    module.instruments = {instrument("no sample"), instrument("next", sample_bytes({5}))};
    const MemoryConversion run = convert_in_memory(build_xm(module));
    const SampleSlot& slot = run.sample_slots[0];
    EXPECT_EQ(slot.name, "no sample             ");
    // The OR of the values is 0 only if each of them is 0, negative ones included.
    EXPECT_EQ(slot.length_words | slot.loop_start_words | slot.loop_length_words, 0);
    EXPECT_EQ(slot.volume | slot.finetune, 0);
    EXPECT_TRUE(slot.data.empty());
    // 33 bytes consumed: the next instrument is read in step.
    EXPECT_EQ(run.sample_slots[1].name, "next                  ");
    EXPECT_EQ(run.sample_slots[1].data, Bytes{5});
}

// The error continues instrument 2's line, without a line break before it, and nothing of the
// third instrument is reported.
TEST(InstrumentReport, TwoSamplesEndTheRunOnTheSameLine)
{
    XmInstrument two = instrument("two", sample_bytes({1, 2}));
    // Only the stored count is changed; it alone ends the run, before any sample line is printed.
    two.sample_count = 2;
    XmModule module;
    module.instruments = {instrument("first"), two, instrument("never read")};
    const MemoryConversion run = convert_in_memory(build_xm(module));
    EXPECT_EQ(run.outcome, ReadOutcome::too_many_samples);
    EXPECT_EQ(after_header(run.report),
              "Instrument 1:name:first                 , has 0 sample(s)\n"
              "Instrument 2:name:two                   , has 2 sample(s)"
              " Error: more than 1 sample per instrument\n");
    // A refused module yields no MOD bytes at all, not a partial file.
    EXPECT_TRUE(run.mod.empty());
}

// The limit is 131070 / 2 = 65535 words, the most a 16-bit count holds, and the warning starts at
// that value itself, not above it.
TEST(SampleReport, TooLargeWarningFrom131070StoredBytes)
{
    const std::pair<int32_t, const char*> cases[] = {
        {131069, " Sample 0:Length 131069, 8-bit, Name:"},
        {131070, " Sample 0:Length 131070, Warning! Sample too large, 8-bit, Name:"},
        {-5, " Sample 0:Length -5, 8-bit, Name:"},
    };
    for (const auto& [length, fragment] : cases) {
        XmSample sample;
        // The length is set apart from the data, since -5 has no matching byte count; the report
        // prints it with its sign.
        sample.length = length;
        // Without the max, -5 cast to size_t would ask for an enormous buffer.
        sample.data = Bytes(static_cast<size_t>(std::max(length, 0)), 1);
        XmModule module;
        module.instruments = {instrument("big", sample)};
        const MemoryConversion run = convert_in_memory(build_xm(module));
        EXPECT_NE(run.report.find(fragment), std::string::npos) << length << "\n" << after_header(run.report);
        // A length of -5 must consume no bytes; reading it as unsigned would run off the end and
        // bring the truncation warning.
        EXPECT_EQ(run.report.find("Warning! File"), std::string::npos) << length;
    }
}

TEST(SampleSlot, FinetuneIsTheTopFourBits)
{
    // The low four bits are dropped without rounding: 0x7F gives 7 and 0x0F gives 0. The negative
    // half keeps its bit pattern, so 0xF0, which is -16, gives 15 and not -1.
    const std::pair<uint8_t, uint8_t> cases[] = {{0xF0, 15}, {0x10, 1}, {0x7F, 7}, {0x80, 8}, {0x00, 0}, {0x0F, 0}};
    for (const auto& [stored, expected] : cases) {
        XmSample sample = sample_bytes({});
        sample.finetune = static_cast<int8_t>(stored);
        XmModule module;
        module.instruments = {instrument("f", sample)};
        const MemoryConversion run = convert_in_memory(build_xm(module));
        // int{stored} makes gtest print a number; a bare uint8_t would be streamed as a character.
        EXPECT_EQ(run.sample_slots[0].finetune, expected) << int{stored};
        // In a 30-byte MOD sample record the name takes 22 bytes and the length 2, so finetune is
        // byte 24 and volume byte 25.
        EXPECT_EQ(run.mod[mod_record_offset + 24], expected);
    }
}

// Players refuse a MOD whose sample volume is above 64: the model keeps what
// the XM says, the record says at most 64, and the summary counts each.
TEST(SampleSlot, VolumeAbove64IsWrittenAs64)
{
    const std::pair<uint8_t, uint8_t> cases[] = {{0, 0}, {0x30, 0x30}, {64, 64}, {65, 64}, {0xC8, 64}, {0xFF, 64}};
    for (const auto& [stored, expected] : cases) {
        XmSample sample = sample_bytes({1, 2});
        sample.volume = stored;
        XmModule module;
        // Two instruments share the volume so that the summary has to count both, not just note
        // that it happened.
        module.instruments = {instrument("v", sample), instrument("w", sample)};
        const MemoryConversion run = convert_in_memory(build_xm(module));
        EXPECT_EQ(run.sample_slots[0].volume, stored);
        EXPECT_EQ(run.mod[mod_record_offset + 25], expected) << int{stored};
        // The second sample's record starts 30 bytes after the first.
        EXPECT_EQ(run.mod[mod_record_offset + 30 + 25], expected) << int{stored};
        const std::string lost = loss_summary_of(build_xm(module));
        // The loss line must be there exactly when the stored volume is above 64: 65 brings it, 64
        // does not.
        EXPECT_EQ(lost.find("Loss: 2 sample volumes above 64 written as 64\n") != std::string::npos, stored > 64)
            << lost;
    }
}

// Slots 0 to 30 keep frames; from slot 31 on only the name stays. The sample bytes still have to
// be consumed, or the names after them would be read out of step.
TEST(SampleSlot, InstrumentsBeyond31AreReadNotKept)
{
    XmModule module;
    for (unsigned k = 1; k <= 40; ++k)
        module.instruments.push_back(instrument(numbered("i", k), sample_bytes(Bytes(10, 1))));
    const MemoryConversion run = convert_in_memory(build_xm(module));
    const auto& slots = run.sample_slots;
    EXPECT_EQ(slots[30].data.size(), 10u);
    EXPECT_EQ(slots[39].name, "i40                   ");
    EXPECT_TRUE(slots[31].data.empty());
    EXPECT_TRUE(slots[39].data.empty());
    // The leading line break ties the match to the start of a report line.
    EXPECT_NE(run.report.find("\nInstrument 40:name:i40                   , has 1 sample(s)\n"
                              " Sample 39:Length 10, 8-bit, Name:"),
              std::string::npos);
    EXPECT_EQ(run.report.find("Warning! File"), std::string::npos);
}

// The slot table ends at 128, so instruments 129 and 130 have no slot to go to and must not be
// written past its end, yet both are read and reported.
TEST(SampleSlot, InstrumentsBeyond128AreReadAndReported)
{
    XmModule module;
    for (unsigned k = 1; k <= 130; ++k)
        module.instruments.push_back(instrument(numbered("i", k), sample_bytes(Bytes(3, 1))));
    const MemoryConversion run = convert_in_memory(build_xm(module));
    EXPECT_EQ(run.sample_slots.size(), 128u);
    // Index 127 is instrument 128, the last one with a slot.
    EXPECT_EQ(run.sample_slots[127].name, "i128                  ");
    EXPECT_NE(run.report.find("\nInstrument 130:name:i130                  , has 1 sample(s)\n"
                              " Sample 129:Length 3, 8-bit, Name:                      \n"),
              std::string::npos);
    EXPECT_EQ(run.report.find("Warning! File"), std::string::npos);
}
