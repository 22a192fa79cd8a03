/*
 * Runs the reading and the writing steps in a fixed order on one source and one sink: the header
 * comes first because the pattern and instrument steps take it, and a result other than read ends
 * reading before the truncation warning.
 */
#include "app/conversion.h"

#include "mod/mod_writer.h"
#include "xm/xm_reader.h"

ReadOutcome read_xm_module(ByteSource& source, ModuleModel& model, Report& log)
{
    if (read_module_header(source, model.header, log) == HeaderResult::not_xm)
        return ReadOutcome::not_xm;
    read_patterns(source, model.header, model.pattern_table, log);
    if (read_instruments(source, model.header, model.sample_slots, log) == InstrumentsResult::too_many_samples)
        return ReadOutcome::too_many_samples;
    if (source.truncated)
        report(log, "Warning! File truncated, missing bytes read as 0.\n");
    return ReadOutcome::read;
}

void write_mod_module(ByteSink& sink, const ModuleModel& model)
{
    write_mod_header(sink, model);
    write_mod_patterns(sink, model.header, model.pattern_table);
    write_mod_sample_data(sink, model.sample_slots);
}
