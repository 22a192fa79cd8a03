#include "mod/mod_writer.h"

void write_mod_sample_data(ByteSink& sink, const std::vector<SampleSlot>& sample_slots)
{
    for (unsigned s = 0; s < mod_sample_slots; ++s) {
        const SampleSlot& slot = sample_slots[s];
        // The reader keeps at least two frames for every word of the length.
        sink_write(sink, slot.data.data(), size_t{mod_length_words(slot)} * 2);
    }
}
