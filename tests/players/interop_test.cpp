// Converts modules of many shapes with the built program and reads the XM and
// the MOD with libxmp, a player library, to check that a player finds in the
// MOD what the XM holds, as far as the MOD layout carries it.
//
// libxmp numbers notes alike for both formats: XM note n (1 = C-0) reads as
// n + 12, and the MOD period of XM note n, for n from 25 to 84 (periods 1712
// down to 56), reads as the same n + 12. XM notes outside 25..84 have no
// period and reach the MOD as "no note"; libxmp reads the XM key-off note 97
// as one of its key codes above 128, not as a note number.
#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cstring>
#ifdef TAVREL_HAVE_LIBOPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

#include "mod/mod_writer.h"
#include "testkit/interop_modules.h"
#include "tests/test_support.h"

namespace {

// libxmp's number for XM note 25, the first note with a MOD period.
constexpr int lowest_period_note = 25 + 12;
constexpr int highest_period_note = 84 + 12;

struct LoadedModule {
    xmp_context context = nullptr;
    int status = -1;  // 0 when loaded
    const xmp_module* mod = nullptr;
};

LoadedModule load(const std::string& path)
{
    LoadedModule loaded;
    loaded.context = xmp_create_context();
    loaded.status = xmp_load_module(loaded.context, path.c_str());
    if (loaded.status == 0) {
        xmp_module_info info;
        xmp_get_module_info(loaded.context, &info);
        loaded.mod = info.mod;
    }
    return loaded;
}

void unload(LoadedModule& loaded)
{
    if (loaded.status == 0)
        xmp_release_module(loaded.context);
    if (loaded.context != nullptr)
        xmp_free_context(loaded.context);
    loaded = {};
}

const xmp_event& event_at(const xmp_module& mod, int pattern, int row, int channel)
{
    return mod.xxt[mod.xxp[pattern]->index[channel]]->event[row];
}

bool event_empty(const xmp_event& event)
{
    return event.note == 0 && event.ins == 0 && event.vol == 0 && event.fxt == 0 && event.fxp == 0 &&
           event.f2t == 0 && event.f2p == 0;
}

bool pattern_empty(const xmp_module& mod, int pattern)
{
    for (int row = 0; row < mod.xxp[pattern]->rows; ++row)
        for (int channel = 0; channel < mod.chn; ++channel)
            if (!event_empty(event_at(mod, pattern, row, channel)))
                return false;
    return true;
}

// The note a MOD cell should show for an XM cell that libxmp reads as `note`.
int expected_mod_note(int note)
{
    return note >= lowest_period_note && note <= highest_period_note ? note : 0;
}

// The played order, keeping only the entries below `carried`.
std::vector<int> carried_order(const xmp_module& mod, int positions, int carried)
{
    std::vector<int> order;
    for (int k = 0; k < positions; ++k)
        if (mod.xxo[k] < carried)
            order.push_back(mod.xxo[k]);
    return order;
}

// Frame k of a sample as 8 bits: the high byte of 16-bit data.
int frame_8(const xmp_sample& sample, int k)
{
    if ((sample.flg & XMP_SAMPLE_16BIT) != 0) {
        int16_t value;
        std::memcpy(&value, sample.data + size_t(k) * 2, sizeof value);
        return static_cast<int8_t>(static_cast<uint16_t>(value) >> 8);
    }
    return static_cast<int8_t>(sample.data[k]);
}

// libxmp prepares the frames right after a loop's end for its mixer: a
// ping-pong loop is unrolled there (the loop once more, backwards), then the
// frames the loop continues with are copied over the next 4. Those frames are
// libxmp's, not the file's; no player reaches them through the loop.
constexpr int loop_guard_frames = 4;
bool loop_guard_frame(const xmp_sample& sample, int k)
{
    if ((sample.flg & XMP_SAMPLE_LOOP) == 0)
        return false;
    const int unrolled = (sample.flg & XMP_SAMPLE_LOOP_BIDIR) != 0 ? sample.lpe - sample.lps : 0;
    return k >= sample.lpe && k < sample.lpe + unrolled + loop_guard_frames;
}

const xmp_sample* instrument_sample(const xmp_module& mod, int instrument)
{
    if (instrument >= mod.ins || mod.xxi[instrument].nsm == 0)
        return nullptr;
    const int sid = mod.xxi[instrument].sub[0].sid;
    return sid >= 0 && sid < mod.smp ? &mod.xxs[sid] : nullptr;
}

class PlayerReadsAlike : public testing::TestWithParam<InteropModule> {
protected:
    void SetUp() override
    {
        const XmModule& module = GetParam().module;
        const std::string xm_path = dir.file("song.xm");
        const std::string mod_path = dir.file("song.mod");
        write_file(xm_path, build_xm(module));
        const ProgramRun run = run_program(tavrel_path(), {xm_path, mod_path});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        mod_bytes = read_file(mod_path);
        layout = read_mod_layout(mod_bytes, module.channels);
        carried = std::min<int>(module.patterns.size(), 64);
        played = std::min<int>(module.song_length.value_or(1), 128);

        xm = load(xm_path);
        ASSERT_EQ(xm.status, 0) << "libxmp cannot load the XM";
        mod = load(mod_path);
        ASSERT_EQ(mod.status, 0) << "libxmp cannot load the MOD";
        ASSERT_EQ(mod.mod->chn, std::min<int>(module.channels, 32));  // a MOD holds the first 32
        ASSERT_EQ(xm.mod->chn, module.channels);
    }
    void TearDown() override
    {
        unload(xm);
        unload(mod);
    }

    TempDir dir;
    Bytes mod_bytes;
    ModLayout layout;
    int carried = 0;  // XM patterns the MOD carries
    int played = 0;   // XM order positions a MOD can play
    LoadedModule xm;
    LoadedModule mod;
};

TEST_P(PlayerReadsAlike, PlaysTheCarriedPatternsInTheSameOrder)
{
    const xmp_module& x = *xm.mod;
    const xmp_module& m = *mod.mod;
    ASSERT_GE(x.len, played);
    EXPECT_EQ(carried_order(m, m.len, carried), carried_order(x, played, carried));
    for (int k = 0; k < m.len; ++k) {
        ASSERT_LT(m.xxo[k], m.pat) << "position " << k;
        if (m.xxo[k] >= carried) {
            EXPECT_TRUE(pattern_empty(m, m.xxo[k])) << "position " << k << " plays pattern " << int(m.xxo[k]);
        }
    }
}

TEST_P(PlayerReadsAlike, CarriesTheSameNotesAndInstruments)
{
    const xmp_module& x = *xm.mod;
    const xmp_module& m = *mod.mod;
    ASSERT_GE(m.pat, carried);
    for (int p = 0; p < carried; ++p) {
        ASSERT_EQ(m.xxp[p]->rows, 64) << "pattern " << p;
        const int xm_rows = x.xxp[p]->rows;
        for (int row = 0; row < 64; ++row) {
            for (int channel = 0; channel < m.chn; ++channel) {
                const xmp_event& got = event_at(m, p, row, channel);
                const auto where = [&] {
                    return testing::Message() << "pattern " << p << " row " << row << " channel " << channel;
                };
                if (row >= xm_rows) {
                    EXPECT_EQ(got.note, 0) << where();
                    EXPECT_EQ(got.ins, 0) << where();
                    continue;
                }
                const xmp_event& want = event_at(x, p, row, channel);
                EXPECT_EQ(got.note, expected_mod_note(want.note)) << where() << " xm note " << int(want.note);
                // Only the first 31 instruments have a MOD sample to name.
                EXPECT_EQ(got.ins, want.ins <= 31 ? want.ins : 0) << where();
            }
        }
    }
    for (int p = carried; p < m.pat; ++p)
        EXPECT_TRUE(pattern_empty(m, p)) << "pattern " << p;
}

TEST_P(PlayerReadsAlike, CarriesTheSameSampleData)
{
    const xmp_module& x = *xm.mod;
    const xmp_module& m = *mod.mod;
    ASSERT_EQ(m.smp, 31);
    for (int s = 0; s < 31; ++s) {
        const xmp_sample& got = m.xxs[s];
        const xmp_sample* want = instrument_sample(x, s);
        if (want == nullptr || want->len < 2) {
            EXPECT_EQ(got.len, 0) << "sample " << s;
            continue;
        }
        const int frames = std::min(want->len, 131070) & ~1;
        ASSERT_EQ(got.len, frames) << "sample " << s;
        EXPECT_EQ(got.flg & XMP_SAMPLE_16BIT, 0) << "sample " << s;
        for (int k = 0; k < frames; ++k)
            if (!loop_guard_frame(got, k) && !loop_guard_frame(*want, k)) {
                ASSERT_EQ(frame_8(got, k), frame_8(*want, k)) << "sample " << s << " frame " << k;
            }
        EXPECT_EQ(m.xxi[s].sub[0].vol, std::min(x.xxi[s].sub[0].vol, 64)) << "sample " << s;
        if ((want->flg & XMP_SAMPLE_LOOP) != 0) {
            EXPECT_NE(got.flg & XMP_SAMPLE_LOOP, 0) << "sample " << s;
            EXPECT_EQ(got.lps, want->lps & ~1) << "sample " << s;
            EXPECT_EQ(got.lpe - got.lps, (want->lpe - want->lps) & ~1) << "sample " << s;
        }
    }
}

// What libxmp reads from the MOD is what the file holds at the places its
// header gives: patterns after the order table, sample data after them.
TEST_P(PlayerReadsAlike, FindsThePatternsAndSampleDataWritten)
{
    const xmp_module& m = *mod.mod;
    ASSERT_EQ(mod_bytes.size(), layout.expected_size);
    EXPECT_EQ(m.pat, static_cast<int>(layout.pattern_count));
    EXPECT_EQ(m.len, static_cast<int>(layout.song_length));
    for (int k = 0; k < m.len; ++k)
        EXPECT_EQ(m.xxo[k], mod_bytes[952 + k]) << "position " << k;

    const unsigned channels = layout.channels;
    for (unsigned p = 0; p < layout.pattern_count; ++p) {
        for (unsigned row = 0; row < 64; ++row) {
            for (unsigned channel = 0; channel < channels; ++channel) {
                const size_t at = layout.pattern_offset + ((size_t{p} * 64 + row) * channels + channel) * 4;
                const unsigned period = (mod_bytes[at] & 0x0F) << 8 | mod_bytes[at + 1];
                const unsigned instrument = (mod_bytes[at] & 0xF0) | mod_bytes[at + 2] >> 4;
                const auto index = std::find(mod::period_table.begin() + 1, mod::period_table.end(), period) - mod::period_table.begin();
                const int note = period == 0 ? 0 : lowest_period_note - 1 + static_cast<int>(index);
                const xmp_event& got = event_at(m, static_cast<int>(p), static_cast<int>(row), static_cast<int>(channel));
                EXPECT_EQ(got.note, note) << "pattern " << p << " row " << row << " channel " << channel;
                EXPECT_EQ(got.ins, instrument) << "pattern " << p << " row " << row << " channel " << channel;
            }
        }
    }

    uint64_t at = layout.sample_offset;
    for (unsigned s = 0; s < 31; ++s) {
        const size_t record = 20 + size_t{s} * 30;
        const int frames = (mod_bytes[record + 22] << 8 | mod_bytes[record + 23]) * 2;
        const xmp_sample& got = m.xxs[s];
        ASSERT_EQ(got.len, frames) << "sample " << s;
        const int loop_start = (mod_bytes[record + 26] << 8 | mod_bytes[record + 27]) * 2;
        const int loop_length = (mod_bytes[record + 28] << 8 | mod_bytes[record + 29]) * 2;
        if (loop_length > 2) {
            EXPECT_NE(got.flg & XMP_SAMPLE_LOOP, 0) << "sample " << s;
            EXPECT_EQ(got.lps, loop_start) << "sample " << s;
            EXPECT_EQ(got.lpe, loop_start + loop_length) << "sample " << s;
        }
        if (frames > 0) {
            EXPECT_EQ(m.xxi[s].sub[0].vol, mod_bytes[record + 25]) << "sample " << s;
        }
        for (int k = 0; k < frames; ++k)
            if (!loop_guard_frame(got, k)) {
                ASSERT_EQ(frame_8(got, k), static_cast<int8_t>(mod_bytes[at + k])) << "sample " << s << " frame " << k;
            }
        at += frames;
    }
}

#ifdef TAVREL_HAVE_LIBOPENMPT
// libopenmpt, the other player library, loads the MOD as a MOD of the
// channels it holds.
TEST_P(PlayerReadsAlike, LibopenmptLoadsTheMod)
{
    openmpt_module* loaded = openmpt_module_create_from_memory2(mod_bytes.data(), mod_bytes.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(loaded, nullptr) << "libopenmpt cannot load the MOD";
    const char* type = openmpt_module_get_metadata(loaded, "type");
    EXPECT_STREQ(type, "mod");
    openmpt_free_string(type);
    EXPECT_EQ(openmpt_module_get_num_channels(loaded), std::min<int>(GetParam().module.channels, 32));
    EXPECT_EQ(openmpt_module_get_num_samples(loaded), 31);
    openmpt_module_destroy(loaded);
}
#endif

INSTANTIATE_TEST_SUITE_P(Modules, PlayerReadsAlike, testing::ValuesIn(interop_modules()),
                         [](const testing::TestParamInfo<InteropModule>& info) { return info.param.name; });

}  // namespace
