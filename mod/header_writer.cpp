/*
 * Writes the header field after field without padding, so the order of the calls is the layout of
 * the file; words go out big-endian.
 */
#include "mod/mod_writer.h"

void write_mod_header(ByteSink& sink, const ModPlan& plan)
{
    sink_write(sink, plan.title.data(), plan.title.size());
    for (const ModSample& sample : plan.samples) {
        sink_write(sink, sample.name.data(), sample.name.size());
        write_u16be(sink, sample.length_words);
        write_u8(sink, sample.finetune);
        write_u8(sink, sample.volume);
        write_u16be(sink, sample.loop_start_words);
        write_u16be(sink, sample.loop_length_words);
    }
    write_u8(sink, plan.song_length);
    write_u8(sink, plan.restart);
    sink_write(sink, plan.order.data(), plan.order.size());
    // An untagged plan ends at its order table, and whatever is written next follows directly.
    if (plan.tagged)
        sink_write(sink, plan.tag.data(), plan.tag.size());
}
