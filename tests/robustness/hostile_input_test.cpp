// Hostile but small inputs through the built program: counts and sizes that
// claim far more than the file holds, packed data and files cut short. Each
// must convert with the usual report and leave a MOD file that a reader finds
// consistent with its own header.

#include <gtest/gtest.h>

#include "testkit/hostile_modules.h"
#include "tests/test_support.h"

namespace {

// Feeds small damaged or overclaiming XM files to the built program and checks both what it prints
// and what it writes. A test gets its bytes from a module builder, and convert_file saves them in
// a temporary directory, runs the program and collects exit status, output text and MOD bytes. The
// tests then compare the report with exact pieces of text and pass the MOD to
// expect_consistent_mod, which measures it against its own header. Some go on to read single
// sample records, cells or frames at fixed offsets.
constexpr char truncation_warning[] = "Warning! File truncated, missing bytes read as 0.\n";

struct Converted {
    ProgramRun run;
    Bytes mod;
    std::string mod_path;
};

// Runs one conversion in `dir` under fixed file names. `mod` stays empty when the program leaves
// no output file, so a test that expects a refusal checks mod_path instead.
Converted convert_file(const TempDir& dir, const Bytes& xm)
{
    Converted result;
    const std::string source = dir.file("in.xm");
    result.mod_path = dir.file("out.mod");
    // CutAtEveryByteOffset calls this repeatedly with one directory; an output left by the
    // previous run would otherwise pass for this one's.
    std::remove(result.mod_path.c_str());
    write_file(source, xm);
    result.run = run_program(tavrel_path(), {source, result.mod_path});
    if (file_exists(result.mod_path))
        result.mod = read_file(result.mod_path);
    return result;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool ends_with(const std::string& text, const std::string& end)
{
    // The size test comes first because the unsigned subtraction would wrap for a text shorter
    // than `end`, and compare would then throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The MOD file is as long as its header says, with the tag of `channels`.
void expect_consistent_mod(const Bytes& mod, unsigned channels)
{
    // Title, 31 sample records, two single bytes and the order table take 20 + 930 + 2 + 128 =
    // 1080 bytes, and must be there before the layout is read. A failure here leaves only this
    // helper; the calling test goes on.
    ASSERT_GE(mod.size(), 1080u);
    const ModLayout layout = read_mod_layout(mod, channels);
    EXPECT_EQ(layout.channels, channels);
    EXPECT_EQ(mod.size(), layout.expected_size) << "patterns " << layout.pattern_count << ", sample bytes "
                                                << layout.sample_bytes;
}

// Slots count from 0. The length is a big-endian number of 2-byte words at byte 22 of a 30-byte
// record, so slot 1 is read at 20 + 30 + 22 = 72. `mod` must reach past that offset, which is not
// checked here.
unsigned record_length_words(const Bytes& mod, unsigned slot)
{
    const size_t at = 20 + size_t{slot} * 30 + 22;
    return static_cast<unsigned>(mod[at] << 8 | mod[at + 1]);
}

TEST(HostileInput, ManyLongEmptyPatterns)
{
    TempDir dir;
    const Converted c = convert_file(dir, hostile_empty_patterns());
    EXPECT_EQ(c.run.status, 0) << c.run.err;
    // Full equality, so that no other message may appear on the error stream.
    EXPECT_EQ(c.run.err, loss_summary_of(hostile_empty_patterns()));
    EXPECT_TRUE(contains(c.run.out, "Channels:32\nPatterns:256\n"));
    EXPECT_TRUE(contains(c.run.out, "Pattern 1:empty pattern. Warning! Length not 64 rows, 65535 rows\n"));
    EXPECT_TRUE(contains(c.run.out, "Pattern 256:empty pattern. Warning! Length not 64 rows, 65535 rows\n"));
    EXPECT_FALSE(contains(c.run.out, truncation_warning));
    expect_consistent_mod(c.mod, 32);
    const ModLayout layout = read_mod_layout(c.mod, 32);
    EXPECT_EQ(layout.pattern_count, 64u);
    // Of the 256 patterns 64 are written, with 64 rows each whatever the XM claims: 1084 + 524288
    // = 525372 bytes, which leaves no room for sample data.
    EXPECT_EQ(c.mod.size(), 1084u + 64u * 64 * 32 * 4);
    const auto first_nonzero = std::find_if(c.mod.begin() + 1084, c.mod.end(), [](uint8_t b) { return b != 0; });
    EXPECT_EQ(first_nonzero, c.mod.end()) << "a pattern cell is not empty";
}

TEST(HostileInput, CountsClaimedInA400ByteFile)
{
    TempDir dir;
    const Bytes xm = hostile_claimed_counts();
    ASSERT_EQ(xm.size(), 400u);
    const Converted c = convert_file(dir, xm);
    EXPECT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_TRUE(contains(c.run.out, "Patterns:65535\nInstruments:65535\nWarning! Too many instruments.\n"));
    EXPECT_TRUE(contains(c.run.out, "Pattern 1:Warning! Length not 64 rows, 2 rows\n"));
    EXPECT_TRUE(contains(c.run.out, "Pattern 65535:empty pattern. Warning! Length not 64 rows, 0 rows\n"));
    // Matching the end of the output fixes the order: the last claimed instrument, then the
    // truncation warning, then the line about writing.
    EXPECT_TRUE(ends_with(c.run.out, "Instrument 65535:name:                      , has 0 sample(s)\n" +
                                         std::string(truncation_warning) + "Writing " + c.mod_path + "...\n"));
    expect_consistent_mod(c.mod, 4);
    for (unsigned s = 0; s < 31; ++s)
        EXPECT_EQ(record_length_words(c.mod, s), 0u) << "slot " << s;
}

class HugeSampleLength : public testing::TestWithParam<bool> {};

TEST_P(HugeSampleLength, KeepsOnlyTheFramesTheFileHolds)
{
    const bool sixteen_bit = GetParam();
    TempDir dir;
    const Converted c = convert_file(dir, hostile_sample_length(sixteen_bit));
    EXPECT_EQ(c.run.status, 0) << c.run.err;
    // The report gives the length the header claims, while the MOD checks below expect the length
    // of the data found.
    EXPECT_TRUE(contains(c.run.out, std::string(" Sample 0:Length 2147483647, Warning! Sample too large, ") +
                                        (sixteen_bit ? "16" : "8") + "-bit, Name:small                 \n" +
                                        truncation_warning));
    expect_consistent_mod(c.mod, 4);
    // A negative frame shows as its two's complement byte: -20 is 236. In 16 bits -200 is 0xFF38
    // and keeps 0xFF, and 300 is 0x012C and keeps 0x01.
    EXPECT_EQ(record_length_words(c.mod, 0), 4u);  // the 8 frames stored
    // 8-bit frames 10, -20, 30, ...; 16-bit ones 100, -200, 300, ... keep their high byte.
    const Bytes frames = sixteen_bit ? Bytes{0x00, 0xFF, 0x01, 0xFE, 0x01, 0xFD, 0x02, 0xFC}
                                     : Bytes{10, 236, 30, 216, 50, 196, 70, 176};
    // Sample data ends a MOD, so the frames of its one filled slot are the last 8 bytes. The size
    // is asserted first because stepping back past the start of the vector is undefined.
    ASSERT_GE(c.mod.size(), frames.size());
    EXPECT_EQ(Bytes(c.mod.end() - 8, c.mod.end()), frames) << hex(c.mod, c.mod.size() - 8, 8);
}

INSTANTIATE_TEST_SUITE_P(Depths, HugeSampleLength, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "16bit" : "8bit"; });

TEST(HostileInput, HugeInstrumentHeaderSize)
{
    TempDir dir;
    const Converted c = convert_file(dir, hostile_instrument_header_size());
    EXPECT_EQ(c.run.status, 0) << c.run.err;
    // The header reaches past the end: its sample header and the second
    // instrument read as zeros.
    EXPECT_TRUE(contains(c.run.out, "Instrument 1:name:first                 , has 1 sample(s)\n"
                                    " Sample 0:Length 0, 8-bit, Name:                      \n"
                                    "Instrument 2:name:                      , has 0 sample(s)\n" +
                                        std::string(truncation_warning)));
    expect_consistent_mod(c.mod, 4);
    EXPECT_EQ(record_length_words(c.mod, 0), 0u);
    // The instrument name comes before the part that is cut off, so it still reaches the first
    // sample record, whose name starts at byte 20.
    EXPECT_EQ(std::string(c.mod.begin() + 20, c.mod.begin() + 25), "first");
}

// `packed` and `packed_size` are used only when `truncated` is set; otherwise the test takes its
// whole file from hostile_packed_cut. A set packed_size is the size claimed for the pattern, which
// may exceed the bytes in `packed`.
struct PackedCutCase {
    const char* name;
    Bytes packed;
    std::optional<uint16_t> packed_size;
    bool truncated;
};

// GoogleTest finds this by argument type and prints the name instead of a dump of the struct's
// bytes.
void PrintTo(const PackedCutCase& param, std::ostream* out) { *out << param.name; }

class PackedDataCut : public testing::TestWithParam<PackedCutCase> {};

TEST_P(PackedDataCut, LeavesTheMissingFieldsZero)
{
    const PackedCutCase& param = GetParam();
    TempDir dir;
    Bytes xm;
    if (param.truncated) {
        // The packed data is the last thing in the file, and shorter than its size.
        XmModule module;
        module.patterns = {XmPattern{64, param.packed, param.packed_size}};
        xm = build_xm(module);
    } else {
        // Here the file itself is complete and an instrument follows the short pattern data, so no
        // truncation warning may appear.
        xm = hostile_packed_cut();
    }
    const Converted c = convert_file(dir, xm);
    EXPECT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_TRUE(contains(c.run.out, "Pattern 1:64 rows\n"));
    EXPECT_EQ(contains(c.run.out, truncation_warning), param.truncated);
    if (!param.truncated) {  // the instrument after the pattern is read in step
        EXPECT_TRUE(contains(c.run.out, "Instrument 1:name:after                 , has 1 sample(s)\n"
                                        " Sample 0:Length 8, 8-bit, Name:small                 \n"));
    }
    expect_consistent_mod(c.mod, 4);
    // One pattern of 64 rows, 4 channels and 4 bytes a cell takes 1024 bytes. The size is asserted
    // again because a failed assertion in the helper does not stop this test.
    ASSERT_GE(c.mod.size(), 1084u + 1024);
    // Note 49 is period 428 (0x1AC); instrument 1 where the data holds it.
    const Bytes expected = param.truncated ? Bytes{0x01, 0xAC, 0x00, 0x00} : Bytes{0x01, 0xAC, 0x10, 0x00};
    // The instrument's low four bits sit in the upper half of a cell's third byte, so instrument 1
    // reads as 0x10.
    EXPECT_EQ(Bytes(c.mod.begin() + 1084, c.mod.begin() + 1088), expected) << hex(c.mod, 1084, 4);
    const auto first_nonzero = std::find_if(c.mod.begin() + 1088, c.mod.begin() + 1084 + 1024,
                                            [](uint8_t b) { return b != 0; });
    EXPECT_EQ(first_nonzero, c.mod.begin() + 1084 + 1024) << "a cell after the cut is not empty";
}

// In the second case 0x9F announces all five fields of a cell, but only the note, 49, follows: 2
// bytes stored where 5 are claimed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackedDataCut,
    testing::Values(PackedCutCase{"FlagNamesFieldsPastThePackedSize", {}, std::nullopt, false},
                    PackedCutCase{"FileEndsInsideTheCell", {0x9F, 49}, 5, true}),
    [](const testing::TestParamInfo<PackedCutCase>& info) { return std::string(info.param.name); });

// Sizes run from the empty file up to and including the whole one, which is the only pass that
// must give no warning. A cut to 68 bytes ends just before the channel count and one to 69 holds
// its low byte, so the expected channels change from 0 to 4 there.
TEST(HostileInput, CutAtEveryByteOffset)
{
    TempDir dir;
    const Bytes whole = small_valid_module();
    for (size_t size = 0; size <= whole.size(); ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " of " + std::to_string(whole.size()) + " bytes");
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const Converted c = convert_file(dir, cut);
        // The text that opens an XM is 17 bytes long, so a shorter file cannot be recognised and
        // is refused without an output file.
        if (size < 17) {
            EXPECT_EQ(c.run.status, 1);
            EXPECT_EQ(c.run.out, "");
            EXPECT_EQ(c.run.err, "Not an XM\n");
            EXPECT_FALSE(file_exists(c.mod_path));
            continue;
        }
        // From 17 bytes on a cut is no error: the warning goes to the standard output, and the
        // error stream holds just the loss summary.
        EXPECT_EQ(c.run.status, 0) << c.run.err;
        EXPECT_EQ(c.run.err, loss_summary_of(cut));
        const std::string writing = "Writing " + c.mod_path + "...\n";
        if (size < whole.size())
            EXPECT_TRUE(ends_with(c.run.out, std::string("\n") + truncation_warning + writing)) << c.run.out;
        else
            EXPECT_FALSE(contains(c.run.out, truncation_warning));
        // The channel count's low byte (4) is at offset 68; cut before it, it reads as 0.
        expect_consistent_mod(c.mod, size > 68 ? 4 : 0);
        if (testing::Test::HasFailure())
            break;  // one cut's messages are enough
    }
}

}  // namespace
