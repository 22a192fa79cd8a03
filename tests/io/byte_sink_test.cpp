// The byte sink over a file descriptor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "convert/conversion.h"
#include "mod/mod_writer.h"
#include "tests/fixtures.h"

namespace {

Bytes write_through_file(const std::function<void(ByteSink&)>& writes)
{
    TempDir dir;
    const int fd = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    ByteSink sink;
    open_sink_fd(sink, fd);
    writes(sink);
    EXPECT_TRUE(sink_finish(sink));
    ::close(fd);
    return read_file(dir.file("out"));
}

}  // namespace

// Slots without sample data hold no buffer at all; writing their zero bytes
// must not hand a null pointer to memcpy (the sanitizer build checks this).
TEST(ByteSink, SlotsWithoutDataWriteNothing)
{
    ModuleModel model;
    reset_module_model(model);
    model.instruments[0].samples.resize(1);  // a sample of no frames
    SampleRecord sample;
    sample.held_frames = 3;
    sample.data = {7, 8, 9};
    model.instruments[1].samples = {sample};
    const ModPlan plan = plan_mod_conversion(model, ConversionOptions{});
    const Bytes out = write_through_file([&](ByteSink& sink) {
        sink_write(sink, nullptr, 0);
        write_mod_sample_data(sink, model, plan);
    });
    EXPECT_EQ(out, (Bytes{7, 8}));
}

TEST(ByteSink, LargeAndSmallWritesKeepTheirOrder)
{
    const Bytes large = counting_bytes(300000, 5);
    const Bytes out = write_through_file([&](ByteSink& sink) {
        write_u8(sink, 1);
        write_u16be(sink, 0x10203);
        sink_write(sink, large.data(), large.size());
        sink_fill(sink, 0xEE, 70000);
        write_u8(sink, 2);
    });
    ASSERT_EQ(out.size(), 3 + 300000 + 70000 + 1u);
    EXPECT_EQ(slice(out, 0, 3), (Bytes{1, 0x02, 0x03}));
    EXPECT_EQ(slice(out, 3, 300000), large);
    EXPECT_EQ(slice(out, 300003, 70000), Bytes(70000, 0xEE));
    EXPECT_EQ(out.back(), 2);
}

// Blocks go out after what is buffered and before what follows, in their
// order, to a file as to memory.
TEST(ByteSink, BlocksKeepTheirPlaceAmongTheWrites)
{
    const Bytes first = counting_bytes(40000, 1);
    const Bytes second = counting_bytes(7, 9);
    const std::span<const uint8_t> blocks[] = {first, second, first};
    const auto writes = [&](ByteSink& sink) {
        write_u8(sink, 1);
        sink_write_blocks(sink, blocks);
        write_u8(sink, 2);
    };
    Bytes expected = {1};
    for (const std::span<const uint8_t> block : blocks)
        expected.insert(expected.end(), block.begin(), block.end());
    expected.push_back(2);
    EXPECT_EQ(write_through_file(writes), expected);
    Bytes memory;
    ByteSink sink;
    open_sink_memory(sink, memory);
    writes(sink);
    EXPECT_TRUE(sink_finish(sink));
    EXPECT_EQ(memory, expected);
    EXPECT_EQ(sink.written, expected.size());
}
