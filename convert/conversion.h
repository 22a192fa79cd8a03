// The conversion core: an XM module in, a MOD file out. Every front end (the
// program, the web page, the tests and the fuzz target) converts through
// these procedures; none of them knows files, processes or signals.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "io/report.h"
#include "convert/standard_rules.h"
#include "convert/target.h"
#include "convert/faithful/analysis.h"
#include "model/module_model.h"

// How to convert: the target, whether the plan lists every loss with its
// place (for a verbose summary) besides counting them, and for the Amiga
// the sample memory the samples must fit.
struct ConversionOptions {
    ConversionTarget target = ConversionTarget::standard;
    bool list_losses = false;
    unsigned sample_memory_kib = 0;  // for the Amiga: the most sample data, 0 for no limit
};

// The largest sample-memory budget, 16 MiB: more than any Amiga has for samples.
inline constexpr unsigned sample_memory_kib_max = 16384;
// A budget as the program's option and the page's field spell it: decimal
// digits only, 1 to sample_memory_kib_max KiB. False for anything else.
bool sample_memory_from_text(std::string_view text, unsigned& kib);

enum class ReadOutcome { read, not_xm, too_many_samples };

// Header, patterns and instruments with their report, keeping what the
// conversion in `options` can use; then the truncation warning when the
// source ended early. The faithful mode analyses the song as it reads it,
// into `song`.
ReadOutcome read_xm_module(ByteSource& source, ModuleModel& model, const ConversionOptions& options, Report& log,
                           faithful::SongAnalysis& song);

// The plan of a module read so, made once and handed to the writers. The
// faithful and Amiga targets release the model's frames of the samples they
// resample, whose frames the plan holds.
ModPlan plan_mod_conversion(ModuleModel& model, const faithful::SongAnalysis& song, const ConversionOptions& options);
// The plan of a module made in memory, analysed first where the mode needs
// it; the module stays as it is.
ModPlan plan_mod_conversion(const ModuleModel& model, const ConversionOptions& options);

// Header block, pattern block and sample data block of a planned conversion.
void write_mod_module(ByteSink& sink, const ModuleModel& model, const ModPlan& plan);

struct ConversionResult {
    ReadOutcome outcome = ReadOutcome::read;
    std::string report;         // the report, as the program prints it while reading
    std::vector<uint8_t> mod;   // the MOD file; empty unless the module was read
    ModuleModel model;          // what was read, less the frames the plan resampled
    ModPlan plan;               // what was written
    uint64_t mod_size = 0;      // the size of the MOD file the plan describes
    bool too_large = false;     // mod_size is above the limit asked for: nothing written
};

// The whole conversion in memory: XM bytes and options in; outcome, report
// and MOD bytes out. A MOD file larger than `output_limit` bytes is not
// written (`too_large`), so that a caller with little memory can refuse it.
ConversionResult convert_xm_to_mod(std::span<const uint8_t> xm, const ConversionOptions& options,
                                   uint64_t output_limit = UINT64_MAX);

// The name of the MOD made from a source file named `source`: its last path
// element, with an .xm extension (in any case) replaced by .mod, else with
// .mod added. "song.XM" gives "song.mod", "a.txt" gives "a.txt.mod", ".xm"
// gives ".xm.mod".
std::string mod_file_name(std::string_view source);
