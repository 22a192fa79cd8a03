/*
 * Replaces the header and refills both tables to full size with default records, whatever they
 * held.
 */
#include "model/module_model.h"

void reset_module_model(ModuleModel& model)
{
    model.header = ModuleHeader{};
    model.pattern_table.assign(pattern_table_size, PatternRecord{});
    model.instruments.assign(instrument_table_size, InstrumentRecord{});
}
