// Delta decoding, and the slot lengths and loops from stored sample values.
#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "xm/xm_reader.h"

namespace {

// Runs one decoder over a fresh source, so a truncation mark from an earlier call cannot carry
// over. `decoded` is the frame count the decoder returns; `truncated` is read only after decoding,
// as reading is what sets it.
Bytes decode(bool sixteen_bit, uint64_t frames, const Bytes& stored, bool& truncated, uint64_t& decoded)
{
    ByteSource source;
    open_source_memory(source, stored.data(), stored.size());
    Bytes out;
    decoded = sixteen_bit ? decode_delta_16(frames, source, out) : decode_delta_8(frames, source, out);
    truncated = source.truncated;
    return out;
}

}  // namespace

TEST(DeltaDecoding, EightBit)
{
    bool truncated = false;
    uint64_t decoded = 0;
    // The running sum wraps at 8 bits: 0x10, 0x20, then 0x20 + 0xE0 = 0x100, kept as 0x00.
    EXPECT_EQ(decode(false, 3, {0x10, 0x10, 0xE0}, truncated, decoded), (Bytes{0x10, 0x20, 0x00}));
    EXPECT_EQ(decoded, 3u);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(decode(false, 4, {0x80, 0x80, 0x7F, 0xFF}, truncated, decoded), (Bytes{0x80, 0x00, 0x7F, 0x7E}));
}

TEST(DeltaDecoding, SixteenBitKeepsTheHighByte)
{
    bool truncated = false;
    uint64_t decoded = 0;
    // Deltas are little-endian words summed in 16 bits: 0x1234 gives 0x12, and + 0x0100 = 0x1334
    // gives 0x13.
    EXPECT_EQ(decode(true, 2, {0x34, 0x12, 0x00, 0x01}, truncated, decoded), (Bytes{0x12, 0x13}));
    // The low byte has to stay in the sum: 0xFFFF + 0x0002 wraps to 0x0001, high byte 0x00, and +
    // 0x7FFF = 0x8000 gives 0x80. Summing high bytes alone would lose these carries.
    EXPECT_EQ(decode(true, 3, {0xFF, 0xFF, 0x02, 0x00, 0xFF, 0x7F}, truncated, decoded), (Bytes{0xFF, 0x00, 0x80}));
    EXPECT_EQ(decoded, 3u);
    EXPECT_FALSE(truncated);
}

// Missing frames are left out, not filled with zeros, and the count returned is the frames really
// decoded.
TEST(DeltaDecoding, OnlyFramesTheSourceHolds)
{
    bool truncated = false;
    uint64_t decoded = 0;
    EXPECT_EQ(decode(false, 5, {1, 1}, truncated, decoded), (Bytes{1, 2}));
    EXPECT_EQ(decoded, 2u);
    EXPECT_TRUE(truncated);
    // Five bytes hold two 16-bit frames; the lone fifth byte gives none but still marks the source
    // truncated.
    EXPECT_EQ(decode(true, 3, {0x00, 0x01, 0x00, 0x01, 0x00}, truncated, decoded), (Bytes{1, 2}));
    EXPECT_EQ(decoded, 2u);
    EXPECT_TRUE(truncated);
}

// Stored values are in bytes, expected ones in words of decoded 8-bit frames: an 8-bit sample
// divides by 2, a 16-bit one by 4, since half its bytes go in decoding.
struct SampleShape {
    const char* what;
    bool sixteen_bit;
    int32_t length;        // stored length
    int32_t loop_start;    // stored
    int32_t loop_length;   // stored
    int32_t length_words;  // expected slot values
    int32_t loop_start_words;
    int32_t loop_length_words;
    size_t frames;         // frames decoded into the slot
};

void PrintTo(const SampleShape& c, std::ostream* os) { *os << c.what; }

class SampleLengths : public testing::TestWithParam<SampleShape> {};

// Each delta steps the frame by one, so frame k is k + 1 (8-bit) or has high
// byte k + 1 (16-bit); a lone last byte of odd 16-bit data is 0xEE.
TEST_P(SampleLengths, SlotValuesAndTheNextInstrumentInStep)
{
    const SampleShape& shape = GetParam();
    XmSample sample;
    sample.type = shape.sixteen_bit ? 0x10 : 0x00;
    sample.length = shape.length;
    sample.loop_start = shape.loop_start;
    sample.loop_length = shape.loop_length;
    // A negative length makes no pass, so such a sample stores no data.
    for (int32_t k = 0; k < shape.length; ++k) {
        // With 401 bytes the lone one is k = 400, after 200 whole frames. Were it decoded or left
        // unread, the frame count or the next instrument would show it.
        const bool lone_last = shape.sixteen_bit && shape.length % 2 == 1 && k == shape.length - 1;
        // Bytes 0, 1 form the delta 0x0100, which raises the high byte by one a frame.
        sample.data.push_back(!shape.sixteen_bit ? 1 : lone_last ? 0xEE : static_cast<uint8_t>(k % 2));
    }
    XmModule module;
    module.instruments = {instrument("shape", sample), instrument("next", sample_bytes({7}))};
    const MemoryConversion run = convert_in_memory(build_xm(module));
    ASSERT_EQ(run.outcome, ReadOutcome::read);
    const SampleSlot& slot = run.sample_slots[0];
    EXPECT_EQ(slot.length_words, shape.length_words) << shape.what;
    EXPECT_EQ(slot.loop_start_words, shape.loop_start_words) << shape.what;
    EXPECT_EQ(slot.loop_length_words, shape.loop_length_words) << shape.what;
    ASSERT_EQ(slot.data.size(), shape.frames) << shape.what;
    // The odd stride keeps the checks from landing on the same value modulo 256 each time; the
    // last frame is checked on its own below.
    for (size_t k = 0; k < shape.frames; k += 997)
        EXPECT_EQ(slot.data[k], static_cast<uint8_t>(k + 1)) << shape.what << ", frame " << k;
    // back() on an empty vector is undefined, and several shapes decode no frames.
    if (shape.frames > 0) {
        EXPECT_EQ(slot.data.back(), static_cast<uint8_t>(shape.frames)) << shape.what;
    }
    EXPECT_EQ(run.sample_slots[1].name, "next                  ") << shape.what;
    EXPECT_EQ(run.sample_slots[1].data, Bytes{7}) << shape.what;
    EXPECT_EQ(run.report.find("Warning! File"), std::string::npos) << shape.what;
}

// Divisions round down, so -1 stays -1 where plain integer division would give 0; 16-bit L 7 gives
// 7 / 4 = 1 word but 3 frames. Loops are kept even without data and past 16 bits, as 131080 / 2 =
// 65540. For L 140000 the word count follows the stored length, 70000, while the frames stop at
// 131070.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleLengths,
    testing::Values(
        SampleShape{"8-bit L 100", false, 100, 10, 20, 50, 5, 10, 100},
        SampleShape{"8-bit L 101: odd frame dropped", false, 101, 11, 21, 50, 5, 10, 101},
        SampleShape{"8-bit L 0 keeps its loop", false, 0, 131080, 6, 0, 65540, 3, 0},
        SampleShape{"8-bit loop -1 stays -1", false, 4, -1, -1, 2, -1, -1, 4},
        SampleShape{"8-bit L 140000: frames kept up to 131070", false, 140000, 0, 0, 70000, 0, 0, 131070},
        SampleShape{"16-bit L 400", true, 400, 100, 200, 100, 25, 50, 200},
        SampleShape{"16-bit L 401: last byte dropped", true, 401, 100, 200, 100, 25, 50, 200},
        SampleShape{"16-bit L 7", true, 7, 3, 5, 1, 0, 1, 3},
        SampleShape{"16-bit L 1", true, 1, 0, 0, 0, 0, 0, 0},
        SampleShape{"16-bit L 131070", true, 131070, 0, 131070, 32767, 0, 32767, 65535},
        SampleShape{"16-bit loop -1 stays -1", true, 4, -1, -1, 1, -1, -1, 2},
        SampleShape{"8-bit negative L: no data, loops kept", false, -4, 10, 6, 0, 5, 3, 0},
        SampleShape{"16-bit negative L: no data, loops kept", true, -2, 8, 4, 0, 2, 1, 0}));

// The warning goes by stored bytes: 131070 of them decode to just 65535 frames, or 32767 words,
// and it is still given.
TEST(SampleLengths, SixteenBitLength131070Warns)
{
    XmSample sample;
    sample.type = 0x10;
    sample.data = Bytes(131070, 0);
    XmModule module;
    module.instruments = {instrument("wide", sample)};
    const MemoryConversion run = convert_in_memory(build_xm(module));
    EXPECT_NE(run.report.find(" Sample 0:Length 131070, Warning! Sample too large, 16-bit, Name:"),
              std::string::npos);
    EXPECT_EQ(run.sample_slots[0].length_words, 32767);
}
