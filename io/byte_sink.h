// A forward-only byte sink over a file descriptor or a block of memory.
//
// Writes are gathered in a large buffer. The sink remembers the first write
// error and drops everything after it, so the writers can lay out the file
// without a check after each field; the caller asks `sink_finish` at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct ByteSink {
    int fd = -1;                             // open file, or -1 for memory
    std::vector<uint8_t>* memory = nullptr;  // the memory form appends here
    // Left uninitialised, so that a small file touches only what it fills.
    std::unique_ptr<uint8_t[]> buffer;
    size_t buffer_size = 0;
    size_t used = 0;
    uint64_t written = 0;  // bytes handed to the sink
    int error = 0;         // errno of the first failed write, 0 while none failed
};

void open_sink_fd(ByteSink& sink, int fd);
void open_sink_memory(ByteSink& sink, std::vector<uint8_t>& out);

void sink_write(ByteSink& sink, const void* data, size_t count);
// Writes each block in turn, as sink_write would; a file gets them in one
// call with what is buffered, none copied.
void sink_write_blocks(ByteSink& sink, std::span<const std::span<const uint8_t>> blocks);
void sink_fill(ByteSink& sink, uint8_t value, size_t count);
// Writes out what is buffered; false when any write so far has failed.
bool sink_finish(ByteSink& sink);

inline void write_u8(ByteSink& sink, uint8_t value)
{
    if (sink.memory == nullptr && sink.used < sink.buffer_size) {
        sink.buffer[sink.used++] = value;
        ++sink.written;
        return;
    }
    sink_write(sink, &value, 1);
}

// The low 16 bits of `value`, high byte first.
inline void write_u16be(ByteSink& sink, uint32_t value)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>((value >> 8) & 0xFF), static_cast<uint8_t>(value & 0xFF)};
    sink_write(sink, bytes, 2);
}
