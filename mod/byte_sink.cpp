/*
 * Gathers small writes in a buffer ahead of a descriptor, or appends them directly to the caller's
 * vector. Writes and fills empty the buffer when it runs out of room, and sink_finish must come
 * last to push out the rest. After the first failed write, data is dropped while the count of
 * bytes written still grows.
 */
#include "mod/byte_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t write_block = 256 * 1024;

void write_fully(ByteSink& sink, const uint8_t* data, size_t count)
{
    while (count > 0 && sink.error == 0) {
        ssize_t put = ::write(sink.fd, data, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write that returns 0 sets no errno; EIO stands in, or the loss would go unnoticed.
            sink.error = put < 0 ? errno : EIO;
            break;
        }
        data += put;
        count -= static_cast<size_t>(put);
    }
}

void flush(ByteSink& sink)
{
    write_fully(sink, sink.buffer.data(), sink.used);
    sink.used = 0;
}

}  // namespace

void open_sink_fd(ByteSink& sink, int fd)
{
    sink = ByteSink{};
    sink.fd = fd;
    sink.buffer.resize(write_block);
}

void open_sink_memory(ByteSink& sink, std::vector<uint8_t>& out)
{
    sink = ByteSink{};
    sink.memory = &out;
}

void sink_write(ByteSink& sink, const void* data, size_t count)
{
    if (count == 0)  // an empty block may come without storage (null data)
        return;
    sink.written += count;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (sink.memory != nullptr) {
        sink.memory->insert(sink.memory->end(), bytes, bytes + count);
        return;
    }
    if (sink.error != 0)
        return;
    if (sink.used + count > sink.buffer.size()) {
        // Flushing first keeps the buffered bytes ahead of this block, and leaves the buffer
        // empty, so a smaller block fits below.
        flush(sink);
        if (count >= sink.buffer.size()) {  // large blocks go straight out
            write_fully(sink, bytes, count);
            return;
        }
    }
    std::memcpy(sink.buffer.data() + sink.used, bytes, count);
    sink.used += count;
}

void sink_fill(ByteSink& sink, uint8_t value, size_t count)
{
    if (sink.memory != nullptr) {
        sink.memory->insert(sink.memory->end(), count, value);
        sink.written += count;
        return;
    }
    while (count > 0) {
        if (sink.used == sink.buffer.size())
            flush(sink);
        if (sink.error != 0) {
            sink.written += count;
            return;
        }
        // From an empty buffer, a fill of 600 KiB goes in parts of 256, 256 and 88; the last stays
        // buffered.
        size_t part = std::min(count, sink.buffer.size() - sink.used);
        std::memset(sink.buffer.data() + sink.used, value, part);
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
