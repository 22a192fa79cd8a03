// Makes the modules the benchmarks convert. They are made at benchmark time
// and never kept: the large ones are written as they are made, instrument by
// instrument, so that making them needs little memory.
//
//   make_bench_modules large OUT.xm SAMPLE_MIB
//       32 channels, 256 full patterns, 128 instruments with one 16-bit
//       sample of SAMPLE_MIB MiB each (2: about 256 MiB; 20: about 2.5 GiB).
//   make_bench_modules kept OUT.xm
//       everything reaches the MOD: 64 full 32-channel patterns, 31
//       instruments with 8-bit samples of 131070 frames.
//   make_bench_modules folder DIR COUNT
//       COUNT small modules DIR/small_NNN.xm of 4 to 8 channels.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mod/mod_format.h"
#include "testkit/xm_builder.h"

namespace {

struct Random {
    uint32_t state;
};

uint32_t next_random(Random& random)
{
    random.state = random.state * 1664525u + 1013904223u;
    return random.state >> 8;
}

// A pattern whose every cell has all five fields set, so it packs to five
// bytes a cell.
XmPattern full_pattern(unsigned channels, Random& random)
{
    std::vector<XmCell> cells(size_t{64} * channels);
    for (XmCell& cell : cells) {
        cell.note = static_cast<uint8_t>(1 + next_random(random) % 96);
        cell.instrument = static_cast<uint8_t>(1 + next_random(random) % 31);
        cell.volume = static_cast<uint8_t>(0x10 + next_random(random) % 0x41);
        cell.effect_type = static_cast<uint8_t>(1 + next_random(random) % 15);
        cell.effect_parameter = static_cast<uint8_t>(1 + next_random(random) % 255);
    }
    return make_pattern(64, cells);
}

// A pattern with a note every few cells, as real songs have.
XmPattern sparse_pattern(unsigned channels, Random& random)
{
    std::vector<XmCell> cells(size_t{64} * channels);
    for (XmCell& cell : cells) {
        if (next_random(random) % 4 != 0)
            continue;
        cell.note = static_cast<uint8_t>(25 + next_random(random) % 60);
        cell.instrument = static_cast<uint8_t>(1 + next_random(random) % 8);
        if (next_random(random) % 3 == 0) {
            cell.effect_type = 0x0C;
            cell.effect_parameter = static_cast<uint8_t>(next_random(random) % 64);
        }
    }
    return make_pattern(64, cells);
}

// Stored (delta-coded) sample bytes of a noisy tone.
Bytes sample_bytes(size_t frames, bool sixteen_bit, Random& random)
{
    if (sixteen_bit) {
        std::vector<int16_t> values(frames);
        for (size_t k = 0; k < frames; ++k)
            values[k] = static_cast<int16_t>(static_cast<int>((k * 331) % 40000) - 20000 +
                                             static_cast<int>(next_random(random) % 2001) - 1000);
        return delta_encode_16(values);
    }
    std::vector<int8_t> values(frames);
    for (size_t k = 0; k < frames; ++k)
        values[k] = static_cast<int8_t>(static_cast<int>((k * 3) % 200) - 100 +
                                        static_cast<int>(next_random(random) % 21) - 10);
    return delta_encode_8(values);
}

XmModule module_frame(unsigned channels, unsigned patterns)
{
    XmModule module;
    module.name = "tavrel bench";
    module.channels = static_cast<uint16_t>(channels);
    module.song_length = static_cast<uint16_t>(patterns);
    for (unsigned k = 0; k < patterns && k < 256; ++k)
        module.order[k] = static_cast<uint8_t>(k);
    return module;
}

// The bytes of one instrument with its sample header, without the sample
// data: what build_xm writes for it, cut out of a module that has nothing else.
Bytes instrument_header_bytes(const XmInstrument& instrument)
{
    const XmModule bare;
    XmModule one;
    one.instruments.push_back(instrument);
    const Bytes without = build_xm(bare);
    Bytes with = build_xm(one);
    return Bytes(with.begin() + static_cast<std::ptrdiff_t>(without.size()), with.end());
}

bool put_all(std::FILE* out, const Bytes& bytes)
{
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

// Writes the module header and patterns of `module` (whose instrument count is
// set), then each instrument header followed by `data` as its sample.
bool write_streamed(const char* path, XmModule module, unsigned instruments, bool sixteen_bit, const Bytes& data)
{
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "make_bench_modules: cannot create %s: %s\n", path, std::strerror(errno));
        return false;
    }
    module.instrument_count = static_cast<uint16_t>(instruments);
    bool ok = put_all(out, build_xm(module));
    for (unsigned i = 0; i < instruments && ok; ++i) {
        XmSample sample;
        sample.length = static_cast<int32_t>(data.size());
        sample.type = sixteen_bit ? 0x10 : 0x00;
        sample.name = "sample " + std::to_string(i + 1);
        XmInstrument instrument{"instrument " + std::to_string(i + 1), std::nullopt, std::nullopt, sample};
        ok = put_all(out, instrument_header_bytes(instrument)) && put_all(out, data);
    }
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "make_bench_modules: writing %s failed\n", path);
    return ok;
}

bool make_large(const char* path, unsigned sample_mib)
{
    Random random{1};
    XmModule module = module_frame(32, 256);
    for (unsigned p = 0; p < 256; ++p)
        module.patterns.push_back(full_pattern(32, random));
    const Bytes data = sample_bytes(size_t{sample_mib} * 1024 * 1024 / 2, true, random);
    return write_streamed(path, module, 128, true, data);
}

bool make_kept(const char* path)
{
    Random random{2};
    XmModule module = module_frame(32, 64);
    for (unsigned p = 0; p < 64; ++p)
        module.patterns.push_back(full_pattern(32, random));
    const Bytes data = sample_bytes(mod::max_frames, false, random);
    return write_streamed(path, module, 31, false, data);
}

bool make_folder(const std::string& dir, unsigned count)
{
    for (unsigned n = 0; n < count; ++n) {
        Random random{100 + n};
        const unsigned channels = 4 + 2 * (n % 3);
        const unsigned patterns = 2 + n % 7;
        XmModule module = module_frame(channels, patterns);
        for (unsigned p = 0; p < patterns; ++p)
            module.patterns.push_back(sparse_pattern(channels, random));
        const unsigned instruments = 4 + n % 5;
        for (unsigned i = 0; i < instruments; ++i) {
            XmSample sample;
            const bool sixteen_bit = i % 3 == 2;
            sample.type = sixteen_bit ? 0x11 : 0x01;
            sample.data = sample_bytes(2000 + next_random(random) % 12000, sixteen_bit, random);
            sample.loop_length = static_cast<int32_t>(sample.data.size());
            sample.name = "sample " + std::to_string(i + 1);
            module.instruments.push_back({"instrument " + std::to_string(i + 1), std::nullopt, std::nullopt, sample});
        }
        char name[32];
        std::snprintf(name, sizeof name, "/small_%03u.xm", n);
        const std::string path = dir + name;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "make_bench_modules: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        const bool ok = put_all(out, build_xm(module));
        if (std::fclose(out) != 0 || !ok) {
            std::fprintf(stderr, "make_bench_modules: writing %s failed\n", path.c_str());
            return false;
        }
    }
    return true;
}

int usage()
{
    std::fputs("make_bench_modules large OUT.xm SAMPLE_MIB | kept OUT.xm | folder DIR COUNT\n", stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string kind = argv[1];
    if (kind == "large" && argc == 4) {
        const long mib = std::strtol(argv[3], nullptr, 10);
        if (mib < 1 || mib > 1000)  // 16-bit sample length must fit in 31 bits
            return usage();
        return make_large(argv[2], static_cast<unsigned>(mib)) ? 0 : 1;
    }
    if (kind == "kept" && argc == 3)
        return make_kept(argv[2]) ? 0 : 1;
    if (kind == "folder" && argc == 4) {
        const long count = std::strtol(argv[3], nullptr, 10);
        if (count < 1 || count > 1000)
            return usage();
        return make_folder(argv[2], static_cast<unsigned>(count)) ? 0 : 1;
    }
    return usage();
}
