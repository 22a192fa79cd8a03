// Makes examples/demo.xm: a short four-channel tune with three synthesized
// instruments (a looping square lead, a looping 16-bit saw bass and a noise
// hi-hat), two patterns and a four-position song.
//
//   make_demo OUT.xm

#include <cmath>
#include <cstdio>

#include "testkit/xm_builder.h"

namespace {

// One period of the wave is 64 frames, half at 80 and half at -80. The loop covers all of it, so
// the tone holds without a seam.
XmInstrument square_lead()
{
    std::vector<int8_t> frames;
    for (int k = 0; k < 64; ++k)
        frames.push_back(static_cast<int8_t>(k < 32 ? 80 : -80));
    XmSample sample = frames_sample_8(frames, LoopType::forward, 0, 64);
    sample.name = "square 64";
    sample.volume = 48;
    return {"lead", std::nullopt, std::nullopt, sample};
}

XmInstrument saw_bass()
{
    std::vector<int16_t> frames;
    // The ramp runs from -24000 to 23625 at k = 127, inside 16 bits. The loop's jump back to the
    // start is the falling edge of the saw.
    for (int k = 0; k < 128; ++k)
        frames.push_back(static_cast<int16_t>(-24000 + k * 375));
    XmSample sample = frames_sample_16(frames, LoopType::forward, 0, 128);
    sample.name = "saw 128, 16-bit";
    sample.volume = 64;
    sample.finetune = -16;
    return {"bass", std::nullopt, std::nullopt, sample};
}

XmInstrument noise_hat()
{
    std::vector<int8_t> frames;
    // A fixed seed gives the same noise on each run, so the demo file does not change between
    // builds.
    uint32_t state = 12345;
    for (int k = 0; k < 1200; ++k) {
        state = state * 1103515245u + 12345u;
        const double decay = std::exp(-k / 220.0);
        // The subtraction wraps as unsigned and the cast to int restores the sign: 30 - 100 ends
        // as -70. Values thus lie in -100..99 before the decay, which has shrunk them to 0 by the
        // last frame.
        frames.push_back(static_cast<int8_t>(static_cast<int>((state >> 16) % 200 - 100) * decay));
    }
    XmSample sample = frames_sample_8(frames);
    sample.name = "noise";
    sample.volume = 40;
    return {"hat", std::nullopt, std::nullopt, sample};
}

std::vector<XmCell> pattern_cells(bool second)
{
    constexpr int channels = 4;
    std::vector<XmCell> cells(64 * channels);
    const uint8_t melody[8] = {61, 64, 68, 73, 71, 68, 64, 66};
    // Each root serves 32 rows, so the second pattern moves the bass up five semitones halfway
    // through.
    const uint8_t roots[2] = {37, second ? uint8_t{42} : uint8_t{37}};
    for (int row = 0; row < 64; ++row) {
        XmCell* line = &cells[row * channels];
        // The 16 melody steps play the eight notes twice. The second pattern starts three notes
        // in, at 73.
        if (row % 4 == 0)
            line[0] = {melody[(row / 4 + (second ? 3 : 0)) % 8], 1, 0, 0, 0};
        if (row % 8 == 0)
            line[1] = {roots[row / 32], 2, 0, 0, 0};
        // Effect C sets the volume, so the hats alternate between 48 and 24 instead of the
        // sample's own 40.
        if (row % 2 == 0)
            line[2] = {61, 3, 0, 0x0C, static_cast<uint8_t>(row % 4 == 0 ? 0x30 : 0x18)};
        if (second && row == 60)
            line[3] = {0, 0, 0, 0x0A, 0x04};  // volume slide down
    }
    return cells;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("make_demo OUT.xm\n", stderr);
        return 1;
    }
    XmModule module;
    module.name = "tavrel demo";
    module.channels = 4;
    module.flags = 0x0001;
    module.song_length = 4;
    module.order[0] = 0;
    module.order[1] = 1;
    module.order[2] = 0;
    module.order[3] = 1;
    module.patterns = {make_pattern(64, pattern_cells(false)), make_pattern(64, pattern_cells(true))};
    module.instruments = {square_lead(), saw_bass(), noise_hat()};

    const Bytes bytes = build_xm(module);
    std::FILE* out = std::fopen(argv[1], "wb");
    // The result of fclose counts too, because buffered bytes may only reach the disk, and fail,
    // at that point.
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
