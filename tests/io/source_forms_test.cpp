// The program reads its source through a buffered file reader that moves the
// file position over skipped bytes, or reads them through when the source is
// a pipe; the memory form reads from one block. Modules larger than the
// reader's buffer, with skips and fields across its block boundaries, must
// convert alike through all three, whole and cut short.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <utility>

#include "io/byte_source.h"
#include "tests/test_support.h"

namespace {

Bytes filler(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

XmInstrument instrument(const std::string& name, Bytes data, uint8_t type = 0)
{
    XmSample sample;
    sample.name = name;
    sample.data = std::move(data);
    sample.type = type;
    return {name, std::nullopt, std::nullopt, sample};
}

// Packed data of plain five-byte cells, `size` bytes (a partial cell at the end).
Bytes plain_cells(size_t size, uint8_t seed)
{
    Bytes bytes = filler(size, seed);
    for (size_t k = 0; k < size; k += 5)
        bytes[k] &= 0x7F;
    return bytes;
}

struct LargeCase {
    const char* name;
    XmModule module;
};

std::vector<LargeCase> large_cases()
{
    std::vector<LargeCase> cases;

    XmModule skipped_patterns;  // patterns past the 64th are passed over
    skipped_patterns.channels = 8;
    for (unsigned p = 0; p < 70; ++p)
        skipped_patterns.patterns.push_back({64, plain_cells(4000 + p, static_cast<uint8_t>(p)), std::nullopt});
    skipped_patterns.instruments = {instrument("after", filler(3000, 1))};
    cases.push_back({"PatternsPastThe64th", skipped_patterns});

    XmModule straddling;  // packed data and fields across the first block boundary
    straddling.channels = 32;
    straddling.patterns = {{64, plain_cells(65000, 2), std::nullopt}, {64, plain_cells(3000, 3), std::nullopt}};
    straddling.instruments = {instrument("eight", filler(70000, 4)),
                              instrument("sixteen", filler(70001, 5), 0x10)};
    cases.push_back({"FieldsAcrossBlocks", straddling});

    XmModule long_samples;  // sample data past the 131070 frames a MOD sample holds
    long_samples.instruments = {instrument("long eight", filler(300000, 6)),
                                instrument("long sixteen", filler(300001, 7), 0x10),
                                instrument("short", filler(100, 8))};
    cases.push_back({"SamplesLongerThanKept", long_samples});

    XmModule long_header;  // an instrument header that runs far past its fields
    XmInstrument padded = instrument("padded", filler(500, 9));
    padded.header_size = 200000;
    long_header.instruments = {padded, instrument("next", filler(100, 10))};
    cases.push_back({"LongInstrumentHeader", long_header});

    XmModule beyond_slots;  // samples of instruments past the 31st are passed over
    for (unsigned i = 0; i < 34; ++i)
        beyond_slots.instruments.push_back(instrument(std::to_string(i), filler(i < 31 ? 10 : 90000, 11)));
    cases.push_back({"SamplesPastThe31stSlot", beyond_slots});
    return cases;
}

void PrintTo(const LargeCase& param, std::ostream* out) { *out << param.name; }

class SourceForms : public testing::TestWithParam<LargeCase> {};

// The program's report and MOD, for the file and for the same bytes through a pipe.
void expect_like_memory(const TempDir& dir, const Bytes& xm)
{
    const MemoryConversion memory = convert_in_memory(xm);
    ASSERT_EQ(memory.outcome, ReadOutcome::read);
    const std::string source = dir.file("in.xm");
    const std::string destination = dir.file("out.mod");
    write_file(source, xm);
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "through a pipe" : "from the file");
        std::remove(destination.c_str());
        const ProgramRun run = piped ? run_program(tavrel_path(), {"/dev/stdin", destination}, "cat " + source + " |")
                                     : run_program(tavrel_path(), {source, destination});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, memory.report + "Writing " + destination + "...\n");
        const Bytes mod = read_file(destination);
        EXPECT_EQ(mod.size(), memory.mod.size());
        EXPECT_TRUE(mod == memory.mod) << "the MOD files differ";
    }
}

TEST_P(SourceForms, FileAndPipeReadLikeMemory)
{
    TempDir dir;
    const Bytes xm = build_xm(GetParam().module);
    ASSERT_GT(xm.size(), 65536u);
    expect_like_memory(dir, xm);
}

TEST_P(SourceForms, FileAndPipeReadLikeMemoryWhenCut)
{
    TempDir dir;
    const Bytes whole = build_xm(GetParam().module);
    for (const size_t size : {size_t{65535}, size_t{65537}, whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
        expect_like_memory(dir, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    }
}

// One instrument placed so that the reader's first 64 KiB block ends at each
// byte of its header and sample header in turn: fields split across two
// reads, and the skip over the header's unused part crossing the boundary.
TEST(FileSource, InstrumentFieldsAcrossTheBlockBoundary)
{
    TempDir dir;
    constexpr size_t block = 65536;
    constexpr size_t first_packed_byte = 336 + 9;  // module header, pattern header
    std::vector<size_t> boundaries;  // offsets from the instrument's first byte
    for (size_t at = 1; at <= 40; ++at)
        boundaries.push_back(at);
    for (size_t at = 255; at <= 303; ++at)
        boundaries.push_back(at);
    for (const size_t at : boundaries) {
        SCOPED_TRACE("block boundary " + std::to_string(at) + " bytes into the instrument");
        XmModule module;
        module.patterns = {{64, Bytes(block - first_packed_byte - at, 0x80), std::nullopt}};
        XmInstrument one = instrument("across", filler(64, 12));
        one.sample->loop_start = 0x01020304;
        one.sample->loop_length = 0x05060708;
        module.instruments = {one, instrument("next", filler(32, 13))};
        expect_like_memory(dir, build_xm(module));
        if (testing::Test::HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(LargeModules, SourceForms, testing::ValuesIn(large_cases()),
                         [](const testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.name); });

}  // namespace

// A file source owns its descriptor: moving it hands the descriptor over,
// and the source that holds it closes it when it goes.
TEST(FileSource, ClosesItsDescriptorWhenItGoesAndHandsItOverWhenMoved)
{
    TempDir dir;
    const std::string path = dir.file("song.xm");
    write_file(path, Bytes(100, 7));
    int fd = -1;
    {
        ByteSource first;
        ASSERT_TRUE(open_source_file(first, path.c_str()));
        fd = first.fd;
        ASSERT_EQ(read_u8(first), 7);
        ByteSource second = std::move(first);
        EXPECT_EQ(first.fd, -1);
        EXPECT_EQ(second.fd, fd);
        EXPECT_EQ(read_u8(second), 7);  // the buffered window came along
        EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    }
    errno = 0;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

