// The page's entry point: the memory conversion of convert/conversion.h,
// exported to JavaScript as plain C functions. The worker copies the XM into
// a buffer from tavrel_alloc, converts it in a target named as the program
// names it, reads the report, the loss summary, what was written and the MOD
// out of the result through the accessors, then frees the result.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "convert/conversion.h"
#include "convert/losses.h"

namespace {

struct WebResult {
    ConversionResult conversion;
    std::string losses;  // the loss summary, as the program prints it on standard error
};

std::string known_target_names()
{
    std::string names;
    for (const ConversionTarget target : conversion_targets) {
        if (!names.empty())
            names += '\n';
        names += target_name(target);
    }
    return names;
}

// The sample memory `text` gives, as the program reads --sample-memory: its
// KiB, 0 for an empty text (no budget), -1 for a text the program refuses.
int sample_memory_kib(const char* text)
{
    if (*text == '\0')
        return 0;
    unsigned kib = 0;
    return sample_memory_from_text(text, kib) ? static_cast<int>(kib) : -1;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE uint8_t* tavrel_alloc(size_t size) { return static_cast<uint8_t*>(std::malloc(size ? size : 1)); }

EMSCRIPTEN_KEEPALIVE void tavrel_free(void* block) { std::free(block); }

// The names of the targets, one a line, in the core's order.
EMSCRIPTEN_KEEPALIVE const char* tavrel_targets()
{
    static const std::string names = known_target_names();
    return names.c_str();
}

// The largest sample-memory budget in KiB, for the page to check and say.
EMSCRIPTEN_KEEPALIVE unsigned tavrel_sample_memory_max() { return sample_memory_kib_max; }

// Converts `size` bytes at `xm` (which stay the caller's) to the target named
// `target`, the Amiga's samples fitting `sample_memory` KiB (a text, as the
// program's --sample-memory takes it; empty for no budget). A MOD larger than
// `output_limit` bytes is not written. Returns the result, for the accessors
// below and tavrel_result_free; null for a target the core does not know, or
// a budget the program would refuse (a wrong one, or one for another target).
EMSCRIPTEN_KEEPALIVE WebResult* tavrel_convert(const uint8_t* xm, size_t size, const char* target,
                                               const char* sample_memory, double output_limit)
{
    ConversionOptions options;
    if (!target_from_name(target, options.target))
        return nullptr;
    const int kib = sample_memory_kib(sample_memory);
    if (kib < 0 || (kib > 0 && options.target != ConversionTarget::amiga))
        return nullptr;
    options.sample_memory_kib = static_cast<unsigned>(kib);
    auto* result = new WebResult;
    const uint64_t limit = output_limit >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(output_limit);
    result->conversion = convert_xm_to_mod(std::span<const uint8_t>(xm, size), options, limit);
    // The model holds the decoded samples; only the texts, the plan's counts
    // and the MOD are read from here on.
    result->conversion.model = ModuleModel{};
    if (result->conversion.outcome == ReadOutcome::read)
        result->losses = format_loss_summary(result->conversion.plan.losses, options.target, false);
    return result;
}

// 0: read, 1: not an XM, 2: more than one sample in an instrument.
EMSCRIPTEN_KEEPALIVE int tavrel_result_outcome(const WebResult* result)
{
    switch (result->conversion.outcome) {
    case ReadOutcome::read:
        return 0;
    case ReadOutcome::not_xm:
        return 1;
    case ReadOutcome::too_many_samples:
        return 2;
    }
    return 1;
}

EMSCRIPTEN_KEEPALIVE const char* tavrel_result_report(const WebResult* result) { return result->conversion.report.data(); }
EMSCRIPTEN_KEEPALIVE size_t tavrel_result_report_size(const WebResult* result) { return result->conversion.report.size(); }
EMSCRIPTEN_KEEPALIVE const char* tavrel_result_losses(const WebResult* result) { return result->losses.data(); }
EMSCRIPTEN_KEEPALIVE size_t tavrel_result_losses_size(const WebResult* result) { return result->losses.size(); }
EMSCRIPTEN_KEEPALIVE const uint8_t* tavrel_result_mod(const WebResult* result) { return result->conversion.mod.data(); }
EMSCRIPTEN_KEEPALIVE size_t tavrel_result_mod_bytes(const WebResult* result) { return result->conversion.mod.size(); }
// The size of the MOD the conversion plans, written or not (a double: it may pass 4 GiB).
EMSCRIPTEN_KEEPALIVE double tavrel_result_planned_size(const WebResult* result)
{
    return static_cast<double>(result->conversion.mod_size);
}
EMSCRIPTEN_KEEPALIVE int tavrel_result_too_large(const WebResult* result) { return result->conversion.too_large ? 1 : 0; }

// What the MOD holds: its channels, its patterns, its song length in
// positions, and the sample slots that carry frames.
EMSCRIPTEN_KEEPALIVE unsigned tavrel_result_channels(const WebResult* result) { return result->conversion.plan.channel_count; }
EMSCRIPTEN_KEEPALIVE unsigned tavrel_result_patterns(const WebResult* result)
{
    return static_cast<unsigned>(result->conversion.plan.patterns.size());
}
EMSCRIPTEN_KEEPALIVE unsigned tavrel_result_song_length(const WebResult* result) { return result->conversion.plan.song_length; }
EMSCRIPTEN_KEEPALIVE unsigned tavrel_result_samples(const WebResult* result)
{
    unsigned written = 0;
    for (const ModSample& sample : result->conversion.plan.samples)
        written += sample.length_words > 0 ? 1 : 0;
    return written;
}

EMSCRIPTEN_KEEPALIVE void tavrel_result_free(WebResult* result) { delete result; }

// The name the program gives the MOD of a source named `source` (UTF-8, zero
// terminated): the text stays valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* tavrel_mod_name(const char* source)
{
    static std::string name;
    name = mod_file_name(source);
    return name.c_str();
}

}  // extern "C"
