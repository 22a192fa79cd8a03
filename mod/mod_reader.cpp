/*
 * Parses the fixed 1084-byte header and works out from it where the sample data starts, reading
 * nothing past the tag. The tag gives the channel count and the highest order entry the pattern
 * count; both must be set before the sample offset, which is their product added to the pattern
 * offset.
 */
#include "mod/mod_reader.h"

#include <algorithm>
#include <cstring>

namespace mod {

namespace {

constexpr size_t sample_records_offset = 20;
constexpr size_t sample_record_bytes = 30;
constexpr size_t sample_name_bytes = 22;
constexpr size_t song_length_offset = 950;
constexpr size_t order_offset = 952;
static_assert(sample_records_offset + 31 * sample_record_bytes == song_length_offset);
static_assert(order_offset + 128 == tag_offset);

// High byte first; the caller must make sure that at + 1 is in range.
unsigned u16be(std::span<const uint8_t> bytes, size_t at) { return unsigned{bytes[at]} << 8 | bytes[at + 1]; }

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

unsigned tag_channels(const std::array<char, 4>& tag)
{
    const auto is = [&](const char* text) { return std::memcmp(tag.data(), text, 4) == 0; };
    if (is("M.K.") || is("M!K!") || is("FLT4") || is("4CHN"))
        return 4;
    if (digit(tag[0]) && tag[1] == 'C' && tag[2] == 'H' && tag[3] == 'N')
        return static_cast<unsigned>(tag[0] - '0');
    if (digit(tag[0]) && digit(tag[1]) && tag[2] == 'C' && tag[3] == 'H')
        return static_cast<unsigned>((tag[0] - '0') * 10 + (tag[1] - '0'));
    return 0;
}

bool read_mod_file(std::span<const uint8_t> bytes, ModFile& file)
{
    // This one test covers every fixed offset read below; on failure the caller's file is left as
    // it was.
    if (bytes.size() < header_bytes)
        return false;
    // Clears a reused file, as sample_bytes is summed up from zero.
    file = ModFile{};
    for (size_t s = 0; s < file.samples.size(); ++s) {
        const size_t at = sample_records_offset + s * sample_record_bytes + sample_name_bytes;
        ReadSample& sample = file.samples[s];
        sample.length_words = static_cast<uint16_t>(u16be(bytes, at));
        sample.finetune = bytes[at + 2];
        sample.volume = bytes[at + 3];
        sample.loop_start_words = static_cast<uint16_t>(u16be(bytes, at + 4));
        sample.loop_length_words = static_cast<uint16_t>(u16be(bytes, at + 6));
        file.sample_bytes += uint64_t{sample.length_words} * 2;
    }
    file.song_length = bytes[song_length_offset];
    file.restart = bytes[song_length_offset + 1];
    std::copy_n(bytes.begin() + order_offset, file.order.size(), file.order.begin());
    std::copy_n(bytes.begin() + tag_offset, file.tag.size(), file.tag.begin());
    file.channels = tag_channels(file.tag);
    // Entries past the song length count too: a highest entry of 63 gives 64 patterns.
    file.pattern_count = *std::max_element(file.order.begin(), file.order.end()) + 1u;
    // One pattern of four channels takes 64 * 4 * 4 = 1024 bytes, so samples start at 2108.
    file.sample_offset = file.pattern_offset + uint64_t{file.pattern_count} * 64 * file.channels * 4;
    return true;
}

}  // namespace mod
