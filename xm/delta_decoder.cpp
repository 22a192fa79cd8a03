#include "xm/xm_reader.h"

// XM sample data stores each frame as the difference from the one before,
// the first from 0, with wrap-around.

uint64_t decode_delta_8(uint64_t frames, ByteSource& source, std::vector<uint8_t>& out)
{
    uint8_t value = 0;
    uint64_t done = 0;
    while (done < frames) {
        std::span<const uint8_t> part = source_window(source, frames - done);
        if (part.empty())
            break;
        const size_t start = out.size();
        out.resize(start + part.size());
        uint8_t* dst = out.data() + start;
        for (size_t k = 0; k < part.size(); ++k) {
            value = static_cast<uint8_t>(value + part[k]);
            dst[k] = value;
        }
        source_consume(source, part.size());
        done += part.size();
    }
    if (done < frames)
        source.truncated = true;
    return done;
}

// Each 16-bit difference is two bytes, low byte first; only the high byte of
// the running value is kept.
uint64_t decode_delta_16(uint64_t frames, ByteSource& source, std::vector<uint8_t>& out)
{
    uint16_t value = 0;
    uint64_t done = 0;
    while (done < frames) {
        if (source_ensure(source, 2) < 2)
            break;  // a lone byte at the end is not a frame
        std::span<const uint8_t> part = source_window(source, (frames - done) * 2);
        const size_t count = part.size() / 2;
        const size_t start = out.size();
        out.resize(start + count);
        uint8_t* dst = out.data() + start;
        for (size_t k = 0; k < count; ++k) {
            value = static_cast<uint16_t>(value + (part[2 * k] | (part[2 * k + 1] << 8)));
            dst[k] = static_cast<uint8_t>(value >> 8);
        }
        source_consume(source, count * 2);
        done += count;
    }
    if (done < frames)
        source.truncated = true;
    return done;
}
