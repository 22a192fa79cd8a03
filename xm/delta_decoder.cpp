#include <algorithm>

#include "xm/xm_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// XM sample data stores each frame as the difference from the one before,
// the first from 0, with wrap-around. Decoding is a running sum; on x86 it
// is summed sixteen bytes at a time (a prefix sum in a vector register,
// plus the running value carried from the vector before).

namespace {

#if defined(__SSE2__)
// Every lane of the result holds the last byte (8-bit lanes) or word
// (16-bit lanes) of `x`.
inline __m128i last_byte_everywhere(__m128i x)
{
    const __m128i high = _mm_unpackhi_epi8(x, x);                 // bytes 8..15, each twice
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(high, 0xFF), 0xFF);
}
inline __m128i last_word_everywhere(__m128i x) { return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF); }

inline __m128i prefix_sum_8(__m128i x)
{
    x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    return _mm_add_epi8(x, _mm_slli_si128(x, 8));
}
inline __m128i prefix_sum_16(__m128i x)
{
    x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
    return _mm_add_epi16(x, _mm_slli_si128(x, 8));
}
#endif

// Decodes `count` 8-bit frames from `in` to `out`, continuing from `value`;
// gives the last value.
uint8_t decode_run_8(const uint8_t* in, uint8_t* out, size_t count, uint8_t value)
{
    size_t k = 0;
#if defined(__SSE2__)
    if (count >= 16) {
        __m128i carry = _mm_set1_epi8(static_cast<char>(value));
        for (; k + 16 <= count; k += 16) {
            const __m128i sums = prefix_sum_8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_add_epi8(sums, carry));
            carry = _mm_add_epi8(carry, last_byte_everywhere(sums));
        }
        value = static_cast<uint8_t>(_mm_cvtsi128_si32(carry));
    }
#endif
    for (; k < count; ++k) {
        value = static_cast<uint8_t>(value + in[k]);
        out[k] = value;
    }
    return value;
}

// Decodes `count` 16-bit frames (two bytes each, low byte first) from `in`,
// keeping the high byte of each value, or of the value rounded to the nearest
// multiple of 256 (saturating at the top); gives the last value.
uint16_t decode_run_16(const uint8_t* in, uint8_t* out, size_t count, uint16_t value, bool rounded)
{
    size_t k = 0;
#if defined(__SSE2__)
    if (count >= 16) {
        __m128i carry = _mm_set1_epi16(static_cast<short>(value));
        for (; k + 16 <= count; k += 16) {
            const __m128i low = prefix_sum_16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k)));
            const __m128i high = prefix_sum_16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k + 16)));
            const __m128i first = _mm_add_epi16(low, carry);
            carry = _mm_add_epi16(carry, last_word_everywhere(low));
            const __m128i second = _mm_add_epi16(high, carry);
            carry = _mm_add_epi16(carry, last_word_everywhere(high));
            const __m128i half = _mm_set1_epi16(rounded ? 0x80 : 0);
            const __m128i bytes = _mm_packus_epi16(_mm_srli_epi16(_mm_adds_epi16(first, half), 8),
                                                   _mm_srli_epi16(_mm_adds_epi16(second, half), 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), bytes);
        }
        value = static_cast<uint16_t>(_mm_cvtsi128_si32(carry));
    }
#endif
    for (; k < count; ++k) {
        value = static_cast<uint16_t>(value + (in[2 * k] | (in[2 * k + 1] << 8)));
        const int frame = static_cast<int16_t>(value);
        out[k] = static_cast<uint8_t>(static_cast<unsigned>(rounded ? std::min(frame + 0x80, 0x7FFF) : frame) >> 8);
    }
    return value;
}

}  // namespace

uint64_t decode_delta_8(uint64_t frames, ByteSource& source, std::vector<uint8_t>& frames_out)
{
    std::vector<uint8_t>& out = source_collector(source, frames_out, frames, 1);
    uint8_t value = 0;
    uint64_t done = 0;
    while (done < frames) {
        std::span<const uint8_t> part = source_window(source, frames - done);
        if (part.empty())
            break;
        const size_t start = out.size();
        out.resize(start + part.size());
        value = decode_run_8(part.data(), out.data() + start, part.size(), value);
        source_consume(source, part.size());
        done += part.size();
    }
    if (done < frames)
        source.truncated = true;
    source_collected(source, out, frames_out);
    return done;
}

// Each 16-bit difference is two bytes, low byte first; only the high byte of
// the running value is kept.
uint64_t decode_delta_16(uint64_t frames, ByteSource& source, std::vector<uint8_t>& frames_out, bool rounded)
{
    std::vector<uint8_t>& out = source_collector(source, frames_out, frames, 2);
    uint16_t value = 0;
    uint64_t done = 0;
    while (done < frames) {
        if (source_ensure(source, 2) < 2)
            break;  // a lone byte at the end is not a frame
        std::span<const uint8_t> part = source_window(source, (frames - done) * 2);
        const size_t count = part.size() / 2;
        const size_t start = out.size();
        out.resize(start + count);
        value = decode_run_16(part.data(), out.data() + start, count, value, rounded);
        source_consume(source, count * 2);
        done += count;
    }
    if (done < frames)
        source.truncated = true;
    source_collected(source, out, frames_out);
    return done;
}
