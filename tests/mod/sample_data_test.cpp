// The sample data block, and sources that end before their last byte.
#include <gtest/gtest.h>

#include "tests/fixtures.h"

namespace {

// Checks the sample data that follows the patterns, and how the converter treats XM sources that
// stop early. The sample tests use one four-channel pattern, so their data starts at the offset
// defined here. Inputs are deltas chosen so that decoded values count upward, which exposes a
// lost, repeated or shifted frame. The cut cases compare four results of one run: the report text,
// the SampleSlot, the size of the MOD and its bytes. The truncation tests go on to cut sample
// headers, instruments and the file header, where missing bytes read as 0 and the conversion still
// succeeds.
constexpr size_t one_pattern_end = mod_patterns_tagged + 1024;  // four channels

}  // namespace

TEST(SampleData, OddFrameDroppedAndTheNextSlotFollows)
{
    // 101 deltas of 1 decode to 1 up to 101. The record counts 50 words, so 100 bytes are written
    // and the last is 100.
    XmModule module = module_with({instrument("a", sample_bytes(Bytes(101, 1))), instrument("none"),
                                   instrument("b", sample_bytes({0x50, 1, 1, 1}))});
    const Bytes mod = convert_in_memory(build_xm(module)).mod;
    ASSERT_EQ(mod.size(), one_pattern_end + 100 + 4);
    EXPECT_EQ(slice(mod, mod_record_offset + 22, 2), (Bytes{0x00, 50}));
    EXPECT_EQ(mod[one_pattern_end + 99], 100);
    // The instrument without a sample takes no room. Decoding starts again from 0 for each sample:
    // the first byte is 0x50, not 0x50 added to the previous sum.
    EXPECT_EQ(slice(mod, one_pattern_end + 100, 4), (Bytes{0x50, 0x51, 0x52, 0x53}));
}

TEST(SampleData, NoSamplesEndsAfterThePatterns)
{
    XmModule module = module_with({instrument("a"), instrument("b")});
    EXPECT_EQ(convert_in_memory(build_xm(module)).mod.size(), one_pattern_end);
}

TEST(SampleData, MoreThan65535WordsWrites131070Bytes)
{
    // 140001 frames would be 70000 words, which is held at 65535, or 131070 bytes. The remaining
    // 8931 source bytes must still be passed over for the next sample to decode correctly.
    XmModule module = module_with({instrument("long", sample_bytes(Bytes(140001, 1))),
                                   instrument("next", sample_bytes({0x33, 0x11}))});
    const Bytes mod = convert_in_memory(build_xm(module)).mod;
    ASSERT_EQ(mod.size(), one_pattern_end + 131070 + 2);
    EXPECT_EQ(slice(mod, mod_record_offset + 22, 2), (Bytes{0xFF, 0xFF}));
    // Frame k holds k + 1 modulo 256; 131070 is 0x1FFFE, so the last byte is 0xFE.
    EXPECT_EQ(mod[one_pattern_end + 131069], static_cast<uint8_t>(131070));
    EXPECT_EQ(slice(mod, one_pattern_end + 131070, 2), (Bytes{0x33, 0x44}));
}

TEST(SampleData, SlotsFrom31OnAreNeverWritten)
{
    std::vector<XmInstrument> instruments;
    for (unsigned k = 1; k <= 40; ++k)
        instruments.push_back(instrument(numbered("i", k), sample_bytes({static_cast<uint8_t>(k), 0})));
    const Bytes mod = convert_in_memory(build_xm(module_with(instruments))).mod;
    ASSERT_EQ(mod.size(), one_pattern_end + 31 * 2);
    // The last data comes from instrument 31, in slot 30; instruments 32 to 40 add nothing.
    EXPECT_EQ(slice(mod, mod.size() - 2, 2), (Bytes{31, 31}));
}

struct CutCase {
    const char* what;
    uint8_t type;        // 0x10: 16-bit
    // Counts bytes for both sample widths, so a 16-bit sample of 100 has 50 frames.
    size_t stored;       // stored length
    size_t present;      // data bytes in the file
    int32_t length_words;  // frames the file holds, halved
    size_t frames_kept;    // at most 131070
    // Twice length_words, with the words held at 65535: 61 frames make 30 words and 60 bytes, and
    // 100000 words make 131070 bytes.
    size_t bytes_written;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.what; }

class CutSample : public testing::TestWithParam<CutCase> {};

TEST_P(CutSample, FramesTheFileHolds)
{
    const CutCase& c = GetParam();
    XmSample sample;
    sample.type = c.type;
    sample.name = "cut";
    sample.length = static_cast<int32_t>(c.stored);
    sample.data = c.type == 0x10 ? Bytes(c.present, 0) : Bytes(c.present, 1);
    // A 16-bit delta is stored low byte first. Setting the odd bytes to 1 makes it 0x0100, so the
    // upper byte, which the MOD keeps, rises by 1 a frame just as the 8-bit data does.
    for (size_t k = 1; c.type == 0x10 && k < c.present; k += 2)
        sample.data[k] = 1;
    // The cut sample comes last, so its missing bytes lie at the end of the file and the sample
    // before it must come through whole.
    XmModule module = module_with({instrument("whole", sample_bytes({2, 2})), instrument("last", sample)});
    const MemoryConversion run = convert_in_memory(build_xm(module));
    ASSERT_EQ(run.outcome, ReadOutcome::read) << c.what;
    // The report gives the stored length, not the bytes present, and the size warning depends on
    // it too.
    const std::string tail = " Sample 1:Length " + std::to_string(c.stored) + ", " +
                             (c.stored >= 131070 ? "Warning! Sample too large, " : "") +
                             (c.type == 0x10 ? "16" : "8") + "-bit, Name:cut                   \n" +
                             "Warning! File truncated, missing bytes read as 0.\n";
    // Guards the subtraction below, which would wrap around on a report shorter than the tail.
    ASSERT_GE(run.report.size(), tail.size());
    EXPECT_EQ(run.report.substr(run.report.size() - tail.size()), tail) << c.what;
    EXPECT_EQ(run.sample_slots[1].length_words, c.length_words) << c.what;
    EXPECT_EQ(run.sample_slots[1].data.size(), c.frames_kept) << c.what;
    ASSERT_EQ(run.mod.size(), one_pattern_end + 2 + c.bytes_written) << c.what;
    EXPECT_EQ(slice(run.mod, one_pattern_end, 2), (Bytes{2, 4}));
    for (size_t k = 0; k < c.bytes_written; ++k)
        ASSERT_EQ(run.mod[one_pattern_end + 2 + k], static_cast<uint8_t>(k + 1)) << c.what << ", frame " << k;
}

// Half a 16-bit frame is dropped: 41 bytes hold 20 frames. 42 bytes hold 21, all kept in the slot,
// but just 10 whole words are written. In the last case length_words stays at 100000 while data
// and output stop at 131070.
INSTANTIATE_TEST_SUITE_P(Cases, CutSample,
                         testing::Values(CutCase{"8-bit, 60 of 100", 0x00, 100, 60, 30, 60, 60},
                                         CutCase{"8-bit, 61 of 100", 0x00, 100, 61, 30, 61, 60},
                                         CutCase{"8-bit, none of 100", 0x00, 100, 0, 0, 0, 0},
                                         CutCase{"16-bit, 41 of 100", 0x10, 100, 41, 10, 20, 20},
                                         CutCase{"16-bit, 42 of 100", 0x10, 100, 42, 10, 21, 20},
                                         CutCase{"16-bit, 44 of 101", 0x10, 101, 44, 11, 22, 22},
                                         CutCase{"16-bit, 100 of 101", 0x10, 101, 100, 25, 50, 50},
                                         CutCase{"8-bit, 200000 of 300000", 0x00, 300000, 200000, 100000,
                                                 131070, 131070}));

TEST(Truncation, CutInsideTheSampleHeader)
{
    XmModule module = module_with({instrument("cut", sample_bytes(Bytes(50, 1)))});
    module.instruments[0].sample->loop_start = 0x01020304;
    Bytes bytes = build_xm(module);
    // Takes off the 50 data bytes and the 40-byte sample header, then gives back 6 bytes of that
    // header.
    bytes.resize(bytes.size() - 50 - 40 + 6);  // length and half the loop start
    const MemoryConversion run = convert_in_memory(bytes);
    ASSERT_EQ(run.outcome, ReadOutcome::read);
    EXPECT_EQ(after_header(run.report),
              "Pattern 1:empty pattern. 64 rows\n"
              "Instrument 1:name:cut                   , has 1 sample(s)\n"
              " Sample 0:Length 50, 8-bit, Name:                      \n"
              "Warning! File truncated, missing bytes read as 0.\n");
    const SampleSlot& slot = run.sample_slots[0];
    // The stored length of 50 was read and reported, but no data byte is present, so the slot has
    // no words.
    EXPECT_EQ(slot.length_words, 0);
    // The two low bytes of the little-endian loop start survive and the upper two read as 0:
    // 0x0304 halves to 0x182.
    EXPECT_EQ(slot.loop_start_words, 0x0304 >> 1);
    EXPECT_EQ(slot.volume, 0);
    EXPECT_EQ(run.mod.size(), one_pattern_end);
}

TEST(Truncation, MissingInstrumentsReadAsZeros)
{
    XmModule module = module_with({instrument("present")});
    // The header promises three instruments while the file holds one. The reader goes on through
    // the missing two as blank names with no samples, and warns once at the end.
    module.instrument_count = 3;
    const MemoryConversion run = convert_in_memory(build_xm(module));
    ASSERT_EQ(run.outcome, ReadOutcome::read);
    EXPECT_EQ(after_header(run.report),
              "Pattern 1:empty pattern. 64 rows\n"
              "Instrument 1:name:present               , has 0 sample(s)\n"
              "Instrument 2:name:                      , has 0 sample(s)\n"
              "Instrument 3:name:                      , has 0 sample(s)\n"
              "Warning! File truncated, missing bytes read as 0.\n");
}

TEST(Truncation, NoWarningForAFileEndingAtItsLastByte)
{
    // Reading up to the exact end must not count as truncation, even with an odd number of frames
    // and a last instrument that has no sample.
    XmModule module = module_with({instrument("a", sample_bytes({1, 2, 3})), instrument("b")});
    const MemoryConversion run = convert_in_memory(build_xm(module));
    EXPECT_EQ(run.report.find("Warning"), std::string::npos);
}

TEST(Truncation, CutInsideTheHeader)
{
    XmModule module;
    module.name = "cut";
    const Bytes bytes = slice(build_xm(module), 0, 66);  // up to the song length
    const MemoryConversion run = convert_in_memory(bytes);
    ASSERT_EQ(run.outcome, ReadOutcome::read);
    EXPECT_NE(run.report.find("Name:cut                 \n"), std::string::npos);
    EXPECT_NE(run.report.find("\nSong length:1\nRestart:0\nChannels:0\nPatterns:0\n"), std::string::npos);
    EXPECT_EQ(run.report.substr(run.report.find("BPM:0\n")),
              "BPM:0\nWarning! File truncated, missing bytes read as 0.\n");
    // The channel count reads as 0, so there is no tag and no pattern data; the song length of 1
    // was still inside the cut and is kept.
    EXPECT_EQ(run.mod.size(), 1080u);
    EXPECT_EQ(run.mod[950], 1);
}
