#include "mod/mod_writer.h"

#include <array>
#include <span>

void write_mod_sample_data(ByteSink& sink, const ModuleModel& model, const ModPlan& plan)
{
    // Written from where they are: the copies of a sample share its frames.
    std::array<std::span<const uint8_t>, mod::sample_slots> blocks;
    size_t count = 0;
    for (const ModSample& sample : plan.samples) {
        const std::vector<uint8_t>* frames = planned_frames(model, sample);
        if (frames == nullptr || sample.length_words == 0)
            continue;
        // The rules plan no more words than the frames hold.
        blocks[count++] = {frames->data(), size_t{sample.length_words} * 2};
    }
    sink_write_blocks(sink, std::span(blocks.data(), count));
}
