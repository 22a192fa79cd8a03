#include <algorithm>
#include <cstring>

#include "mod/mod_writer.h"

namespace {
constexpr uint8_t restart_byte = 127;
constexpr size_t sample_name_width = 22;
}  // namespace

uint32_t mod_length_words(const SampleSlot& slot)
{
    return static_cast<uint32_t>(std::clamp<int32_t>(slot.length_words, 0, 65535));
}

void write_mod_header(ByteSink& sink, const ModuleModel& model)
{
    const ModuleHeader& header = model.header;
    sink_write(sink, header.module_name, 20);

    for (unsigned s = 0; s < mod_sample_slots; ++s) {
        const SampleSlot& slot = model.sample_slots[s];
        uint8_t name[sample_name_width] = {};
        std::memcpy(name, slot.name.data(), std::min(slot.name.size(), sample_name_width));
        sink_write(sink, name, sample_name_width);
        write_u16be(sink, mod_length_words(slot));
        write_u8(sink, slot.finetune);
        write_u8(sink, slot.volume);
        write_u16be(sink, static_cast<uint32_t>(slot.loop_start_words));
        write_u16be(sink, static_cast<uint32_t>(slot.loop_length_words));
    }

    const ModOrder plan = plan_mod_order(header);
    write_u8(sink, plan.song_length);
    write_u8(sink, restart_byte);
    sink_write(sink, plan.entries.data(), plan.entries.size());

    for (const ChannelTag& row : channel_tags) {
        if (row.channels == header.channel_count) {
            sink_write(sink, row.tag, 4);
            break;
        }
    }
}
