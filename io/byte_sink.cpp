#include "io/byte_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr size_t write_block = 256 * 1024;
// Blocks this large (the sample data of a slot) are not copied into the
// buffer: they go out in one call together with what is buffered.
constexpr size_t direct_write = 32 * 1024;
// The parts of one gathered write: the least IOV_MAX that POSIX allows.
constexpr size_t gathered_parts = 16;

// Writes every byte of `parts`, retrying after signals and short writes;
// the first error stops it and stays in the sink.
void write_parts(ByteSink& sink, iovec* parts, int count)
{
    while (count > 0 && parts->iov_len == 0) {
        ++parts;
        --count;
    }
    while (count > 0 && sink.error == 0) {
        ssize_t put = ::writev(sink.fd, parts, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            sink.error = put < 0 ? errno : EIO;
            break;
        }
        auto left = static_cast<size_t>(put);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
}

// Writes the buffered bytes, then `count` bytes at `data`, in one call.
void write_buffered_and(ByteSink& sink, const uint8_t* data, size_t count)
{
    iovec parts[2] = {{sink.buffer.get(), sink.used}, {const_cast<uint8_t*>(data), count}};
    sink.used = 0;
    write_parts(sink, parts, 2);
}

void flush(ByteSink& sink)
{
    write_buffered_and(sink, nullptr, 0);
}

}  // namespace

void open_sink_fd(ByteSink& sink, int fd)
{
    sink = ByteSink{};
    sink.fd = fd;
    sink.buffer.reset(new uint8_t[write_block]);
    sink.buffer_size = write_block;
}

void open_sink_memory(ByteSink& sink, std::vector<uint8_t>& out)
{
    sink = ByteSink{};
    sink.memory = &out;
}

void sink_write(ByteSink& sink, const void* data, size_t count)
{
    // An empty sample's data may be a null pointer, which memcpy must not get
    // even for zero bytes.
    if (count == 0)
        return;
    sink.written += count;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (sink.memory != nullptr) {
        sink.memory->insert(sink.memory->end(), bytes, bytes + count);
        return;
    }
    if (sink.error != 0)
        return;
    if (count >= direct_write) {
        write_buffered_and(sink, bytes, count);
        return;
    }
    if (sink.used + count > sink.buffer_size)
        flush(sink);
    std::memcpy(sink.buffer.get() + sink.used, bytes, count);
    sink.used += count;
}

void sink_write_blocks(ByteSink& sink, std::span<const std::span<const uint8_t>> blocks)
{
    if (sink.memory != nullptr || sink.error != 0) {
        for (const std::span<const uint8_t> block : blocks)
            sink_write(sink, block.data(), block.size());
        return;
    }
    std::vector<iovec> parts;
    parts.reserve(blocks.size() + 1);
    parts.push_back({sink.buffer.get(), sink.used});
    for (const std::span<const uint8_t> block : blocks) {
        sink.written += block.size();
        if (parts.size() == gathered_parts) {
            write_parts(sink, parts.data(), static_cast<int>(parts.size()));
            parts.clear();
        }
        parts.push_back({const_cast<uint8_t*>(block.data()), block.size()});
    }
    sink.used = 0;
    write_parts(sink, parts.data(), static_cast<int>(parts.size()));
}

void sink_fill(ByteSink& sink, uint8_t value, size_t count)
{
    if (sink.memory != nullptr) {
        sink.memory->insert(sink.memory->end(), count, value);
        sink.written += count;
        return;
    }
    while (count > 0) {
        if (sink.used == sink.buffer_size)
            flush(sink);
        if (sink.error != 0) {
            sink.written += count;
            return;
        }
        size_t part = std::min(count, sink.buffer_size - sink.used);
        std::memset(sink.buffer.get() + sink.used, value, part);
        sink.used += part;
        sink.written += part;
        count -= part;
    }
}

bool sink_finish(ByteSink& sink)
{
    if (sink.memory == nullptr)
        flush(sink);
    return sink.error == 0;
}
