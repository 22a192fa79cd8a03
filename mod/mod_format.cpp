/*
 * Formats the tags once, on the first call, into a static table that later calls only index.
 */
#include "mod/mod_format.h"

#include <cstdio>
#include <cstring>

namespace mod {

namespace {

struct ChannelTag {
    char text[tag_width + 1] = {};
};

ChannelTag channel_tag_for(unsigned channels)
{
    // Starts zeroed: this terminates the text after the four-byte memcpy, and leaves it empty for
    // 0 channels, which no branch fills.
    ChannelTag tag;
    if (channels == 4)
        std::memcpy(tag.text, "M.K.", tag_width);
    else if (channels >= 1 && channels <= 9)
        std::snprintf(tag.text, sizeof tag.text, "%uCHN", channels);
    else if (channels >= 10 && channels <= max_channels)
        std::snprintf(tag.text, sizeof tag.text, "%uCH", channels);
    return tag;
}

}  // namespace

const char* channel_tag(unsigned channels)
{
    // Every count that has a tag, as text, so that callers may keep the pointer.
    static const auto tags = [] {
        std::array<ChannelTag, max_channels + 1> all{};
        for (unsigned c = 0; c <= max_channels; ++c)
            all[c] = channel_tag_for(c);
        return all;
    }();
    // The range test must come first, since it guards the index.
    if (channels > max_channels || tags[channels].text[0] == 0)
        return nullptr;
    return tags[channels].text;
}

}  // namespace mod
