#include "model/module_model.h"

void reset_module_model(ModuleModel& model)
{
    model.header = ModuleHeader{};
    model.pattern_table.assign(pattern_table_size, PatternRecord{});
    model.sample_slots.assign(sample_slot_count, SampleSlot{});
}
