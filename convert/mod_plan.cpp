/*
 * Fills the front of a plan and holds small rules for its order table, samples and size.
 * plan_front sets the title, the capped channel count and the tag, which note_channel_losses and
 * mod_file_size later read. planned_frames prefers frames a conversion made over the model's, and
 * gives null for a sample with no source.
 */
#include "convert/mod_plan.h"

#include <algorithm>
#include <cstring>

void note_channel_losses(const ModuleHeader& header, ModPlan& plan)
{
    if (header.channel_count > plan.channel_count)
        note_losses(plan.losses, LossKind::channels_dropped, header.channel_count - plan.channel_count);
    if (!plan.tagged)
        note_loss(plan.losses, LossKind::channel_tag);
}

ModPlan plan_front(const ModuleHeader& header, bool list_losses)
{
    ModPlan plan;
    plan.losses.listing = list_losses;
    plan.losses.channels = header.channel_count;
    std::memcpy(plan.title.data(), header.module_name, plan.title.size());
    plan.channel_count = std::min<unsigned>(header.channel_count, mod::max_channels);
    if (const char* tag = mod::channel_tag(plan.channel_count)) {
        plan.tagged = true;
        std::memcpy(plan.tag.data(), tag, plan.tag.size());
    }
    return plan;
}

size_t name_last_pattern(std::array<uint8_t, mod::order_positions>& order, unsigned length, size_t patterns)
{
    // The whole table counts, entries past the song's end included. With 10 patterns and 6 as the
    // highest entry, a song with a free last position gets 9 written there and keeps 10; a song
    // that fills the table keeps 7.
    const unsigned highest = *std::max_element(order.begin(), order.end());
    if (patterns <= highest + 1u)
        return patterns;
    if (length < mod::order_positions) {
        order[mod::order_positions - 1] = static_cast<uint8_t>(patterns - 1);
        return patterns;
    }
    return highest + 1u;
}

void copy_sample_name(const std::string& name, ModSample& sample)
{
    std::memcpy(sample.name.data(), name.data(), std::min(name.size(), sample.name.size()));
}

const std::vector<uint8_t>* planned_frames(const ModuleModel& model, const ModSample& sample)
{
    if (sample.frames != nullptr)
        return sample.frames.get();
    if (sample.instrument < 0 || sample.sample < 0)
        return nullptr;
    return &model.instruments[sample.instrument].samples[sample.sample].data;
}

bool same_cells(const ModPattern& a, const ModPattern& b)
{
    if (a.bytes.size() == b.bytes.size())
        return a.bytes == b.bytes;
    // Two patterns with bytes of different sizes differ. Past this point one side is empty, and
    // the other equals it only if all its bytes are zero.
    if (!a.bytes.empty() && !b.bytes.empty())
        return false;
    const std::vector<uint8_t>& held = a.bytes.empty() ? b.bytes : a.bytes;
    return std::all_of(held.begin(), held.end(), [](uint8_t byte) { return byte == 0; });
}

uint64_t mod_file_size(const ModPlan& plan)
{
    uint64_t size = mod::HeaderLayout::tag + (plan.tagged ? mod::tag_width : 0);
    size += uint64_t{plan.patterns.size()} * pattern_bytes(plan.channel_count);
    for (const ModSample& sample : plan.samples)
        size += uint64_t{sample.length_words} * 2;
    return size;
}
