#include "io/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Large enough that reading costs few system calls, small enough that the
// block stays in the processor's cache while it is used (larger blocks read
// more slowly, from files and from pipes alike).
constexpr size_t read_block = 64 * 1024;
// The read after a skip: an instrument and sample header with room to spare.
constexpr size_t read_after_skip = 4 * 1024;
// A pipe holding this much lets the writer run ahead with fewer waits.
constexpr int pipe_capacity = 1024 * 1024;

// Reads more of the file after the bytes still in the window.
void refill(ByteSource& source, size_t wanted)
{
    if (source.fd < 0 || source.at_end)
        return;
    uint8_t* const buffer = source.buffer.get();
    size_t kept = source.end - source.pos;
    if (kept > 0 && source.pos > 0)
        std::memmove(buffer, buffer + source.pos, kept);
    source.pos = 0;
    source.end = kept;
    size_t limit = source.buffer_size;
    if (source.skipped) {
        limit = std::min(limit, std::max(wanted, read_after_skip));
        source.skipped = false;
    }
    while (source.end < wanted) {
        // A regular file is read at the position the source keeps, so that a
        // skip costs no call at all.
        ssize_t got = source.seekable ? ::pread(source.fd, buffer + source.end, limit - source.end,
                                                static_cast<off_t>(source.file_position))
                                      : ::read(source.fd, buffer + source.end, limit - source.end);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {  // end of file, or a read error: nothing more comes
            source.at_end = true;
            break;
        }
        source.end += static_cast<size_t>(got);
        source.file_position += static_cast<uint64_t>(got);
    }
}

}  // namespace
namespace {

// `at_start`: the descriptor was just opened, so its offset is 0.
bool open_descriptor(ByteSource& source, int fd, bool at_start)
{
    source = ByteSource{};
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        source.seekable = true;
        source.file_size = static_cast<uint64_t>(info.st_size);
        // Read from the descriptor's own offset: a file handed over open may
        // have been read from already.
        const off_t offset = at_start ? 0 : ::lseek(fd, 0, SEEK_CUR);
        source.file_position = offset > 0 ? static_cast<uint64_t>(offset) : 0;
    }
#ifdef F_SETPIPE_SZ
    if (S_ISFIFO(info.st_mode))
        ::fcntl(fd, F_SETPIPE_SZ, pipe_capacity);  // best effort: the pipe works as it is
#endif
    source.fd = fd;
    source.buffer.reset(new uint8_t[read_block]);
    source.buffer_size = read_block;
    source.window = source.buffer.get();
    return true;
}

}  // namespace

bool open_source_file(ByteSource& source, const char* path)
{
    return open_descriptor(source, ::open(path, O_RDONLY | O_CLOEXEC), true);
}

bool open_source_fd(ByteSource& source, int fd) { return open_descriptor(source, fd, false); }

void open_source_memory(ByteSource& source, const uint8_t* data, size_t size)
{
    source = ByteSource{};
    source.window = data;
    source.end = size;
    source.at_end = true;
}

void close_source(ByteSource& source)
{
    if (source.fd >= 0)
        ::close(source.fd);
    source.fd = -1;
}

ByteSource::~ByteSource() { close_source(*this); }

ByteSource::ByteSource(ByteSource&& other) noexcept { *this = std::move(other); }

ByteSource& ByteSource::operator=(ByteSource&& other) noexcept
{
    if (this == &other)
        return *this;
    close_source(*this);
    fd = std::exchange(other.fd, -1);
    seekable = other.seekable;
    file_size = other.file_size;
    file_position = other.file_position;
    at_end = other.at_end;
    truncated = other.truncated;
    skipped = other.skipped;
    window = std::exchange(other.window, nullptr);
    pos = std::exchange(other.pos, 0);
    end = std::exchange(other.end, 0);
    buffer = std::move(other.buffer);
    buffer_size = std::exchange(other.buffer_size, 0);
    scratch = std::move(other.scratch);
    return *this;
}

size_t source_ensure(ByteSource& source, size_t count)
{
    if (source.end - source.pos < count)
        refill(source, count);
    return source.end - source.pos;
}

std::span<const uint8_t> source_window(ByteSource& source, uint64_t limit)
{
    if (source.pos == source.end)
        refill(source, 1);
    size_t available = source.end - source.pos;
    if (limit < available)
        available = static_cast<size_t>(limit);
    return {source.window + source.pos, available};
}

uint64_t source_expected_bytes(const ByteSource& source)
{
    uint64_t expected = source.end - source.pos;
    if (source.seekable && !source.at_end && source.file_size > source.file_position)
        expected += source.file_size - source.file_position;
    return expected;
}

size_t source_read(ByteSource& source, uint8_t* out, size_t count)
{
    size_t done = 0;
    while (done < count) {
        std::span<const uint8_t> part = source_window(source, count - done);
        if (part.empty())
            break;
        std::memcpy(out + done, part.data(), part.size());
        source_consume(source, part.size());
        done += part.size();
    }
    if (done < count) {
        std::memset(out + done, 0, count - done);
        source.truncated = true;
    }
    return done;
}

uint64_t source_skip(ByteSource& source, uint64_t count)
{
    uint64_t done = std::min<uint64_t>(count, source.end - source.pos);
    source.pos += static_cast<size_t>(done);
    if (done < count && source.seekable && !source.at_end && count - done >= read_block) {
        // Everything buffered is used up and much is left: move the read
        // position instead. Shorter skips read through, which costs less
        // than the short read after a jump.
        uint64_t left_in_file = source.file_size > source.file_position ? source.file_size - source.file_position : 0;
        uint64_t jump = std::min(count - done, left_in_file);
        if (jump > 0) {
            source.file_position += jump;
            done += jump;
            source.skipped = true;
        }
        if (done < count)
            source.at_end = source.file_position >= source.file_size;
    }
    while (done < count) {  // a short skip, a pipe, or a file that is not what fstat said
        std::span<const uint8_t> part = source_window(source, count - done);
        if (part.empty())
            break;
        source_consume(source, part.size());
        done += part.size();
    }
    if (done < count)
        source.truncated = true;
    return done;
}

std::span<const uint8_t> source_span(ByteSource& source, size_t count)
{
    if (source.end - source.pos >= count) {
        std::span<const uint8_t> inside{source.window + source.pos, count};
        source.pos += count;
        return inside;
    }
    source.scratch.resize(count);
    source_read(source, source.scratch.data(), count);
    return {source.scratch.data(), count};
}

std::vector<uint8_t>& source_collector(ByteSource& source, std::vector<uint8_t>& out, uint64_t count,
                                       uint64_t bytes_per_item)
{
    const uint64_t held = source_expected_bytes(source) / bytes_per_item;
    std::vector<uint8_t>& collector = held >= count ? out : source.scratch;
    if (&collector == &source.scratch)
        collector.clear();
    collector.reserve(collector.size() + static_cast<size_t>(std::min(count, held)));
    return collector;
}

void source_collected(ByteSource& source, std::vector<uint8_t>& collector, std::vector<uint8_t>& out)
{
    if (&collector == &source.scratch)
        out.insert(out.end(), collector.begin(), collector.end());
}

uint16_t read_u16le(ByteSource& source)
{
    if (source_ensure(source, 2) >= 2) {
        const uint8_t* p = source.window + source.pos;
        source.pos += 2;
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    uint8_t bytes[2];
    source_read(source, bytes, 2);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t read_u32le(ByteSource& source)
{
    uint8_t bytes[4];
    if (source_ensure(source, 4) >= 4) {
        std::memcpy(bytes, source.window + source.pos, 4);
        source.pos += 4;
    } else {
        source_read(source, bytes, 4);
    }
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
