// The front of the MOD file: title, sample records, song length, restart
// byte, order table and format tag.
#include <gtest/gtest.h>

#include "convert/conversion.h"
#include "mod/mod_writer.h"
#include "tests/fixtures.h"

namespace {

// Checks what the MOD holds ahead of its pattern data. Modules are built in memory, serialised by
// build_xm and run through convert_in_memory, and slices of the result are compared with bytes
// worked out by hand. The clipping test instead fills a ModuleModel and calls the planner, the
// header writer and the sample writer itself, in that order. Sample input is written as XM deltas,
// so expected data are running sums. A 30-byte record is a 22-byte name, then length, finetune,
// volume, loop start and loop length.
Bytes record_of(const Bytes& mod, unsigned slot) { return slice(mod, mod_record_offset + slot * mod_record_size, 30); }

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

TEST(ModHeader, FourChannelsTwoPatternsOneInstrument)
{
    // Deltas add up modulo 256 to 0x10, 0x20, 0x00, 0x01, the four bytes expected at the end of
    // the file.
    XmSample sample = sample_bytes({0x10, 0x10, 0xE0, 0x01});
    sample.volume = 0x30;
    // The record keeps the upper nibble: 0xF0 becomes 0x0F.
    sample.finetune = -16;  // 0xF0
    // Loop fields count bytes here and 16-bit words in the record, so 2 is written as 1.
    sample.loop_start = 2;
    sample.loop_length = 2;
    sample.type = 1;  // forward loop
    XmModule module;
    module.name = "Title {x}";
    module.channels = 4;
    module.restart = 5;
    module.song_length = 2;
    module.order[1] = 1;
    module.patterns = {make_pattern(64, {{49, 1, 0, 0x0C, 0x40}}), make_pattern(64, {{}, {25, 1, 0, 0, 0}})};
    module.instruments = {instrument("ABCDEFGHIJKLMNOPQRSTUV", sample)};
    const Bytes mod = convert_in_memory(build_xm(module)).mod;

    ASSERT_EQ(mod.size(), 1084u + 2 * 1024 + 4);
    // Braces turn into spaces, and the title is padded to 20 bytes with spaces, not zeros.
    EXPECT_EQ(slice(mod, 0, 20), text_bytes("Title  x            "));
    Bytes first = text_bytes("ABCDEFGHIJKLMNOPQRSTUV");
    first.insert(first.end(), {0x00, 0x02, 0x0F, 0x30, 0x00, 0x01, 0x00, 0x01});
    EXPECT_EQ(record_of(mod, 0), first);
    for (unsigned s = 1; s < 31; ++s)
        EXPECT_EQ(record_of(mod, s), Bytes(30, 0)) << "record " << s + 1;
    EXPECT_EQ(mod[950], 2);
    // The module's restart of 5 does not reach the MOD; byte 951 holds 0x7F regardless.
    EXPECT_EQ(mod[951], 0x7F);
    EXPECT_EQ(slice(mod, 952, 3), (Bytes{0, 1, 0}));
    // With the three entries above this makes 128 order bytes, 952 to 1079, ending where the tag
    // starts.
    EXPECT_EQ(slice(mod, 955, 125), Bytes(125, 0));
    EXPECT_EQ(slice(mod, 1080, 4), text_bytes("M.K."));
    // Note 49 has period 428 = 0x1AC. Instrument 1 sits in the upper nibble of the third byte,
    // beside effect 0xC.
    EXPECT_EQ(slice(mod, 1084, 4), (Bytes{0x01, 0xAC, 0x1C, 0x40}));
    EXPECT_EQ(slice(mod, 1084 + 1024 + 4, 4), (Bytes{0x06, 0xB0, 0x10, 0x00}));
    EXPECT_EQ(slice(mod, 1084 + 2048, 4), (Bytes{0x10, 0x20, 0x00, 0x01}));
}

TEST(ModHeader, SlotsWithoutInstrumentAreEmptyRecords)
{
    XmModule module = module_with({instrument("one"), instrument("two", sample_bytes({1, 1})), instrument("")});
    const Bytes mod = convert_in_memory(build_xm(module)).mod;
    Bytes one = text_bytes("one                   ");
    // An instrument without a sample keeps its space-padded name, while the eight bytes after it
    // stay 0, volume and loop length included.
    one.resize(30, 0);
    Bytes two = text_bytes("two                   ");
    two.insert(two.end(), {0x00, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00});
    Bytes blank = text_bytes("                      ");
    // 22 spaces set this record apart from the unused slots below, whose name bytes are 0.
    blank.resize(30, 0);
    EXPECT_EQ(record_of(mod, 0), one);
    EXPECT_EQ(record_of(mod, 1), two);
    EXPECT_EQ(record_of(mod, 2), blank);
    for (unsigned s = 3; s < 31; ++s)
        EXPECT_EQ(record_of(mod, s), Bytes(30, 0)) << "record " << s + 1;
}

TEST(ModHeader, LengthClippedTo65535Words)
{
    // Filling the model directly lets a record claim 0x7FFFFFFE frames while holding at most
    // 131070 bytes of data.
    ModuleModel model;
    reset_module_model(model);
    // Frames held, and the record length they give.
    const std::pair<uint32_t, Bytes> cases[] = {
        {131068, {0xFF, 0xFE}}, {131070, {0xFF, 0xFF}}, {131072, {0xFF, 0xFF}}, {0x7FFFFFFE, {0xFF, 0xFF}}};
    for (unsigned s = 0; s < 4; ++s) {
        SampleRecord sample;
        sample.held_frames = cases[s].first;
        sample.length_frames = static_cast<int32_t>(cases[s].first);
        // The slot number is the fill value, so the output shows which slot a byte came from.
        sample.data.assign(std::min<size_t>(cases[s].first, 131070), static_cast<uint8_t>(s));
        model.instruments[s].samples = {sample};
    }
    const ModPlan plan = plan_mod_conversion(model, ConversionOptions{});
    Bytes out;
    ByteSink sink;
    open_sink_memory(sink, out);
    write_mod_header(sink, plan);
    // No patterns are written between the two calls, so sample data starts exactly here.
    const size_t header_end = out.size();
    write_mod_sample_data(sink, model, plan);
    for (unsigned s = 0; s < 4; ++s)
        EXPECT_EQ(slice(out, mod_record_offset + s * mod_record_size + 22, 2), cases[s].second) << s;
    // Slot 0 gives 65534 words, or 131068 bytes; the other three stop at 65535 words, or 131070
    // bytes.
    EXPECT_EQ(out.size() - header_end, 131068u + 3 * 131070u);
    EXPECT_EQ(out[header_end + 131068], 1);  // slot 1 follows slot 0 at once
    EXPECT_EQ(out.back(), 3);
}

TEST(ModHeader, LoopValuesAsTheirLow16Bits)
{
    XmSample sample;
    sample.length = 0;
    // In words this is 65540, whose low 16 bits are 4; the length below is 0x31234 words, cut to
    // 0x1234.
    sample.loop_start = 2 * (65536 + 4);
    sample.loop_length = 2 * (0x30000 + 0x1234);
    sample.type = 2;  // ping-pong
    XmSample negative;
    negative.type = 1;
    negative.length = 0;
    // Halving rounds down, so -1 stays -1 and is written as 0xFFFF, where division toward zero
    // would give 0. The length -4 becomes -2, 0xFFFE.
    negative.loop_start = -1;
    negative.loop_length = -4;
    XmModule module = module_with({instrument("a", sample), instrument("b", negative)});
    const Bytes mod = convert_in_memory(build_xm(module)).mod;
    EXPECT_EQ(slice(mod, mod_record_offset + 22, 8), (Bytes{0x00, 0x00, 0x00, 0x40, 0x00, 0x04, 0x12, 0x34}));
    EXPECT_EQ(slice(mod, mod_record_offset + 30 + 22, 8), (Bytes{0x00, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF, 0xFE}));
}

// Loop values reach the record only when the XM sample loops (type bits 0
// and 1); a sample that stores loop values without looping gets none.
TEST(ModHeader, LoopOnlyForSamplesThatLoop)
{
    // Start 4 and length 6 are bytes. For 8-bit data they make 2 and 3 words; with type bit 0x10
    // they are 2 and 3 frames, so 1 word each, the odd frame being lost.
    const std::pair<uint8_t, Bytes> cases[] = {{0x00, {0, 0, 0, 0}}, {0x01, {0, 2, 0, 3}},
                                               {0x02, {0, 2, 0, 3}}, {0x03, {0, 2, 0, 3}},
                                               {0x10, {0, 0, 0, 0}}, {0x11, {0, 1, 0, 1}}};
    for (const auto& [type, loop] : cases) {
        XmSample sample = sample_bytes(Bytes(16, 1), type);
        sample.loop_start = 4;
        sample.loop_length = 6;
        const Bytes mod = convert_in_memory(build_xm(module_with({instrument("l", sample)}))).mod;
        EXPECT_EQ(slice(mod, mod_record_offset + 26, 4), loop) << "type " << int{type};
    }
}

struct TagCase {
    uint16_t channels;
    const char* tag;  // nullptr: no tag
};

// GoogleTest finds this by argument lookup and uses it to show the parameter in failure messages.
void PrintTo(const TagCase& c, std::ostream* os) { *os << c.channels << " channels"; }

class FormatTag : public testing::TestWithParam<TagCase> {};

TEST_P(FormatTag, TagAndWhereThePatternsStart)
{
    const TagCase& c = GetParam();
    XmModule module;
    module.channels = c.channels;
    module.patterns = {XmPattern{}};
    module.instruments = {instrument("s", sample_bytes({9, 0}))};
    const Bytes mod = convert_in_memory(build_xm(module)).mod;
    // Without a tag its four bytes are left out altogether, and what follows moves up to 1080.
    const size_t patterns_at = c.tag != nullptr ? 1084 : 1080;
    const size_t written = std::min<size_t>(c.channels, 32);  // the first 32 of a wider module
    // 33 channels give 1084 + 64 * 4 * 32 + 2 = 9278 bytes, the same as 32; no channels give 1080
    // + 2.
    ASSERT_EQ(mod.size(), patterns_at + 64 * 4 * written + 2) << c.channels;
    if (c.tag != nullptr) {
        EXPECT_EQ(slice(mod, 1080, 4), text_bytes(c.tag));
    }
    EXPECT_EQ(slice(mod, patterns_at, 64 * 4 * written), Bytes(64 * 4 * written, 0));
    EXPECT_EQ(slice(mod, mod.size() - 2, 2), (Bytes{9, 9}));
}

// Four channels use M.K., other one-digit counts nCHN and two-digit counts nnCH. Counts above 32
// get the tag of the 32 channels written.
INSTANTIATE_TEST_SUITE_P(
    Channels, FormatTag,
    testing::Values(TagCase{4, "M.K."}, TagCase{6, "6CHN"}, TagCase{8, "8CHN"}, TagCase{10, "10CH"},
                    TagCase{12, "12CH"}, TagCase{14, "14CH"}, TagCase{16, "16CH"}, TagCase{18, "18CH"},
                    TagCase{20, "20CH"}, TagCase{22, "22CH"}, TagCase{24, "24CH"}, TagCase{26, "26CH"},
                    TagCase{28, "28CH"}, TagCase{30, "30CH"}, TagCase{32, "32CH"}, TagCase{0, nullptr},
                    TagCase{1, "1CHN"}, TagCase{2, "2CHN"}, TagCase{3, "3CHN"}, TagCase{5, "5CHN"},
                    TagCase{7, "7CHN"}, TagCase{9, "9CHN"}, TagCase{11, "11CH"}, TagCase{31, "31CH"},
                    TagCase{33, "32CH"}, TagCase{34, "32CH"}, TagCase{64, "32CH"}, TagCase{58880, "32CH"}));
