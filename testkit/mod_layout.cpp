/*
 * Works out where the patterns and samples of a MOD file lie. The record lengths give the sample
 * bytes, the order table gives the pattern count, and the tag or else the caller's figure gives
 * the channel count; the offsets follow from these. No byte past the tag is read, so expected_size
 * is a computed figure that can differ from mod.size().
 */
#include "testkit/mod_layout.h"

#include <algorithm>
#include <string>

#include "mod/mod_format.h"

ModLayout read_mod_layout(const std::vector<uint8_t>& mod, unsigned channels_when_untagged)
{
    using Header = mod::HeaderLayout;
    using Record = mod::SampleRecordLayout;
    ModLayout layout;
    // Too short for the fields read below, so the result keeps its zero defaults.
    if (mod.size() < Header::tag)
        return layout;
    auto u16be = [&](size_t at) { return static_cast<unsigned>(mod[at] << 8 | mod[at + 1]); };
    for (unsigned s = 0; s < mod::sample_slots; ++s)
        layout.sample_bytes += uint64_t{u16be(Header::records + s * Record::end + Record::length)} * 2;
    layout.song_length = mod[Header::song_length];
    // Entries past song_length count too, so a pattern named only there still moves the samples.
    unsigned highest = 0;
    for (unsigned i = 0; i < mod::order_positions; ++i)
        highest = std::max<unsigned>(highest, mod[Header::order + i]);
    layout.pattern_count = highest + 1;

    layout.channels = channels_when_untagged;
    layout.pattern_offset = Header::tag;
    if (mod.size() >= Header::patterns) {
        auto digit = [&](size_t at) { return mod[at] >= '0' && mod[at] <= '9'; };
        const std::string tag(mod.begin() + Header::tag, mod.begin() + Header::patterns);
        // Zero stands for no known tag, so "0CHN" also takes the untagged path.
        unsigned tagged_channels = 0;
        if (tag == "M.K." || tag == mod::many_patterns_tag)
            tagged_channels = 4;
        else if (digit(Header::tag) && tag.substr(1) == "CHN")
            tagged_channels = static_cast<unsigned>(tag[0] - '0');
        else if (digit(Header::tag) && digit(Header::tag + 1) && tag.substr(2) == "CH")
            tagged_channels = static_cast<unsigned>((tag[0] - '0') * 10 + (tag[1] - '0'));
        if (tagged_channels != 0) {
            layout.tagged = true;
            layout.channels = tagged_channels;
            layout.pattern_offset = Header::patterns;
        }
    }
    // Two patterns of four channels take 2 * 64 * 4 * 4 = 2048 bytes, so tagged samples start at
    // 3132.
    layout.sample_offset = layout.pattern_offset + uint64_t{layout.pattern_count} * mod::rows_per_pattern *
                                                       layout.channels * mod::cell_bytes;
    layout.expected_size = layout.sample_offset + layout.sample_bytes;
    return layout;
}
