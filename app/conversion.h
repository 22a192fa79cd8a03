// The conversion itself, apart from the files: read an XM module from a byte
// source into the model, and write the model to a byte sink as a MOD file.
#pragma once

#include "mod/byte_sink.h"
#include "model/module_model.h"
#include "xm/byte_source.h"
#include "xm/report.h"

enum class ReadOutcome { read, not_xm, too_many_samples };

// Header, patterns and instruments with their report, then the truncation
// warning when the source ended early.
ReadOutcome read_xm_module(ByteSource& source, ModuleModel& model, Report& log);

// Header block, pattern block and sample data block.
void write_mod_module(ByteSink& sink, const ModuleModel& model);

// The whole run over the command line; gives the process exit status.
int run_conversion(int argc, char** argv);
