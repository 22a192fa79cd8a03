// The built program: command line, files, report on standard output, exit
// statuses and the MOD file it writes.
#include <gtest/gtest.h>

#include "tests/fixtures.h"

namespace {

// Compared whole against standard error, so the wording and the closing newline both count.
const std::string usage = "tavrel source.xm dest.mod\n";

// Runs the program with no shell prefix, and the result keeps standard output, standard error and
// the exit status apart, so tests can pin which stream a message goes to.
ProgramRun tavrel(const std::vector<std::string>& args) { return run_program(tavrel_path(), args); }

// Four channels, one pattern with one cell, one instrument with a sample.
XmModule tiny_module()
{
    // These are deltas, as XM stores samples: the running sum of 0x10, 0x10, 0xE0, 0x01 modulo 256
    // gives the frames 0x10, 0x20, 0x00, 0x01 that tiny_mod expects.
    XmSample sample = sample_bytes({0x10, 0x10, 0xE0, 0x01});
    sample.name = "sq";
    // Differs from the 0x40 set by the pattern cell, so a mix-up of the two volumes would show in
    // the MOD.
    sample.volume = 0x30;
    XmModule module;
    module.name = "tiny";
    module.tracker = "builder";
    module.patterns = {make_pattern(64, {{49, 1, 0, 0x0C, 0x40}})};
    module.instruments = {instrument("lead", sample)};
    return module;
}

// The report on tiny_module up to, but without, the Writing line, which depends on the destination
// and is appended by each test. Names keep their padding, and patterns and instruments count from
// 1 while samples count from 0. A change to tiny_module has to be carried into this text and into
// tiny_mod.
const std::string tiny_report =
    "It is an XM indeed\n"
    "Name:tiny                \n"
    "Tracker name:builder             \n"
    "Version:104\n"
    "Header size:276\n"
    "Song length:1\n"
    "Restart:0\n"
    "Channels:4\n"
    "Patterns:1\n"
    "Instruments:1\n"
    "Amiga periods:no. You have been warned.\n"
    "Tempo:6\n"
    "BPM:125\n"
    "Pattern 1:64 rows\n"
    "Instrument 1:name:lead                  , has 1 sample(s)\n"
    " Sample 0:Length 4, 8-bit, Name:sq                    \n";

// Builds the expected MOD by hand instead of through the converter, so that an error in the
// converter cannot hide in the expectation.
Bytes tiny_mod()
{
    // A header of 1084 bytes, one pattern of 64 rows * 4 channels * 4 bytes = 1024, and 4 sample
    // bytes. Whatever is not set below is expected to be 0.
    Bytes mod(1084 + 1024 + 4, 0);
    const std::string title = "tiny                ";
    std::copy(title.begin(), title.end(), mod.begin());
    const std::string name = "lead                  ";
    std::copy(name.begin(), name.end(), mod.begin() + 20);
    // The first sample record starts at 20, after the title. Its length is a big-endian count of
    // 2-byte words at offsets 22 and 23, so 4 bytes give 2 in the low byte.
    mod[20 + 23] = 2;     // length in words
    mod[20 + 25] = 0x30;  // volume
    // Song length, one position.
    mod[950] = 1;
    mod[951] = 0x7F;
    const std::string tag = "M.K.";
    std::copy(tag.begin(), tag.end(), mod.begin() + 1080);
    // Period 0x1AC = 428 for note 49, instrument 1 in the high half of the third byte, then effect
    // C with parameter 0x40.
    const uint8_t cell[] = {0x01, 0xAC, 0x1C, 0x40};
    std::copy(std::begin(cell), std::end(cell), mod.begin() + 1084);
    const uint8_t frames[] = {0x10, 0x20, 0x00, 0x01};
    // 2108 = 1084 + 1024, right behind the only pattern.
    std::copy(std::begin(frames), std::end(frames), mod.begin() + 2108);
    return mod;
}

}  // namespace

TEST(CommandLine, WrongArgumentCount)
{
    TempDir dir;
    const std::string source = dir.file("tiny.xm");
    write_file(source, build_xm(tiny_module()));
    // None, one and three arguments, on either side of the two required. The source exists, so the
    // refusal can only come from the count.
    const std::vector<std::vector<std::string>> cases = {
        {}, {source}, {source, dir.file("a.mod"), dir.file("b.mod")}};
    for (const auto& args : cases) {
        const ProgramRun run = tavrel(args);
        EXPECT_EQ(run.status, 1) << args.size();
        EXPECT_EQ(run.err, usage);
        EXPECT_EQ(run.out, "");
    }
    // Only the run with three arguments names this file; it must be refused before a destination
    // is created.
    EXPECT_FALSE(file_exists(dir.file("a.mod")));
}

TEST(CommandLine, SourceNotFound)
{
    TempDir dir;
    for (const std::string& source : {dir.file("missing.xm"), std::string()}) {
        const ProgramRun run = tavrel({source, dir.file("out.mod")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "File not found\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(file_exists(dir.file("out.mod")));
}

TEST(CommandLine, NotAnXm)
{
    TempDir dir;
    Bytes wrong = build_xm(tiny_module());
    wrong[0] = 'e';
    // A signature with one letter in the wrong case, a file ending one byte short of the 17-byte
    // signature, and a file with no bytes.
    const Bytes cases[] = {wrong, slice(build_xm(tiny_module()), 0, 16), Bytes{}};
    for (const Bytes& bytes : cases) {
        write_file(dir.file("in.xm"), bytes);
        const ProgramRun run = tavrel({dir.file("in.xm"), dir.file("out.mod")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Not an XM\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(file_exists(dir.file("out.mod")));
    }
}

TEST(CommandLine, ReportAndBytesOfATinyModule)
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

TEST(CommandLine, DestinationCannotBeCreated)
{
    TempDir dir;
    write_file(dir.file("tiny.xm"), build_xm(tiny_module()));
    // A missing parent directory and a path that is itself a directory are among the cases.
    for (const std::string& destination : {dir.file("no/such/dir/out.mod"), std::string(), dir.path}) {
        const ProgramRun run = tavrel({dir.file("tiny.xm"), destination});
        EXPECT_EQ(run.status, 255) << destination;
        EXPECT_EQ(run.err, "");
        // The source is read and reported before the destination is opened, so the full report
        // comes first and the error takes the place of the Writing line, also on standard output.
        EXPECT_EQ(run.out, tiny_report + "File error creating: " + destination + "\n");
    }
}

TEST(CommandLine, WriteErrorsAreNotDetected)
{
    // Opening /dev/full succeeds, but writes to it fail for lack of space. Systems without this
    // device skip the test.
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    write_file(dir.file("tiny.xm"), build_xm(tiny_module()));
    const ProgramRun run = tavrel({dir.file("tiny.xm"), "/dev/full"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, tiny_report + "Writing /dev/full...\n");
}

TEST(CommandLine, MoreThanOneSample)
{
    TempDir dir;
    XmModule module = tiny_module();
    module.instruments[0].sample_count = 2;
    write_file(dir.file("two.xm"), build_xm(module));
    const ProgramRun run = tavrel({dir.file("two.xm"), dir.file("out.mod")});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "");
    // The report is expected up to the sample count of the instrument line, the point where
    // conversion stops; the error continues that same line.
    EXPECT_EQ(run.out, tiny_report.substr(0, tiny_report.find("has 1")) +
                           "has 2 sample(s) Error: more than 1 sample per instrument\n");
    EXPECT_FALSE(file_exists(dir.file("out.mod")));
}

// The MOD comes out whole only if the source has been read before its bytes are replaced.
TEST(CommandLine, SourceAsDestination)
{
    TempDir dir;
    const std::string path = dir.file("song.xm");
    write_file(path, build_xm(tiny_module()));
    const ProgramRun run = tavrel({path, path});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, tiny_report + "Writing " + path + "...\n");
    EXPECT_EQ(read_file(path), tiny_mod());
}

TEST(CommandLine, ExistingDestinationIsEmptiedFirst)
{
    TempDir dir;
    write_file(dir.file("tiny.xm"), build_xm(tiny_module()));
    // Longer than the 2112 bytes of the MOD, so old bytes left behind its end would fail the
    // comparison.
    write_file(dir.file("old.mod"), Bytes(10000, 0xAA));
    EXPECT_EQ(tavrel({dir.file("tiny.xm"), dir.file("old.mod")}).status, 0);
    EXPECT_EQ(read_file(dir.file("old.mod")), tiny_mod());
}

TEST(CommandLine, CutSourceWarnsAndConverts)
{
    TempDir dir;
    Bytes bytes = build_xm(tiny_module());
    bytes.resize(bytes.size() - 2);  // two of the four sample bytes
    write_file(dir.file("cut.xm"), bytes);
    const std::string destination = dir.file("cut.mod");
    const ProgramRun run = tavrel({dir.file("cut.xm"), destination});
    EXPECT_EQ(run.status, 0);
    // The report still says Length 4, since that comes from the sample header, which the cut
    // leaves intact.
    EXPECT_EQ(run.out, tiny_report + "Warning! File truncated, missing bytes read as 0.\n" + "Writing " + destination +
                           "...\n");
    Bytes expected = tiny_mod();
    // The two missing bytes are not written as silence: the sample shrinks to 1 word and the file
    // to 2110 bytes.
    expected[20 + 23] = 1;
    expected.resize(expected.size() - 2);
    EXPECT_EQ(read_file(destination), expected);
}

TEST(CommandLine, DemoModuleConverts)
{
    TempDir dir;
    const std::string demo = std::string(TAVREL_SOURCE_DIR) + "/examples/demo.xm";
    const ProgramRun run = tavrel({demo, dir.file("demo.mod")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The in-memory conversion of the same bytes serves as the reference, so this test checks the
    // program's file handling and not the conversion itself.
    const MemoryConversion expected = convert_in_memory(read_file(demo));
    EXPECT_EQ(expected.report.find("Warning"), std::string::npos);
    EXPECT_EQ(run.out, expected.report + "Writing " + dir.file("demo.mod") + "...\n");
    const Bytes mod = read_file(dir.file("demo.mod"));
    EXPECT_EQ(mod, expected.mod);
    const ModLayout layout = read_mod_layout(mod, 0);
    EXPECT_TRUE(layout.tagged);
    // The size worked out from the MOD's own header must equal the real one, so nothing is missing
    // or left over at the end.
    EXPECT_EQ(layout.expected_size, mod.size());
}

// Keeps examples/demo.xm and its generator in step: a change to the generator's output needs the
// example file written anew.
TEST(CommandLine, DemoModuleIsWhatItsGeneratorWrites)
{
    TempDir dir;
    const ProgramRun run = run_program(TAVREL_MAKE_DEMO, {dir.file("demo.xm")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.file("demo.xm")), read_file(std::string(TAVREL_SOURCE_DIR) + "/examples/demo.xm"));
}

// Large samples, skipped instruments and patterns go through the file
// source's refills and skips; the result is the same as from memory.
TEST(CommandLine, FileSourceMatchesMemorySource)
{
    XmModule module;
    module.channels = 6;
    module.song_length = 3;
    // Only 3 of the 70 patterns are played, leaving long runs of others between them.
    module.order = {0, 40, 69};
    for (unsigned p = 0; p < 70; ++p)
        module.patterns.push_back(make_pattern(64, std::vector<XmCell>(64 * 6, XmCell{static_cast<uint8_t>(p + 25), 1,
                                                                                      0x40, 3, 7})));
    // An odd byte count, and more than the 131070 bytes that a MOD length field of 65535 words can
    // state.
    XmSample wide = sample_bytes(counting_bytes(300001), 0x10);
    XmSample long_one = sample_bytes(counting_bytes(70001, 3));
    module.instruments = {instrument("wide", wide), instrument("long", long_one)};
    // Brings the count to 34 instruments, 3 more than a MOD has slots for. Each size differs, so a
    // skip of the wrong length would put later reads out of place.
    for (unsigned k = 3; k <= 34; ++k)
        module.instruments.push_back(instrument(numbered("i", k), sample_bytes(counting_bytes(65536 + k))));
    const Bytes bytes = build_xm(module);

    TempDir dir;
    // The uncut file, then cuts that end it within the instruments past the 31st, amid the sample
    // data, and after 100 bytes, inside the XM header. Even the last must convert with status 0.
    for (const size_t cut : {size_t{0}, size_t{150000}, bytes.size() / 2, bytes.size() - 100}) {
        const Bytes source = slice(bytes, 0, bytes.size() - cut);
        write_file(dir.file("big.xm"), source);
        const ProgramRun run = tavrel({dir.file("big.xm"), dir.file("big.mod")});
        const MemoryConversion expected = convert_in_memory(source);
        EXPECT_EQ(run.status, 0) << cut;
        EXPECT_EQ(run.out, expected.report + "Writing " + dir.file("big.mod") + "...\n") << cut;
        EXPECT_EQ(read_file(dir.file("big.mod")), expected.mod) << cut;
        // Checks both directions: the warning appears for each cut file and is absent for the
        // whole one.
        EXPECT_EQ(expected.report.find("Warning! File truncated") != std::string::npos, cut != 0) << cut;
    }
}
