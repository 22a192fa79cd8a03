// The converter's inner loops on data in memory: unpacking a pattern,
// decoding 8- and 16-bit delta samples through a memory byte source,
// laying out the MOD pattern block, and retuning a sample to its XM
// finetune (the faithful mode's filter).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "convert/conversion.h"
#include "convert/faithful/internal.h"
#include "mod/mod_writer.h"
#include "testkit/xm_builder.h"
#include "xm/xm_reader.h"

namespace {

// The cell builder, the unpacker's width argument and the model's channel count all take this
// value; a pattern's cells are laid out as 64 rows of this many, so they must agree.
constexpr unsigned channels = 32;

// Builds 64 rows of cells from a fixed seed, so each run measures the same data. With `full`, all
// five fields are nonzero; otherwise about one cell in four gets just a note and an instrument.
std::vector<XmCell> pattern_cells(bool full)
{
    std::vector<XmCell> cells(size_t{64} * channels);
    uint32_t state = 7;
    for (XmCell& cell : cells) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. It steps once per
        // cell, before the skip below, so a filled sparse cell has the same note and instrument as
        // the full pattern's cell at that position.
        state = state * 1664525u + 1013904223u;
        if (!full && (state >> 24) % 4 != 0)
            continue;  // three cells in four empty: one flag byte each
        // The 1 + keeps the value off zero, an empty field: notes run 1 to 96, instruments 1 to
        // 31.
        cell.note = static_cast<uint8_t>(1 + (state >> 8) % 96);
        cell.instrument = static_cast<uint8_t>(1 + (state >> 16) % 31);
        if (full) {
            cell.volume = 0x40;
            cell.effect_type = static_cast<uint8_t>(1 + (state >> 4) % 15);
            cell.effect_parameter = static_cast<uint8_t>(1 + (state >> 12) % 255);
        }
    }
    return cells;
}

// Packing happens before the loop, so only `unpack_pattern` is timed.
void unpack(benchmark::State& state, bool full)
{
    const Bytes packed = pack_cells(pattern_cells(full));
    PatternRecord record;
    record.rows = 64;
    for (auto _ : state) {
        unpack_pattern(record, packed, channels);
        // Nothing reads the cells inside the loop; these two calls make the compiler treat them as
        // used, so the unpacking can't be dropped.
        benchmark::DoNotOptimize(record.cells.data());
        benchmark::ClobberMemory();
    }
    // The rate counts packed input bytes, so full and sparse rates differ in bytes per cell; the
    // counter below gives the cells per pass to relate them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(packed.size()));
    state.counters["cells"] = static_cast<double>(record.cells.size());
}

// `BENCHMARK` registers a function taking just the state, so these wrappers fix the flag.
void BM_unpack_pattern_full(benchmark::State& state) { unpack(state, true); }
void BM_unpack_pattern_sparse(benchmark::State& state) { unpack(state, false); }

Bytes stored_sample(size_t bytes)
{
    Bytes data(bytes);
    uint32_t state = 11;
    for (uint8_t& b : data) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return data;
}

// Both widths decode the same number of frames, so the 16-bit run reads twice the bytes and its
// byte rate must be halved to compare frames.
void decode(benchmark::State& state, bool sixteen_bit)
{
    const size_t frames = mod::max_frames;
    const Bytes data = stored_sample(frames * (sixteen_bit ? 2 : 1));
    std::vector<uint8_t> out;
    out.reserve(frames);
    for (auto _ : state) {
        // A fresh source starts each pass at the first byte, while `out` is only cleared and keeps
        // its reserved capacity.
        ByteSource source;
        open_source_memory(source, data.data(), data.size());
        out.clear();
        const uint64_t got = sixteen_bit ? decode_delta_16(frames, source, out) : decode_delta_8(frames, source, out);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_decode_delta_8(benchmark::State& state) { decode(state, false); }
void BM_decode_delta_16(benchmark::State& state) { decode(state, true); }

// The pattern block of 64 full 32-channel patterns, written to /dev/null.
void BM_write_mod_patterns(benchmark::State& state)
{
    ModuleModel model;
    reset_module_model(model);
    ModuleHeader& header = model.header;
    header.channel_count = channels;
    header.pattern_count = 64;
    header.song_length = 64;
    for (unsigned k = 0; k < 64; ++k)
        header.order_table[k] = static_cast<uint8_t>(k);
    // One packed pattern fills all 64 slots, and the order table plays each slot once.
    const Bytes packed = pack_cells(pattern_cells(true));
    for (unsigned k = 0; k < 64; ++k) {
        model.pattern_table[k].rows = 64;
        unpack_pattern(model.pattern_table[k], packed, channels);
    }
    // Planned once, outside the timing; each pass then covers opening the sink, writing and
    // finishing it.
    const ModPlan plan = plan_mod_conversion(model, ConversionOptions{});
    const int fd = ::open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        ByteSink sink;
        open_sink_fd(sink, fd);
        write_mod_patterns(sink, model, plan);
        sink_finish(sink);
    }
    ::close(fd);
    // Items are cells: 64 patterns of 64 rows by 32 channels make 131072 a pass.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 64 * 64 * channels);
}

// A sample of 100,000 frames a sixteenth of a semitone off the MOD's
// eighths, resampled by the windowed sinc (its table made before timing).
void BM_retune_sample(benchmark::State& state)
{
    const size_t frames = 100000;
    InstrumentRecord instrument;
    instrument.name = "retuned";
    SampleRecord sample;
    sample.length_frames = static_cast<int32_t>(frames);
    sample.held_frames = static_cast<uint32_t>(frames);
    // XM finetune has 128 units to a semitone and MOD steps are 16 units apart, so 8 lies midway
    // between two steps.
    sample.finetune = 8;
    sample.volume = 64;
    sample.data = stored_sample(frames);
    faithful::sinc_table();
    size_t made = 0;
    for (auto _ : state) {
        Losses losses;
        const ModSample out = faithful::faithful_sample(instrument, sample, 0, true, losses, 0, 0);
        made = out.frames != nullptr ? out.frames->size() : 0;
        benchmark::DoNotOptimize(out.frames);
    }
    // Counts the frames produced, not the 100000 read; `made` holds the last pass's size, and each
    // pass has the same input.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(made));
}

}  // namespace

BENCHMARK(BM_unpack_pattern_full);
BENCHMARK(BM_unpack_pattern_sparse);
BENCHMARK(BM_decode_delta_8);
BENCHMARK(BM_decode_delta_16);
BENCHMARK(BM_write_mod_patterns);
BENCHMARK(BM_retune_sample);

BENCHMARK_MAIN();
