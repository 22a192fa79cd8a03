/*
 * Checks that a little-endian field running past the end reads its missing bytes as 0 and sets
 * truncated.
 */
#include <gtest/gtest.h>

#include "xm/xm_reader.h"

TEST(FieldReaders, ReadZerosPastTheEnd)
{
    const uint8_t bytes[] = {0x34, 0x12, 0x78};
    ByteSource source;
    open_source_memory(source, bytes, sizeof bytes);
    EXPECT_EQ(read_u16le(source), 0x1234);
    EXPECT_FALSE(source.truncated);
    EXPECT_EQ(read_u32le(source), 0x78u);
    EXPECT_TRUE(source.truncated);
}
