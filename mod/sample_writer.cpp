#include "mod/mod_writer.h"

void write_mod_sample_data(ByteSink& sink, const ModuleModel& model, const ModPlan& plan)
{
    for (const ModSample& sample : plan.samples) {
        const std::vector<uint8_t>* frames = planned_frames(model, sample);
        if (frames == nullptr || sample.length_words == 0)
            continue;
        // The rules plan no more words than the frames hold.
        sink_write(sink, frames->data(), size_t{sample.length_words} * 2);
    }
}
