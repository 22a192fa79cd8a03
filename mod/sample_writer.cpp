#include "mod/mod_writer.h"

void write_mod_sample_data(ByteSink& sink, const ModuleModel& model, const ModPlan& plan)
{
    for (const ModSample& sample : plan.samples) {
        if (sample.instrument < 0 || sample.length_words == 0)
            continue;
        // The rules plan no more words than the model's sample holds frames for.
        const std::vector<uint8_t>& frames = model.instruments[sample.instrument].samples[sample.sample].data;
        sink_write(sink, frames.data(), size_t{sample.length_words} * 2);
    }
}
