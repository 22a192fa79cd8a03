// The input field readers and the text filter of XM names.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/fixtures.h"
#include "xm/xm_reader.h"

namespace {

ByteSource memory_source(const Bytes& bytes)
{
    ByteSource source;
    open_source_memory(source, bytes.data(), bytes.size());
    return source;
}

}  // namespace

TEST(FieldReaders, LittleEndianNumbers)
{
    // The reads take 1 + 2 + 4 + 4 = 11 bytes, exactly the input, so the truncated flag must still
    // be clear at the end.
    const Bytes bytes = {0xAB, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
    ByteSource source = memory_source(bytes);
    EXPECT_EQ(read_u8(source), 0xAB);
    EXPECT_EQ(read_u16le(source), 0x1234);
    EXPECT_EQ(read_u32le(source), 0x12345678u);
    EXPECT_EQ(static_cast<int32_t>(read_u32le(source)), -1);
    EXPECT_FALSE(source.truncated);
}

TEST(FieldReaders, ZerosPastTheEnd)
{
    const Bytes bytes = {0x34, 0x12, 0x78};
    ByteSource source = memory_source(bytes);
    EXPECT_EQ(read_u16le(source), 0x1234);
    EXPECT_FALSE(source.truncated);
    // Only 0x78 is left for a four-byte read; the three missing bytes count as 0 and the value
    // that is there survives.
    EXPECT_EQ(read_u32le(source), 0x78u);
    EXPECT_TRUE(source.truncated);
    EXPECT_EQ(read_u8(source), 0);
    EXPECT_EQ(read_u16le(source), 0);
}

TEST(FieldReaders, ReadingTheLastByteIsNotTruncation)
{
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7};
    ByteSource source = memory_source(bytes);
    read_u32le(source);
    read_u16le(source);
    EXPECT_EQ(read_u8(source), 7);
    EXPECT_FALSE(source.truncated);
    // Truncation is flagged by the first read beyond the end, not by reaching it.
    read_u8(source);
    EXPECT_TRUE(source.truncated);
}

struct FilterCase {
    uint8_t byte;
    char expected;
};

// GoogleTest calls this to name a failing case. The cast to int prints the byte as a number
// instead of a character.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << "byte " << int{c.byte}; }

class TextFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(TextFilter, OneByteBetweenLetters)
{
    const Bytes bytes = {'a', GetParam().byte, 'b'};
    ByteSource source = memory_source(bytes);
    char text[4];
    // Filling with 'x' first proves that the reader writes the terminator itself.
    std::memset(text, 'x', sizeof text);
    read_text_field(source, 3, text);
    EXPECT_EQ(text[0], 'a');
    EXPECT_EQ(text[1], GetParam().expected);
    EXPECT_EQ(text[2], 'b');
    EXPECT_EQ(text[3], '\0');
}

// The cases sit on both sides of the limits: 0x20 turns to a space and 0x21 passes, 0x7A passes
// and 0x7B turns to a space, although 0x7B is printable ASCII.
INSTANTIATE_TEST_SUITE_P(Values, TextFilter,
                         testing::Values(FilterCase{0x7B, ' '}, FilterCase{0x7E, ' '}, FilterCase{0xE9, ' '},
                                         FilterCase{0x20, ' '}, FilterCase{0x00, ' '}, FilterCase{0x1F, ' '},
                                         FilterCase{0xFF, ' '}, FilterCase{0x21, '!'}, FilterCase{0x7A, 'z'},
                                         FilterCase{0x41, 'A'}));

TEST(TextField, ZeroBytesFillOutTheWidth)
{
    Bytes bytes;
    put_text(bytes, "Song", 20);
    bytes.push_back('X');  // the next field
    ByteSource source = memory_source(bytes);
    char text[21];
    read_text_field(source, 20, text);
    EXPECT_EQ(std::string(text), "Song                ");
    // Reading 'X' next shows that the field consumed exactly its 20 bytes.
    EXPECT_EQ(read_u8(source), 'X');
}

TEST(TextField, PastTheEndIsSpaces)
{
    const Bytes bytes = {'a', 'b'};
    ByteSource source = memory_source(bytes);
    char text[6];
    read_text_field(source, 5, text);
    // The three missing bytes read as 0, and the filter turns 0 into a space.
    EXPECT_EQ(std::string(text), "ab   ");
    EXPECT_TRUE(source.truncated);
}
