// The bulk paths of the reader and writer against plain one-byte-at-a-time
// versions: vector delta decoding, block reads with skips over files, pipes
// and memory, pattern unpacking near the end of the packed data, and the
// sink's direct writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "io/byte_sink.h"
#include "tests/test_support.h"
#include "xm/xm_reader.h"

namespace {

// A linear congruential generator modulo 2^32, so a seed gives the same bytes on every run. The
// top byte is taken because the low bits of such a generator repeat after short periods.
Bytes noise(size_t size, uint32_t seed)
{
    Bytes bytes(size);
    for (uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

// The running sum, frame by frame.
Bytes reference_decode(const Bytes& stored, size_t frames, bool sixteen_bit)
{
    Bytes out;
    uint16_t value = 0;
    for (size_t k = 0; k < frames; ++k) {
        if (sixteen_bit) {
            // A frame needs both of its bytes: 39 stored bytes give 19 frames and the odd one is
            // dropped.
            if (2 * k + 1 >= stored.size())
                break;
            // The sum must run over all 16 bits, although only the high byte is kept. Two deltas
            // of 0x0080 give 0x0080 and then 0x0100, so the output is 0, 1; adding up high bytes
            // alone would give 0, 0.
            value = static_cast<uint16_t>(value + (stored[2 * k] | (stored[2 * k + 1] << 8)));
            out.push_back(static_cast<uint8_t>(value >> 8));
        } else {
            if (k >= stored.size())
                break;
            value = static_cast<uint8_t>(value + stored[k]);
            out.push_back(static_cast<uint8_t>(value));
        }
    }
    return out;
}

struct DecodeCase {
    size_t frames;
    size_t stored_bytes;  // bytes the source holds
};

TEST(DeltaDecoding, MatchesTheRunningSum)
{
    // The small counts sit on and beside multiples of 16, where vector code hands over to its tail
    // loop. In the last row the source runs short for at least one width: {20, 39} is enough for
    // 20 frames of 8 bits but holds only 19 of 16, and {40, 33} gives 33 or 16.
    const DecodeCase cases[] = {
        {0, 0},     {1, 1},     {15, 40},   {16, 40},      {17, 40},         {31, 64},      {32, 64},
        {33, 70},   {100, 250}, {4097, 9000}, {65536 + 5, 140000}, {131070, 262140},
        {20, 19},   {20, 39},   {40, 33},   {70000, 65537},  // the source ends first
    };
    for (const bool sixteen_bit : {false, true}) {
        for (const DecodeCase& c : cases) {
            SCOPED_TRACE((sixteen_bit ? "16-bit, " : "8-bit, ") + std::to_string(c.frames) + " frames, " +
                         std::to_string(c.stored_bytes) + " bytes");
            const Bytes stored = noise(c.stored_bytes, static_cast<uint32_t>(c.frames + c.stored_bytes));
            ByteSource source;
            open_source_memory(source, stored.data(), stored.size());
            Bytes out = {0xAA, 0xBB};  // decoding appends
            const uint64_t done =
                sixteen_bit ? decode_delta_16(c.frames, source, out) : decode_delta_8(c.frames, source, out);
            Bytes expected = {0xAA, 0xBB};
            const Bytes frames = reference_decode(stored, c.frames, sixteen_bit);
            expected.insert(expected.end(), frames.begin(), frames.end());
            EXPECT_EQ(done, frames.size());
            EXPECT_EQ(out, expected);
            // Bytes left over do not count as truncation, and neither does asking for 0 frames of
            // an empty source; only missing frames do.
            EXPECT_EQ(source.truncated, frames.size() < c.frames);
        }
    }
}

// One step of a script run over a byte source; each step logs what it gave.
enum class Step { u8, u16, u32, read, skip, decode_8, decode_16 };
// The count is in bytes for read and skip and in frames for the decoders; the field steps ignore
// it.
struct Op {
    Step step;
    size_t count = 0;
};

// Flattens everything a script observes into one byte string, so that two kinds of source can be
// compared with a single equality: returned values, bytes delivered and, after each step, the
// truncated flag.
Bytes run_script(ByteSource& source, const std::vector<Op>& script)
{
    Bytes log;
    // Each value takes eight bytes, low byte first, whatever its type, so a wrong count changes
    // the log in place.
    auto put64 = [&](uint64_t value) {
        for (int shift = 0; shift < 64; shift += 8)
            log.push_back(static_cast<uint8_t>(value >> shift));
    };
    for (const Op& op : script) {
        switch (op.step) {
        case Step::u8: put64(read_u8(source)); break;
        case Step::u16: put64(read_u16le(source)); break;
        case Step::u32: put64(read_u32le(source)); break;
        case Step::read: {
            // The filler makes the tail of a short read visible. The whole buffer is logged, so
            // the sources must also agree on what they leave in the part they could not fill.
            Bytes part(op.count, 0xEE);
            put64(source_read(source, part.data(), part.size()));
            log.insert(log.end(), part.begin(), part.end());
            break;
        }
        case Step::skip: put64(source_skip(source, op.count)); break;
        case Step::decode_8:
        case Step::decode_16: {
            Bytes out;
            put64(op.step == Step::decode_8 ? decode_delta_8(op.count, source, out)
                                            : decode_delta_16(op.count, source, out));
            log.insert(log.end(), out.begin(), out.end());
            break;
        }
        }
        log.push_back(source.truncated ? 1 : 0);
    }
    return log;
}

Bytes run_over_memory(const Bytes& data, const std::vector<Op>& script)
{
    ByteSource source;
    open_source_memory(source, data.data(), data.size());
    return run_script(source, script);
}

Bytes run_over_file(const Bytes& data, const std::vector<Op>& script)
{
    TempDir dir;
    write_file(dir.file("data"), data);
    ByteSource source;
    EXPECT_TRUE(open_source_file(source, dir.file("data").c_str()));
    Bytes log = run_script(source, script);
    close_source(source);
    return log;
}

// The data is larger than a pipe usually buffers, so a thread has to feed it while the script
// reads; writing it all first would block for good.
Bytes run_over_pipe(const Bytes& data, const std::vector<Op>& script)
{
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    std::thread writer([&] {
        size_t done = 0;
        while (done < data.size()) {
            // A write to a pipe may take only part of what it is given, so the loop goes on from
            // the count returned.
            const ssize_t put = write(ends[1], data.data() + done, data.size() - done);
            if (put <= 0)
                break;
            done += static_cast<size_t>(put);
        }
        // The reader sees the end of the data only once the write end is closed; without this, a
        // step past the end would wait forever.
        close(ends[1]);
    });
    ByteSource source;
    // open_source_file takes a path, and this one names the pipe's read end.
    const std::string path = "/dev/fd/" + std::to_string(ends[0]);
    EXPECT_TRUE(open_source_file(source, path.c_str()));
    Bytes log = run_script(source, script);
    // Drain what the script left, so that the writer can finish.
    source_skip(source, data.size());
    close_source(source);
    writer.join();
    // The read end stays open until the writer has joined. If every read end were closed while it
    // was still writing, SIGPIPE would end the test program.
    close(ends[0]);
    return log;
}

TEST(ByteSourceKinds, FilePipeAndMemoryGiveTheSameBytes)
{
    const Bytes data = noise(300000, 5);
    // Positions are chosen against 64 KiB blocks and the 300000 bytes of data. In the first script
    // the read stops at 65530 and the two fields fill the block exactly, so the next read starts
    // on the boundary. In the fourth, the skip leaves 10 bytes, enough for 5 of the 100 frames
    // asked for; in the fifth, 100000 bytes are left for 131070 frames.
    const std::vector<std::vector<Op>> scripts = {
        // Reads across the block boundary at 64 KiB.
        {{Step::read, 65530}, {Step::u32}, {Step::u16}, {Step::read, 70000}, {Step::u8}},
        // A long skip, then fields and a decode across the next blocks.
        {{Step::u32}, {Step::skip, 100000}, {Step::u16}, {Step::read, 300}, {Step::decode_16, 40001},
         {Step::skip, 3}, {Step::decode_8, 70000}, {Step::u32}},
        // Short skips that read through, and one past the end.
        {{Step::skip, 10240}, {Step::u8}, {Step::skip, 65535}, {Step::u16}, {Step::skip, 65536},
         {Step::read, 10}, {Step::skip, 200000}, {Step::u32}, {Step::read, 5}},
        // Decoding more frames than the source holds.
        {{Step::skip, 299990}, {Step::decode_16, 100}},
        {{Step::skip, 200000}, {Step::decode_8, 131070}, {Step::u8}},
        // A skip to the very end, then nothing left.
        {{Step::skip, 300000}, {Step::u8}},
    };
    for (size_t k = 0; k < scripts.size(); ++k) {
        SCOPED_TRACE("script " + std::to_string(k));
        // Memory serves as the reference, being one block with no refills.
        const Bytes expected = run_over_memory(data, scripts[k]);
        EXPECT_EQ(run_over_file(data, scripts[k]), expected);
        EXPECT_EQ(run_over_pipe(data, scripts[k]), expected);
    }
}

// Unpacking one byte at a time, each field read as 0 past the end.
std::vector<XmCell> reference_unpack(const Bytes& packed, size_t wanted)
{
    std::vector<XmCell> cells;
    size_t k = 0;
    auto next = [&]() -> uint8_t { return k < packed.size() ? packed[k++] : 0; };
    // A new cell starts only while bytes remain, but a started one is always completed, with
    // zeros. The bytes 0x83, 49 give one cell of note 49 and instrument 0. The result can
    // therefore be shorter than wanted; it is not padded.
    while (cells.size() < wanted && k < packed.size()) {
        XmCell cell;
        const uint8_t first = next();
        // With the top bit set, the low five bits tell which fields follow, in this fixed order;
        // 0x80 alone is an empty cell. With it clear, the byte is itself the note and the other
        // four fields follow.
        if (first & 0x80) {
            if (first & 0x01) cell.note = next();
            if (first & 0x02) cell.instrument = next();
            if (first & 0x04) cell.volume = next();
            if (first & 0x08) cell.effect_type = next();
            if (first & 0x10) cell.effect_parameter = next();
        } else {
            cell.note = first;
            cell.instrument = next();
            cell.volume = next();
            cell.effect_type = next();
            cell.effect_parameter = next();
        }
        cells.push_back(cell);
    }
    return cells;
}

bool same_cells(const std::vector<XmCell>& a, const std::vector<XmCell>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].note != b[k].note || a[k].instrument != b[k].instrument || a[k].volume != b[k].volume ||
            a[k].effect_type != b[k].effect_type || a[k].effect_parameter != b[k].effect_parameter)
            return false;
    }
    return true;
}

TEST(PatternUnpacking, PackedDataCutAnywhere)
{
    // Cells of every packed form: full, flagged with some fields, empty.
    constexpr unsigned channels = 3;
    std::vector<XmCell> cells;
    // 66 rows of cells, two more than are kept, so that the record of 66 rows has data beyond its
    // limit.
    for (unsigned k = 0; k < 66 * channels; ++k) {
        XmCell cell;
        switch (k % 4) {
        case 0: cell = {static_cast<uint8_t>(1 + k % 90), 2, 0x40, 0x0C, 0x20}; break;
        case 1: cell.note = static_cast<uint8_t>(30 + k % 50); cell.effect_parameter = 7; break;
        case 2: break;
        case 3: cell.instrument = 9; cell.volume = 0x30; cell.effect_type = 1; break;
        }
        if (k % 8 == 7)
            cell = {0x85, 1, 2, 3, 4};  // a note of 0x80 or more: flag byte and all five fields
        cells.push_back(cell);
    }
    const Bytes packed = pack_cells(cells);
    for (const uint16_t rows : {uint16_t{64}, uint16_t{66}, uint16_t{10}}) {
        // Gives 192 cells for 64 and for 66 rows, and 30 for 10 rows, where most of the packed
        // data must be left alone.
        const size_t wanted = size_t{std::min<unsigned>(rows, 64)} * channels;
        for (size_t cut = 0; cut <= packed.size(); ++cut) {
            SCOPED_TRACE(std::to_string(rows) + " rows, cut at " + std::to_string(cut));
            // The bytes after the cut are there, but must not be read.
            Bytes buffer(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
            // Copied before the buffer grows, so the reference sees exactly the bytes up to the
            // cut.
            const Bytes part = buffer;
            // Bytes of 0xFF rather than 0 matter here: a missing field reads as 0, so an overrun
            // into zeros would go unnoticed. They also keep an overrun of up to 8 bytes inside the
            // buffer.
            buffer.resize(cut + 8, 0xFF);
            PatternRecord record;
            record.rows = rows;
            unpack_pattern(record, std::span<const uint8_t>(buffer.data(), cut), channels);
            ASSERT_TRUE(same_cells(record.cells, reference_unpack(part, wanted)));
        }
    }
}

TEST(ByteSinkPaths, FileAndMemoryGetTheSameBytes)
{
    // Several sizes lie on or just beside 32768 and 262144, so a sink that switches between
    // buffering and writing directly at such a size is tried on both sides.
    const Bytes data = noise(600000, 9);
    // (offset, size) blocks, small and large, with fills between.
    const std::pair<size_t, size_t> blocks[] = {
        {0, 1084}, {5, 131070}, {7, 3}, {100, 32767}, {200, 32768}, {0, 0}, {300, 262144}, {9, 262145}, {11, 1},
    };
    TempDir dir;
    const int fd = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ByteSink file_sink;
    open_sink_fd(file_sink, fd);
    Bytes memory;
    ByteSink memory_sink;
    open_sink_memory(memory_sink, memory);
    for (ByteSink* sink : {&file_sink, &memory_sink}) {
        for (const auto& [offset, size] : blocks) {
            sink_write(*sink, data.data() + offset, size);
            write_u8(*sink, 0x5A);
            // The small writes after each block leave the buffer partly filled at varying depths,
            // so a direct write that overtook buffered bytes would change the order in the file.
            sink_fill(*sink, 0, size % 5000);
            write_u16be(*sink, static_cast<uint32_t>(size));
        }
        // Finishing has to come before the file is read back, since bytes may still be in the
        // sink's buffer.
        EXPECT_TRUE(sink_finish(*sink));
    }
    ::close(fd);
    EXPECT_EQ(file_sink.written, memory_sink.written);
    EXPECT_EQ(read_file(dir.file("out")), memory);
}

// A module that takes every path: patterns past the 64th and longer than 64
// rows, instruments past the 31st, samples longer than a MOD slot carries,
// 16-bit samples of odd length, instruments without samples.
XmModule module_with_every_path()
{
    XmModule module;
    module.channels = 6;
    module.song_length = 70;
    for (unsigned p = 0; p < 70; ++p) {
        module.order[p] = static_cast<uint8_t>(p);
        std::vector<XmCell> cells(size_t{70} * module.channels);
        // Two cells in three stay empty. A step of 3 shares no factor with 16, so the effect types
        // 0 to 15 all occur.
        for (size_t k = 0; k < cells.size(); k += 3)
            cells[k] = {static_cast<uint8_t>(25 + (k + p) % 60), static_cast<uint8_t>(1 + p % 40), 0x40,
                        static_cast<uint8_t>(k % 16), static_cast<uint8_t>(k)};
        module.patterns.push_back(make_pattern(p % 3 == 0 ? 70 : 64, cells));
    }
    for (unsigned i = 0; i < 40; ++i) {
        XmInstrument instrument;
        instrument.name = "instrument " + std::to_string(i + 1);
        if (i % 7 != 3) {
            XmSample sample;
            const bool sixteen_bit = i % 2 == 1;
            sample.type = sixteen_bit ? 0x10 : 0x00;
            // Odd i means 16-bit, and both sizes are odd for odd i, so each 16-bit sample ends in
            // half a frame. Instrument 5 has 300001 bytes: 150000 frames and one spare byte.
            const size_t bytes = i % 5 == 0 ? 300001 : 1000 + 517 * i;
            sample.data = noise(bytes, i);
            sample.loop_start = 10;
            sample.loop_length = 200;
            instrument.sample = sample;
        }
        module.instruments.push_back(instrument);
    }
    return module;
}

// Runs the program on a file and on a pipe and holds its report and MOD against the in-memory
// conversion. The shortened sources must still convert, with status 0, and lose the same data each
// way.
TEST(EndToEnd, FilePipeAndMemoryGiveTheSameConversion)
{
    const Bytes xm = build_xm(module_with_every_path());
    for (const size_t size : {xm.size(), xm.size() - 150000, size_t{70000}}) {
        SCOPED_TRACE("first " + std::to_string(size) + " bytes");
        const Bytes source(xm.begin(), xm.begin() + static_cast<std::ptrdiff_t>(size));
        const MemoryConversion in_memory = convert_in_memory(source);
        ASSERT_EQ(in_memory.outcome, ReadOutcome::read);
        TempDir dir;
        write_file(dir.file("song.xm"), source);
        const std::string out = dir.file("song.mod");
        const ProgramRun from_file = run_program(tavrel_path(), {dir.file("song.xm"), out});
        EXPECT_EQ(from_file.status, 0);
        // The program adds a line naming its destination to the report, so the expected text is
        // built separately for each run.
        EXPECT_EQ(from_file.out, in_memory.report + "Writing " + out + "...\n");
        EXPECT_EQ(read_file(out), in_memory.mod);
        const std::string piped = dir.file("piped.mod");
        // Through cat the program's standard input is a pipe, which cannot seek, so skipped bytes
        // have to be read through.
        const ProgramRun from_pipe =
            run_program(tavrel_path(), {"/dev/stdin", piped}, "cat '" + dir.file("song.xm") + "' |");
        EXPECT_EQ(from_pipe.status, 0);
        EXPECT_EQ(from_pipe.out, in_memory.report + "Writing " + piped + "...\n");
        EXPECT_EQ(read_file(piped), in_memory.mod);
    }
}

}  // namespace
