// Whole conversions by the built program: report, status and MOD bytes.
#include <gtest/gtest.h>

#include "tests/tiny_module.h"

// Pins the plain case byte for byte: status 0, nothing on standard error, the fixed report plus
// one closing line, and the fixed MOD. Any change to the report text or to the MOD layout shows
// here first.
TEST(FileConversion, ReportAndBytesOfATinyModule)
{
    TempDir dir;
    write_file(dir.file("tiny.xm"), build_xm(tiny_module()));
    const std::string destination = dir.file("tiny.mod");
    const ProgramRun run = tavrel({dir.file("tiny.xm"), destination});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, tiny_report + "Writing " + destination + "...\n");
    EXPECT_EQ(read_file(destination), tiny_mod());
}

// Passes only if the source's bytes are taken in before the same path is opened for writing;
// truncating it first would leave nothing to convert.
TEST(FileConversion, SourceAsDestination)
{
    TempDir dir;
    const std::string path = dir.file("song.xm");
    write_file(path, build_xm(tiny_module()));
    const ProgramRun run = tavrel({path, path});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, tiny_report + "Writing " + path + "...\n");
    EXPECT_EQ(read_file(path), tiny_mod());
}

TEST(FileConversion, LongerExistingDestinationIsReplacedWhole)
{
    TempDir dir;
    write_file(dir.file("tiny.xm"), build_xm(tiny_module()));
    // The filler is longer than the new MOD, so writing over it without truncating would leave a
    // tail of 0xAA bytes and fail the comparison.
    write_file(dir.file("old.mod"), Bytes(10000, 0xAA));
    EXPECT_EQ(tavrel({dir.file("tiny.xm"), dir.file("old.mod")}).status, 0);
    EXPECT_EQ(read_file(dir.file("old.mod")), tiny_mod());
}

TEST(FileConversion, CutSourceWarnsAndConverts)
{
    TempDir dir;
    Bytes bytes = build_xm(tiny_module());
    bytes.resize(bytes.size() - 2);  // two of the four sample bytes
    write_file(dir.file("cut.xm"), bytes);
    const std::string destination = dir.file("cut.mod");
    const ProgramRun run = tavrel({dir.file("cut.xm"), destination});
    EXPECT_EQ(run.status, 0);
    // The report still equals tiny_report because only sample data is cut: the headers it is drawn
    // from are whole. The warning comes after it and before the line that names the destination.
    EXPECT_EQ(run.out, tiny_report + "Warning! File truncated, missing bytes read as 0.\n" + "Writing " + destination +
                           "...\n");
    Bytes expected = tiny_mod();
    // The first sample record follows the 20-byte title, and its length sits after a 22-byte name
    // as a big-endian count of words. Offset 43 is the low byte of that count: the two bytes left
    // make 1 word.
    expected[20 + 23] = 1;
    // The MOD ends with the sample bytes that were present; it is not padded with zeros up to the
    // length the XM declared.
    expected.resize(expected.size() - 2);
    EXPECT_EQ(read_file(destination), expected);
}

TEST(FileConversion, DemoModuleConverts)
{
    TempDir dir;
    const std::string demo = std::string(TAVREL_SOURCE_DIR) + "/examples/demo.xm";
    const ProgramRun run = tavrel({demo, dir.file("demo.mod")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The expectation is computed from the same file through the in-memory path, so the demo can
    // change without any bytes being edited here.
    const MemoryConversion expected = convert_in_memory(read_file(demo));
    EXPECT_EQ(expected.report.find("Warning"), std::string::npos);
    EXPECT_EQ(run.out, expected.report + "Writing " + dir.file("demo.mod") + "...\n");
    const Bytes mod = read_file(dir.file("demo.mod"));
    EXPECT_EQ(mod, expected.mod);
    // The channel count passed is 0, so the size check below holds only if the layout is found
    // from the file's own tag.
    const ModLayout layout = read_mod_layout(mod, 0);
    EXPECT_TRUE(layout.tagged);
    EXPECT_EQ(layout.expected_size, mod.size());
}

// Ties the stored demo to its generator byte for byte: a change to the generator needs the stored
// file written anew.
TEST(FileConversion, DemoModuleIsWhatItsGeneratorWrites)
{
    TempDir dir;
    const ProgramRun run = run_program(TAVREL_MAKE_DEMO, {dir.file("demo.xm")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.file("demo.xm")), read_file(std::string(TAVREL_SOURCE_DIR) + "/examples/demo.xm"));
}

// Large samples, skipped instruments and patterns go through the file
// source's refills and skips; the result is the same as from memory.
TEST(FileConversion, FileSourceMatchesMemorySource)
{
    XmModule module;
    module.channels = 6;
    module.song_length = 3;
    // Position 69 names a pattern past the 64 that a MOD holds, so the order table is tested along
    // with the pattern skips.
    module.order = {0, 40, 69};
    for (unsigned p = 0; p < 70; ++p)
        module.patterns.push_back(make_pattern(64, std::vector<XmCell>(64 * 6, XmCell{static_cast<uint8_t>(p + 25), 1,
                                                                                      0x40, 3, 7})));
    // As 16-bit data this is 150000 values and one stray byte, more than the 131070 bytes that a
    // MOD's 16-bit word count can express.
    XmSample wide = sample_bytes(counting_bytes(300001), 0x10);
    XmSample long_one = sample_bytes(counting_bytes(70001, 3));
    module.instruments = {instrument("wide", wide), instrument("long", long_one)};
    // Brings the total to 34 instruments, three past the 31 records of a MOD, each with a sample
    // of more than 64 KiB to be skipped.
    for (unsigned k = 3; k <= 34; ++k)
        module.instruments.push_back(instrument(numbered("i", k), sample_bytes(counting_bytes(65536 + k))));
    const Bytes bytes = build_xm(module);

    TempDir dir;
    // The cuts run from none to nearly everything. Removing 150000 bytes ends the file inside the
    // sample of instrument 32, one of those with no MOD record; the last cut leaves 100 bytes,
    // which end inside the XM file header.
    for (const size_t cut : {size_t{0}, size_t{150000}, bytes.size() / 2, bytes.size() - 100}) {
        const Bytes source = slice(bytes, 0, bytes.size() - cut);
        write_file(dir.file("big.xm"), source);
        const ProgramRun run = tavrel({dir.file("big.xm"), dir.file("big.mod")});
        const MemoryConversion expected = convert_in_memory(source);
        EXPECT_EQ(run.status, 0) << cut;
        EXPECT_EQ(run.out, expected.report + "Writing " + dir.file("big.mod") + "...\n") << cut;
        EXPECT_EQ(read_file(dir.file("big.mod")), expected.mod) << cut;
        // The warning must be there for each cut source and absent for the whole one, so a false
        // alarm fails as well as a missed one.
        EXPECT_EQ(expected.report.find("Warning! File truncated") != std::string::npos, cut != 0) << cut;
    }
}

// One rule names the MOD of a source, for the program's -d and the page.
TEST(ModFileName, ExtensionReplacedOrAdded)
{
    // Folders are dropped first, then a final .xm in any case is replaced; any other name gets
    // .mod added. A bare ".xm" has no stem to keep, so it becomes ".xm.mod", and "my.song.xm"
    // loses only its last extension.
    const std::pair<const char*, const char*> cases[] = {
        {"song.xm", "song.mod"},       {"SONG.XM", "SONG.mod"},   {"mixed.xM", "mixed.mod"},
        {"a.txt", "a.txt.mod"},        {"song.mod", "song.mod.mod"}, {"name", "name.mod"},
        {"my.song.xm", "my.song.mod"}, {".xm", ".xm.mod"},        {"in/deep/tune.xm", "tune.mod"},
        {"folder/", "folder.mod"},     {"x.xmm", "x.xmm.mod"},    {"x.axm", "x.axm.mod"},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(mod_file_name(source), expected) << source;
}

// One rule reads a sample-memory budget, for the program's option and the page's field.
TEST(SampleMemoryText, DecimalKiBFromOneTo16MiB)
{
    // Both ends of the range are taken, and a leading zero does not mean octal: "0512" gives 512,
    // not 330.
    const std::pair<const char*, unsigned> taken[] = {{"1", 1}, {"400", 400}, {"512", 512}, {"0512", 512}, {"16384", 16384}};
    for (const auto& [text, expected] : taken) {
        // The starting 7 matches no expected value, so a call that returns true without storing a
        // result is caught.
        unsigned kib = 7;
        EXPECT_TRUE(sample_memory_from_text(text, kib)) << text;
        EXPECT_EQ(kib, expected) << text;
    }
    // Covers both neighbours of the range (0 and 16385), a number too large for 64 bits, and text
    // that a lenient number parser would accept in part, such as "12k" or " 5".
    for (const char* text : {"", "0", "000", "16385", "99999999999999999999", "12k", "k12", "-1", "+5", " 5", "5 ",
                             "1.5", "1e3", "0x10"}) {
        unsigned kib = 7;
        EXPECT_FALSE(sample_memory_from_text(text, kib)) << "'" << text << "'";
        // A refused text must leave the caller's value as it was, so a caller can keep its default
        // after a failure.
        EXPECT_EQ(kib, 7u) << "'" << text << "'";
    }
}
