// Converts an XM for the Amiga with a voice rule named on the command line,
// so that bench/amiga.sh can score the rules against each other:
//
//   fold_rules RULE SOURCE.xm DEST.mod
//
// RULE: plain, oldest, quietest or least_heard (the rule --amiga uses).
#include <cstdio>
#include <cstring>

#include "convert/amiga/amiga_plan.h"
#include "convert/conversion.h"

int main(int argc, char** argv)
{
    struct Named {
        const char* name;
        amiga::VoiceRule rule;
    };
    constexpr Named rules[] = {{"plain", amiga::VoiceRule::plain},
                               {"oldest", amiga::VoiceRule::silent_then_oldest},
                               {"quietest", amiga::VoiceRule::silent_then_quietest},
                               {"least_heard", amiga::VoiceRule::least_heard}};
    const Named* chosen = nullptr;
    for (const Named& named : rules)
        if (argc == 4 && std::strcmp(argv[1], named.name) == 0)
            chosen = &named;
    if (chosen == nullptr) {
        std::fprintf(stderr, "usage: fold_rules plain|oldest|quietest|least_heard SOURCE.xm DEST.mod\n");
        return 2;
    }
    ByteSource source;
    if (!open_source_file(source, argv[2])) {
        std::fprintf(stderr, "fold_rules: cannot open %s\n", argv[2]);
        return 1;
    }
    const ConversionOptions options{.target = ConversionTarget::amiga};
    ModuleModel model;
    reset_module_model(model);
    Report quiet;
    faithful::SongAnalysis song;
    const ReadOutcome outcome = read_xm_module(source, model, options, quiet, song);
    close_source(source);
    if (outcome != ReadOutcome::read) {
        std::fprintf(stderr, "fold_rules: %s is not converted\n", argv[2]);
        return 1;
    }
    const ModPlan plan = amiga::plan(model, song, options, chosen->rule);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "fold_rules: cannot create %s\n", argv[3]);
        return 1;
    }
    ByteSink sink;
    open_sink_fd(sink, fileno(out));
    write_mod_module(sink, model, plan);
    const bool written = sink_finish(sink);
    return std::fclose(out) == 0 && written ? 0 : 1;
}
