#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "mod/byte_sink.h"
#include "tests/test_support.h"

// The sample writer hands over the data of unused slots as empty blocks with
// no storage behind them (a null pointer): the file sink must take them
// without touching the pointer.
TEST(FileSink, TakesEmptyBlocksWithoutStorage)
{
    TempDir dir;
    const std::string path = dir.file("out.bin");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ByteSink sink;
    open_sink_fd(sink, fd);
    const Bytes empty;
    sink_write(sink, empty.data(), 0);
    sink_write(sink, "ab", 2);
    sink_write(sink, nullptr, 0);
    sink_fill(sink, 0x55, 0);
    EXPECT_TRUE(sink_finish(sink));
    ::close(fd);
    EXPECT_EQ(sink.written, 2u);
    EXPECT_EQ(read_file(path), (Bytes{'a', 'b'}));
}
