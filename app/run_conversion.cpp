#include "app/run_conversion.h"

#include <cstdio>

#include "app/destination.h"
#include "convert/conversion.h"

int run_conversion(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("tavrel source.xm dest.mod\n", stderr);
        return 1;
    }
    const char* source_path = argv[1];
    const char* destination_path = argv[2];

    ByteSource source;
    if (!open_source_file(source, source_path)) {
        std::fputs("File not found\n", stderr);
        return 1;
    }
    const ConversionOptions options;
    ModuleModel model;
    reset_module_model(model);
    Report log{stdout};
    switch (read_xm_module(source, model, options, log)) {
    case ReadOutcome::not_xm:
        std::fflush(stdout);
        std::fputs("Not an XM\n", stderr);
        return 1;
    case ReadOutcome::too_many_samples:
        return -1;
    case ReadOutcome::read:
        break;
    }
    close_source(source);
    const ModPlan plan = plan_mod_conversion(model, options);

    Destination destination;
    if (!open_destination(destination, destination_path)) {
        std::printf("File error creating: %s\n", destination_path);
        return -1;
    }
    std::printf("Writing %s...\n", destination_path);
    ByteSink sink;
    open_sink_fd(sink, destination.fd);
    write_mod_module(sink, model, plan);
    if (!sink_finish(sink) || !commit_destination(destination)) {
        discard_destination(destination);
        std::printf("File error writing: %s\n", destination_path);
        return -1;
    }
    return 0;
}
