/*
 * Turns XM bytes into a MOD in two stages: a source is read into a model, then a plan made from
 * that model drives the writers. The target chosen in the options steers both stages, so the same
 * options must reach reading and planning. For targets other than the standard one, an analysis of
 * the song is made between patterns and instruments, and planning uses it again. Two small text
 * helpers at the end work independently of the conversion.
 */
#include "convert/conversion.h"

#include "convert/amiga/amiga_plan.h"
#include "convert/faithful/faithful.h"
#include "mod/mod_writer.h"
#include "xm/xm_reader.h"

namespace {

// What the standard conversion keeps: the cells and frames that can reach the
// MOD, which are those of the first 64 patterns and 31 instruments.
XmKeep standard_keep()
{
    XmKeep keep;
    for (unsigned p = 0; p < mod::max_patterns; ++p)
        keep.patterns.set(p);
    keep.rows = mod::rows_per_pattern;
    keep.sample_instruments = mod::sample_slots;
    keep.frames = mod::max_frames;
    keep.samples_per_instrument = 1;
    keep.instrument_warning = mod::sample_slots;
    return keep;
}

// The instruments, then the truncation warning.
ReadOutcome read_rest(ByteSource& source, ModuleModel& model, const XmKeep& keep, Report& log)
{
    if (read_instruments(source, model.header, model.instruments, keep, log) == InstrumentsResult::too_many_samples)
        return ReadOutcome::too_many_samples;
    // Checked after the last read, so a source that ends inside the instruments is reported too. A
    // module refused for too many samples returns before this and gets no warning.
    if (source.truncated)
        report(log, "Warning! File truncated, missing bytes read as 0.\n");
    return ReadOutcome::read;
}

// What the MOD may hold: ProTracker's limits for the Amiga target.
faithful::Limits limits_for(const ConversionOptions& options)
{
    return options.target == ConversionTarget::amiga ? amiga::protracker_limits() : faithful::Limits{};
}

}  // namespace

ReadOutcome read_xm_module(ByteSource& source, ModuleModel& model, const ConversionOptions& options, Report& log,
                           faithful::SongAnalysis& song)
{
    // The branch for the other targets replaces the patterns, rows and samples per instrument set
    // here, but leaves the instrument and frame limits in force.
    XmKeep keep = standard_keep();
    if (read_module_header(source, model.header, keep, log) == HeaderResult::not_xm)
        return ReadOutcome::not_xm;
    const faithful::Limits limits = limits_for(options);
    // The faithful conversion (and the Amiga one, made with it) keeps every
    // pattern the song plays, whole, and every instrument's samples, but only
    // the frames of the samples that get MOD slots, 16-bit ones rounded.
    const bool faithful = options.target != ConversionTarget::standard;
    if (faithful) {
        keep.patterns = faithful::played_patterns(model.header, limits);
        keep.rows = faithful::max_rows;
        keep.cell_budget = faithful::cell_budget;
        keep.samples_per_instrument = UINT16_MAX;
        keep.round_16_bit = true;
    }
    read_patterns(source, model.header, model.pattern_table, keep, log);
    if (!faithful)
        return read_rest(source, model, keep, log);
    // The order matters: the analysis needs the patterns just read, and the keeper built from it
    // must be in place before the instruments are read. For the standard target `song` is left
    // untouched.
    song = faithful::analyse_song(model, limits);
    faithful::FaithfulKeeper keeper(song);
    keep.keeper = &keeper;
    const ReadOutcome outcome = read_rest(source, model, keep, log);
    // Runs whatever the outcome, so the model also receives the keeper's frames when reading
    // stopped at too many samples.
    keeper.hand_over(model);
    return outcome;
}

ModPlan plan_mod_conversion(ModuleModel& model, const faithful::SongAnalysis& song, const ConversionOptions& options)
{
    switch (options.target) {
    case ConversionTarget::faithful:
        return faithful::plan(model, song, options.list_losses);
    case ConversionTarget::amiga:
        return amiga::plan(model, song, options);
    case ConversionTarget::standard:
        break;
    }
    return plan_standard(model, options.list_losses);
}

ModPlan plan_mod_conversion(const ModuleModel& model, const ConversionOptions& options)
{
    if (options.target == ConversionTarget::standard)
        return plan_standard(model, options.list_losses);
    // Planning may release frames from the model it is given, so it works on a copy. Since the
    // copy is not const, the call below picks the three-argument overload.
    ModuleModel planned = model;
    const faithful::SongAnalysis song = faithful::analyse_module(planned, limits_for(options));
    return plan_mod_conversion(planned, song, options);
}

void write_mod_module(ByteSink& sink, const ModuleModel& model, const ModPlan& plan)
{
    write_mod_header(sink, plan);
    write_mod_patterns(sink, model, plan);
    write_mod_sample_data(sink, model, plan);
}

ConversionResult convert_xm_to_mod(std::span<const uint8_t> xm, const ConversionOptions& options,
                                   uint64_t output_limit)
{
    ConversionResult result;
    reset_module_model(result.model);
    Report log{nullptr, &result.report};
    ByteSource source;
    open_source_memory(source, xm.data(), xm.size());
    faithful::SongAnalysis song;
    result.outcome = read_xm_module(source, result.model, options, log, song);
    close_source(source);
    if (result.outcome != ReadOutcome::read)
        return result;
    result.plan = plan_mod_conversion(result.model, song, options);
    result.mod_size = mod_file_size(result.plan);
    // The size is known from the plan before anything is written, and stays in the result for the
    // caller. The second test holds even with no limit given, and keeps the cast to `size_t` below
    // from losing bits where that type has 32.
    if (result.mod_size > output_limit || result.mod_size > SIZE_MAX / 2) {
        result.too_large = true;
        return result;
    }
    // The exact size, so that a large MOD is never copied while it grows.
    result.mod.reserve(static_cast<size_t>(result.mod_size));
    ByteSink sink;
    open_sink_memory(sink, result.mod);
    write_mod_module(sink, result.model, result.plan);
    sink_finish(sink);
    return result;
}

std::string mod_file_name(std::string_view source)
{
    // "dir/b.xm/" loses its last slash, then its directory, and gives "b.mod". A lone "/" survives
    // this loop, is emptied by the next step and gives ".mod".
    while (source.size() > 1 && source.back() == '/')
        source.remove_suffix(1);
    if (const size_t slash = source.rfind('/'); slash != std::string_view::npos)
        source.remove_prefix(slash + 1);
    const size_t length = source.size();
    if (length > 3 && source[length - 3] == '.' && (source[length - 2] | 0x20) == 'x' &&
        (source[length - 1] | 0x20) == 'm')
        source.remove_suffix(3);
    return std::string(source) + ".mod";
}

bool sample_memory_from_text(std::string_view text, unsigned& kib)
{
    if (text.empty())
        return false;
    unsigned value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(digit - '0');
        // Testing after each digit keeps the value small enough that the next multiplication can't
        // overflow: "16385" fails at its last digit, and a longer number no later than its sixth
        // significant one. Leading zeros are accepted, and `kib` is written only on success.
        if (value > sample_memory_kib_max)
            return false;
    }
    if (value == 0)
        return false;
    kib = value;
    return true;
}
