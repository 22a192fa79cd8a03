// A forward-only byte source over a file descriptor or a block of memory.
//
// Reading never fails and never overruns: bytes past the end of the source
// read as 0, and the source remembers that it ran short (`truncated`), so the
// readers can follow the file layout field by field without a check after
// each read. Reads are buffered in large blocks; forward skips on a regular
// file move the file position instead of reading the bytes, and the read
// after such a skip is a short one, since it usually wants only the headers
// before the next skip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Closes its descriptor when it goes (close_source may close it before);
// it can be moved, not copied, so that one descriptor has one owner.
struct ByteSource {
    ByteSource() = default;
    ~ByteSource();
    ByteSource(ByteSource&& other) noexcept;
    ByteSource& operator=(ByteSource&& other) noexcept;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    int fd = -1;                  // open file, or -1 for a memory source
    bool seekable = false;        // regular file: skips move the file position
    uint64_t file_size = 0;       // size of a regular file when it was opened
    uint64_t file_position = 0;   // bytes of the file consumed or buffered so far; a
                                  // regular file is read from here, whatever its offset
    bool at_end = false;          // nothing more can come from the file or memory
    bool truncated = false;       // some read or skip wanted bytes past the end
    bool skipped = false;         // the file position moved since the last read
    const uint8_t* window = nullptr;  // bytes available now: [pos, end)
    size_t pos = 0;
    size_t end = 0;
    // Backing store of the window for a file source; left uninitialised, so
    // that a small file touches only the memory it fills.
    std::unique_ptr<uint8_t[]> buffer;
    size_t buffer_size = 0;
    // Where blocks that straddle the window are gathered, and where results
    // whose size the source cannot promise are collected (see source_collector).
    std::vector<uint8_t> scratch;
};

// Opens a file for reading raw bytes; false when it cannot be opened.
bool open_source_file(ByteSource& source, const char* path);
// A source over a descriptor already open for reading, which the source then
// owns and closes; a regular file is read from the descriptor's offset on.
// False when `fd` is not an open descriptor (it is closed then).
bool open_source_fd(ByteSource& source, int fd);
// A source over `size` bytes at `data`, which must outlive the source.
void open_source_memory(ByteSource& source, const uint8_t* data, size_t size);
void close_source(ByteSource& source);

// Makes at least `count` bytes available in the window when the source still
// holds that many (count must not exceed the buffer size); gives the number of
// bytes available, which is smaller only at the end of the source.
size_t source_ensure(ByteSource& source, size_t count);

// The bytes available now, at most `limit` of them; empty only at the end.
std::span<const uint8_t> source_window(ByteSource& source, uint64_t limit);
// Moves past `count` bytes of the current window.
inline void source_consume(ByteSource& source, size_t count) { source.pos += count; }

// The bytes the source can be expected to give still: those buffered and,
// for a regular file, the rest of the file by the size it had when opened.
// A guide for reserving memory, nothing more.
uint64_t source_expected_bytes(const ByteSource& source);

// Copies `count` bytes to `out`; the ones past the end are set to 0. Gives the
// number of bytes the source held.
size_t source_read(ByteSource& source, uint8_t* out, size_t count);
// Passes over `count` bytes; gives the number the source held.
uint64_t source_skip(ByteSource& source, uint64_t count);
// `count` bytes as one contiguous span: inside the window when they lie there,
// otherwise gathered in the source's scratch buffer (zeros past the end). The
// span is valid until the next call on the source.
std::span<const uint8_t> source_span(ByteSource& source, size_t count);

// For a reader that turns up to `count` items of `bytes_per_item` source bytes
// each into bytes appended to `out`: gives the vector to append them to.
// That is `out` itself, with room reserved, when the source can promise them
// all (a regular file or memory); otherwise (a pipe) the source's scratch
// buffer, so that `out` does not grow step by step while they come, and
// source_collected then appends exactly what came.
std::vector<uint8_t>& source_collector(ByteSource& source, std::vector<uint8_t>& out, uint64_t count,
                                       uint64_t bytes_per_item);
void source_collected(ByteSource& source, std::vector<uint8_t>& collector, std::vector<uint8_t>& out);

// Field readers: little-endian numbers, 0 past the end.
inline uint8_t read_u8(ByteSource& source)
{
    if (source.pos < source.end || source_ensure(source, 1) >= 1)
        return source.window[source.pos++];
    source.truncated = true;
    return 0;
}

uint16_t read_u16le(ByteSource& source);
uint32_t read_u32le(ByteSource& source);
