// The modules the page's browser test converts, made with the project's XM
// builder, and the loss summaries the native core gives for a module.
//
//   make_web_test_modules DIR
//       writes into DIR:
//       normal.xm        4 channels, a 70-row pattern, volume column entries,
//                        a key-off, an 8-bit and a 16-bit looping sample
//       truncated.xm     normal.xm cut in the middle of its sample data
//       not_xm.xm        a text file with an .xm name
//       id_only.xm       the 17 bytes of the XM ID and nothing else: a MOD
//                        with no channels and no patterns
//       multi_sample.xm  an instrument that holds two samples
//       large.xm         32 instruments with 16-bit samples of 1.25 MiB each
//                        (40 MiB), so that converting takes a moment
//       wide.xm          64 empty patterns of 16400 channels: a 1 KiB XM whose
//                        MOD holds the first 32
//   make_web_test_modules losses [--faithful] FILE
//       prints the loss summary of FILE's conversion, as the program shows it.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "convert/losses.h"
#include "testkit/xm_builder.h"

namespace {

bool write_file(const std::string& path, const Bytes& bytes)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

bool read_file(const char* path, Bytes& bytes)
{
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr)
        return false;
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    const bool read = std::ferror(in) == 0;
    std::fclose(in);
    return read;
}

XmSample looping_square()
{
    std::vector<int8_t> frames;
    for (int k = 0; k < 256; ++k)
        frames.push_back(static_cast<int8_t>(k % 64 < 32 ? 90 : -90));
    XmSample sample = frames_sample_8(frames, LoopType::forward, 64, 128);
    sample.name = "square";
    sample.volume = 50;
    sample.finetune = 21;
    return sample;
}

XmSample ping_pong_saw()
{
    std::vector<int16_t> frames;
    for (int k = 0; k < 301; ++k)  // an odd frame count: the last frame is dropped
        frames.push_back(static_cast<int16_t>(-30000 + k * 200));
    XmSample sample = frames_sample_16(frames, LoopType::ping_pong, 0, 300);
    sample.name = "saw, 16-bit";
    sample.relative_note = -12;
    return sample;
}

XmModule normal_module()
{
    XmModule module;
    module.name = "web test: normal";
    module.channels = 4;
    module.song_length = 3;
    module.order[0] = 0;
    module.order[1] = 1;
    module.order[2] = 0;
    module.bpm = 140;
    std::vector<XmCell> first(64 * 4);
    for (unsigned row = 0; row < 64; ++row) {
        XmCell* line = &first[row * 4];
        if (row % 4 == 0)
            line[0] = {static_cast<uint8_t>(49 + row / 4), 1, 0, 0, 0};
        if (row % 8 == 2)
            line[1] = {37, 2, 0x30, 0x0C, 0x20};  // a volume column entry and a volume effect
        if (row == 40)
            line[2] = {97, 0, 0, 0, 0};  // key off
        if (row == 63)
            line[3] = {0, 0, 0, 0x0F, 0x05};
    }
    std::vector<XmCell> second(70 * 4);  // more rows than a MOD pattern holds
    for (unsigned row = 0; row < 70; ++row)
        if (row % 2 == 0)
            second[row * 4 + 2] = {static_cast<uint8_t>(row % 3 == 0 ? 13 : 61), 1, 0, 0x10, 0x40};
    module.patterns = {make_pattern(64, first), make_pattern(70, second)};
    module.instruments = {XmInstrument{"lead", std::nullopt, std::nullopt, looping_square()},
                          XmInstrument{"bass", std::nullopt, std::nullopt, ping_pong_saw()}};
    return module;
}

XmModule multi_sample_module()
{
    XmModule module = normal_module();
    module.name = "web test: two samples";
    module.instruments[1].more_samples.push_back(looping_square());
    module.instruments[1].sample_count = 2;
    return module;
}

XmModule large_module()
{
    XmModule module;
    module.name = "web test: large";
    module.channels = 8;
    std::vector<XmCell> cells(64 * 8);
    for (unsigned k = 0; k < cells.size(); k += 3)
        cells[k] = {static_cast<uint8_t>(25 + k % 60), static_cast<uint8_t>(1 + k % 32), 0, 0, 0};
    module.patterns = {make_pattern(64, cells)};
    constexpr size_t frames = 640 * 1024;  // 1.25 MiB of 16-bit data
    for (unsigned i = 0; i < 32; ++i) {
        std::vector<int16_t> values(frames);
        uint32_t state = 977 * (i + 1);
        for (size_t k = 0; k < frames; ++k) {
            state = state * 1664525u + 1013904223u;
            values[k] = static_cast<int16_t>(static_cast<int>((k * (i + 3) * 37) % 50000) - 25000 +
                                             static_cast<int>((state >> 20) % 1024) - 512);
        }
        XmSample sample;
        sample.name = "long " + std::to_string(i + 1);
        sample.data = delta_encode_16(values);
        sample.type = 0x10;
        module.instruments.push_back(XmInstrument{"voice " + std::to_string(i + 1), std::nullopt, std::nullopt, sample});
    }
    return module;
}

// 16400 channels, of which a MOD holds 32; each empty pattern takes only its
// 9-byte header in the XM.
XmModule wide_module()
{
    XmModule module;
    module.name = "web test: wide";
    module.channels = 16400;
    module.song_length = 64;
    for (unsigned p = 0; p < 64; ++p) {
        module.order[p] = static_cast<uint8_t>(p);
        module.patterns.push_back(XmPattern{64, {}, std::nullopt});
    }
    return module;
}

int print_losses(int argc, char** argv)
{
    const bool faithful = argc == 4 && std::strcmp(argv[2], "--faithful") == 0;
    if (argc != (faithful ? 4 : 3)) {
        std::fputs("make_web_test_modules losses [--faithful] FILE\n", stderr);
        return 1;
    }
    Bytes xm;
    if (!read_file(argv[argc - 1], xm)) {
        std::fprintf(stderr, "cannot read %s\n", argv[argc - 1]);
        return 1;
    }
    ConversionOptions options;
    options.target = faithful ? ConversionTarget::faithful : ConversionTarget::standard;
    const ConversionResult result = convert_xm_to_mod(xm, options);
    if (result.outcome == ReadOutcome::read)
        std::fputs(format_loss_summary(result.plan.losses, options.target, false).c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "losses") == 0)
        return print_losses(argc, argv);
    if (argc != 2) {
        std::fputs("make_web_test_modules DIR\nmake_web_test_modules losses [--faithful] FILE\n", stderr);
        return 1;
    }
    const std::string dir = argv[1];
    const Bytes normal = build_xm(normal_module());
    // Cut in the second sample's data, which is the last thing in the file.
    const Bytes truncated(normal.begin(), normal.end() - 200);
    const std::string text = "This is a text file, not a module.\n";
    const Bytes not_xm(text.begin(), text.end());
    const std::string id = "Extended Module: ";
    const Bytes id_only(id.begin(), id.end());
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"normal.xm", normal},
        {"truncated.xm", truncated},
        {"not_xm.xm", not_xm},
        {"id_only.xm", id_only},
        {"multi_sample.xm", build_xm(multi_sample_module())},
        {"large.xm", build_xm(large_module())},
        {"wide.xm", build_xm(wide_module())},
    };
    for (const auto& file : files) {
        if (!write_file(dir + "/" + file.name, file.bytes)) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), file.name);
            return 1;
        }
    }
    return 0;
}
