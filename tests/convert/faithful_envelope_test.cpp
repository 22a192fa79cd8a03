// Faithful mode, volume envelopes and fadeout: the volume they give each row,
// written as C where it changes.
#include <gtest/gtest.h>

#include "convert/faithful/internal.h"
#include "tests/convert/faithful_fixtures.h"

namespace {

constexpr uint16_t p49 = 428;

struct EnvelopeCase {
    const char* name;
    std::vector<std::pair<uint16_t, uint16_t>> points;
    uint8_t sustain;
    uint8_t flags;  // bit 0 on, bit 1 sustain
    uint16_t fadeout;
    std::vector<XmCell> rows;     // channel 0, from row 0
    std::vector<Bytes> written;   // channel 0, from row 0
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

class FaithfulEnvelope : public testing::TestWithParam<EnvelopeCase> {};

Bytes volume(uint8_t v) { return mod_bytes(0, 0, 0xC, v); }

}  // namespace

TEST_P(FaithfulEnvelope, VolumePerRow)
{
    const EnvelopeCase& c = GetParam();
    XmInstrument enveloped = tuned_instrument("env");
    enveloped.volume_envelope.points = c.points;
    enveloped.volume_envelope.sustain = c.sustain;
    enveloped.volume_envelope.flags = c.flags;
    enveloped.fadeout = c.fadeout;
    std::vector<XmCell> cells(64 * 4);
    for (size_t r = 0; r < c.rows.size(); ++r)
        cells[r * 4] = c.rows[r];
    const ConversionResult result = convert_faithful(song_of(cells, {enveloped}));
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    for (size_t r = 0; r < c.written.size(); ++r)
        EXPECT_EQ(cell_of(result.mod, 4, 0, static_cast<unsigned>(r), 0), c.written[r]) << "row " << r;
}

// The row's volume is the mean over its ticks: at speed 6 an attack from 0
// to 64 in 6 ticks plays 0, 11, 21, 32, 43, 53 on the first row (27 on the
// mean), where its first tick alone would write C00. A fadeout of 8192 a
// tick after a key-off leaves 4, 3, 2, 1, 0, 0 quarters of the volume.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaithfulEnvelope,
    testing::Values(
        EnvelopeCase{"fast attack", {{0, 0}, {6, 64}}, 0, 1, 0,
                     {{49, 1, 0, 0, 0}, {}, {}},
                     {mod_bytes(p49, 1, 0xC, 27), volume(64), Bytes(4, 0)}},
        EnvelopeCase{"sustained, then released by a key-off",
                     {{0, 64}, {4, 64}, {10, 0}}, 1, 3, 0,
                     {{49, 1, 0, 0, 0}, {}, {97, 0, 0, 0, 0}, {}, {}},
                     {mod_bytes(p49, 1, 0xC, 64), Bytes(4, 0), volume(37), volume(0), Bytes(4, 0)}},
        EnvelopeCase{"a row's own speed", {{0, 0}, {6, 64}}, 0, 1, 0,
                     {{49, 1, 0, 0xF, 0x03}, {}},
                     {mod_bytes(p49, 2, 0xF, 0x03), volume(43)}},
        EnvelopeCase{"fadeout after the release", {{0, 64}}, 0, 3, 8192,
                     {{49, 1, 0, 0, 0}, {97, 0, 0, 0, 0}, {}},
                     {mod_bytes(p49, 1, 0xC, 64), volume(27), volume(0)}},
        // A step takes the slot of a vibrato or a tremolo, not of a slide of
        // the pitch, where a copy's number sets it (see
        // FaithfulEnvelopeCopies): an attack over four rows, 7, 23, 39 and 55.
        EnvelopeCase{"a step over a vibrato and a tremolo", {{0, 0}, {24, 64}}, 0, 1, 0,
                     {{49, 1, 0, 0x4, 0x11}, {0, 0, 0, 0x7, 0x11}, {0, 0, 0, 0x1, 0x02}, {0, 0, 0, 0x4, 0x11}},
                     {mod_bytes(p49, 1, 0xC, 7), volume(23), mod_bytes(0, 2, 0x1, 0x02), volume(55)}},
        // The note's own volume slides under the envelope: 32, then A02 on
        // ticks 1 to 5 (30 .. 22: 27 on the mean, in place of the A02), EA4
        // on the first tick (26), the column's fine slide down 8 (18).
        // A C of the XM's that gives the volume already playing is the
        // envelope's product too, not the unscaled 64.
        EnvelopeCase{"a C that changes nothing under it", {{0, 32}}, 0, 1, 0,
                     {{49, 1, 0, 0, 0}, {0, 0, 0, 0xC, 0x40}, {}},
                     {mod_bytes(p49, 1, 0xC, 32), volume(32), Bytes(4, 0)}},
        EnvelopeCase{"the note's volume slid under it", {{0, 64}}, 0, 1, 0,
                     {{49, 1, 0x30, 0, 0}, {0, 0, 0, 0xA, 0x02}, {0, 0, 0, 0xE, 0xA4}, {}, {0, 0, 0x88, 0, 0}},
                     {mod_bytes(p49, 1, 0xC, 32), volume(27), volume(26), Bytes(4, 0), volume(18)}},
        // A note cut by EC stays silent while its envelope rises on, in the
        // XM as in the MOD: no later step sets it sounding again. The cut
        // row's volume is its mean until the cut (16 .. 21, 19), in a copy's
        // number. A cut past the row's last tick cuts nothing.
        EnvelopeCase{"a note cut under a rising envelope", {{0, 0}, {24, 64}}, 0, 1, 0,
                     {{49, 1, 0, 0, 0}, {0, 0, 0, 0xE, 0xC3}, {}, {}},
                     {mod_bytes(p49, 1, 0xC, 7), mod_bytes(0, 2, 0xE, 0xC3), Bytes(4, 0), Bytes(4, 0)}},
        EnvelopeCase{"a cut past the row's ticks", {{0, 0}, {24, 64}}, 0, 1, 0,
                     {{49, 1, 0, 0, 0}, {0, 0, 0, 0xE, 0xC7}, {}},
                     {mod_bytes(p49, 1, 0xC, 7), mod_bytes(0, 2, 0xE, 0xC7), volume(39)}}));

// A step whose cell has its effect slot taken goes into the sample number
// instead: a copy of the playing sample whose default volume is the step,
// made in a slot the song leaves free, with a note or without one (a number
// alone sets the volume and keeps the note playing). A decay from 64 to 0
// over two rows at speed 6: 51 on the mean of the first, 19 of the second.
TEST(FaithfulEnvelopeCopies, AStepBesideAnEffectSetsItsVolumeByACopysNumber)
{
    std::vector<XmCell> cells(64 * 4);
    cells[0] = {49, 1, 0, 0x9, 0x01};
    cells[4] = {0, 0, 0, 0x1, 0x02};
    const ConversionResult result = convert_faithful(song_of(cells, {decaying_instrument("env")}));
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(p49, 2, 0x9, 0x01));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 1, 0), mod_bytes(0, 3, 0x1, 0x02));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 2, 0), volume(0));
    for (const auto& [slot, level] : {std::pair{2u, 51u}, std::pair{3u, 19u}}) {
        ModRecord copy = record_of(result.mod, 1);
        copy.volume = level;
        EXPECT_EQ(record_of(result.mod, slot), copy) << "slot " << slot;
        EXPECT_EQ(frames_of(result.mod, 4, slot), frames_of(result.mod, 4, 1)) << "slot " << slot;
    }
    EXPECT_EQ(lost(result, LossKind::envelope_steps), 0u);
}

// With every slot taken, the step is lost and counted as before.
TEST(FaithfulEnvelopeCopies, NoSlotLeftCountsTheStep)
{
    std::vector<XmInstrument> instruments;
    std::vector<XmCell> cells(64 * 4);
    for (unsigned k = 0; k < 31; ++k) {
        instruments.push_back(k == 0 ? decaying_instrument("0") : tuned_instrument(std::to_string(k)));
        cells[(k + 1) * 4 + 1] = {49, static_cast<uint8_t>(k + 1), 0, 0, 0};
    }
    cells[0] = {49, 1, 0, 0x9, 0x01};
    const ConversionResult result = convert_faithful(song_of(cells, instruments));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 0), mod_bytes(p49, 1, 0x9, 0x01));
    EXPECT_EQ(lost(result, LossKind::envelope_steps), 1u);
}

// The values a row reads tick by tick are the envelope's own at every tick,
// also for envelopes no tracker would write: points out of order, repeated,
// a single point, values above 64; one past the kept length keeps none.
TEST(FaithfulEnvelopeValues, EveryTickAsTheEnvelopeGivesIt)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, uint16_t>> points;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"attack and decay", {{0, 0}, {4, 64}, {20, 32}, {60, 0}}, true},
        {"one point", {{7, 40}}, true},
        {"ticks out of order", {{0, 10}, {30, 60}, {12, 20}, {25, 5}}, true},
        {"a tick repeated", {{0, 64}, {10, 64}, {10, 0}, {25, 30}}, true},
        {"values above 64", {{0, 200}, {8, 70}, {16, 3}}, true},
        {"longest kept", {{0, 64}, {faithful::max_kept_envelope_ticks - 1, 0}}, true},
        {"too long to keep", {{0, 64}, {faithful::max_kept_envelope_ticks, 0}}, false},
    };
    for (const Case& c : cases) {
        VolumeEnvelope envelope;
        envelope.flags = xm::envelope_on;
        envelope.point_count = static_cast<uint8_t>(c.points.size());
        for (size_t k = 0; k < c.points.size(); ++k) {
            envelope.ticks[k] = c.points[k].first;
            envelope.values[k] = c.points[k].second;
        }
        const faithful::EnvelopeValues values = faithful::envelope_values(envelope);
        ASSERT_EQ(!values.empty(), c.kept) << c.name;
        for (uint32_t tick = 0; c.kept && tick < values.size() + 100; ++tick)
            ASSERT_EQ(values[std::min<size_t>(tick, values.size() - 1)], faithful::envelope_value(envelope, tick))
                << c.name << ", tick " << tick;
    }
    VolumeEnvelope off;
    off.point_count = 2;
    EXPECT_TRUE(faithful::envelope_values(off).empty()) << "an envelope that is off keeps nothing";
}

// A row moves the envelope on by all its ticks at once; that must land where
// moving it one tick at a time does, through sustain points, loops and
// their odd cases: a sustain before, at or after the loop's end or at its
// start, a loop of one tick, a loop whose start is past its end.
TEST(FaithfulEnvelopeMotion, ARowOfTicksAtOnceLandsWhereTickByTickDoes)
{
    struct Note {
        uint32_t tick = 0;
        int fade = faithful::full_fade;
        uint16_t fadeout = 0;
        bool released = false;
    };
    struct Case {
        const char* name;
        faithful::EnvelopeMotion motion;
    };
    const auto motion = [](bool sustains, uint32_t sustain, bool loops, uint32_t start, uint32_t end) {
        faithful::EnvelopeMotion m;
        m.sustains = sustains;
        m.sustain_tick = sustain;
        m.loops = loops;
        m.loop_start = start;
        m.loop_end = end;
        return m;
    };
    const std::vector<Case> cases = {
        {"free", motion(false, 0, false, 0, 0)},
        {"sustain", motion(true, 10, false, 0, 0)},
        {"sustain at 0", motion(true, 0, false, 0, 0)},
        {"loop", motion(false, 0, true, 4, 12)},
        {"loop from 0", motion(false, 0, true, 0, 5)},
        {"sustain inside the loop", motion(true, 6, true, 4, 12)},
        {"sustain at the loop's start", motion(true, 4, true, 4, 12)},
        {"sustain at the loop's end", motion(true, 12, true, 4, 12)},
        {"sustain past the loop's end", motion(true, 20, true, 4, 12)},
        {"sustain before the loop", motion(true, 2, true, 4, 12)},
        {"loop of one tick", motion(false, 0, true, 7, 8)},
        {"loop start past its end", motion(false, 0, true, 15, 10)},
        {"loop start past its end, sustained", motion(true, 13, true, 15, 10)},
        {"loop of no ticks", motion(false, 0, true, 0, 0)},
    };
    for (const Case& c : cases) {
        for (uint32_t from = 0; from < 30; ++from) {
            for (unsigned ticks = 0; ticks < 40; ++ticks) {
                Note at_once{from, 20000, 700, false};
                Note by_tick = at_once;
                faithful::advance_envelope(at_once, ticks, c.motion);
                for (unsigned t = 0; t < ticks; ++t) {
                    if (c.motion.sustains && by_tick.tick >= c.motion.sustain_tick)
                        break;
                    ++by_tick.tick;
                    if (c.motion.loops && by_tick.tick >= c.motion.loop_end)
                        by_tick.tick = c.motion.loop_start;
                }
                ASSERT_EQ(at_once.tick, by_tick.tick) << c.name << ", from " << from << " by " << ticks;
                ASSERT_EQ(at_once.fade, 20000) << "a note not released keeps its volume";
            }
        }
    }
    // A released note fades by its fadeout on every tick, to silence at most.
    Note released{3, 20000, 700, true};
    faithful::advance_envelope(released, 6, motion(false, 0, true, 1, 5));
    EXPECT_EQ(released.tick, 1u);
    EXPECT_EQ(released.fade, 20000 - 6 * 700);
    faithful::advance_envelope(released, 31, motion(false, 0, false, 0, 0));
    EXPECT_EQ(released.fade, 0);
}

// A row's mean volume in integers is what dividing the sum in doubles and
// rounding half away from zero gives, for every row length, at and beside
// every half step, and over the whole range of sums.
TEST(FaithfulEnvelopeMean, IntegersRoundAsTheDoubleQuotientDoes)
{
    const auto by_doubles = [](int64_t sum, unsigned ticks) {
        return static_cast<int>(std::lround(static_cast<double>(sum) / ticks / double{mod::max_volume} /
                                            double{faithful::full_fade} / double{mod::max_volume}));
    };
    constexpr int64_t full = int64_t{mod::max_volume} * faithful::full_fade * mod::max_volume;
    for (unsigned ticks = 1; ticks < mod::first_bpm; ++ticks) {
        for (int64_t step = 0; step <= mod::max_volume; ++step) {
            // The sum whose mean is exactly half a step above `step`, and its neighbours.
            const int64_t half = (2 * step + 1) * full / 2 * ticks;
            for (int64_t near = -3; near <= 3; ++near) {
                const int64_t sum = std::max<int64_t>(0, half + near);
                ASSERT_EQ(faithful::row_mean(sum, ticks), by_doubles(sum, ticks)) << sum << " over " << ticks;
            }
        }
        uint64_t state = 0x9E3779B97F4A7C15u * ticks;
        for (int k = 0; k < 2000; ++k) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            const auto sum = static_cast<int64_t>((state >> 20) % (uint64_t(full) * mod::max_volume * ticks + 1));
            ASSERT_EQ(faithful::row_mean(sum, ticks), by_doubles(sum, ticks)) << sum << " over " << ticks;
        }
    }
}

// A row that stands (an empty cell, the envelope held or past its last
// point, the volume already written) must leave the channel exactly as
// following the envelope through the row does, and write nothing: over
// sustained, looped, free and released envelopes, fadeouts, every tick
// around their points, the written volume right and wrong, with and without
// a global volume.
TEST(FaithfulEnvelopeStands, AStandingRowIsWhatFollowingItGives)
{
    ModuleModel model;
    faithful::SlotTable slots;
    std::array<ModSample, mod::sample_slots> samples{};
    faithful::Limits limits;
    Losses losses;
    struct Shape {
        const char* name;
        std::vector<std::pair<uint16_t, uint16_t>> points;
        uint8_t flags;
        uint8_t sustain, loop_start, loop_end;
    };
    const std::vector<Shape> shapes = {
        {"decay", {{0, 64}, {8, 20}, {16, 6}}, xm::envelope_on, 0, 0, 0},
        {"sustained", {{0, 0}, {4, 48}, {12, 10}}, xm::envelope_on | xm::envelope_sustain, 1, 0, 0},
        {"looped", {{0, 64}, {6, 30}, {10, 50}}, xm::envelope_on | xm::envelope_loop, 0, 1, 2},
        {"sustained in a loop", {{0, 64}, {6, 30}, {10, 50}},
         xm::envelope_on | xm::envelope_sustain | xm::envelope_loop, 2, 1, 2},
    };
    unsigned stood = 0;
    for (const Shape& shape : shapes) {
        VolumeEnvelope envelope;
        envelope.flags = shape.flags;
        envelope.point_count = static_cast<uint8_t>(shape.points.size());
        for (size_t k = 0; k < shape.points.size(); ++k) {
            envelope.ticks[k] = shape.points[k].first;
            envelope.values[k] = shape.points[k].second;
        }
        envelope.sustain_point = shape.sustain;
        envelope.loop_start_point = shape.loop_start;
        envelope.loop_end_point = shape.loop_end;
        const faithful::EnvelopeValues values = faithful::envelope_values(envelope);
        for (const bool global_volume : {false, true}) {
            const faithful::SongContext song{model, slots, samples, limits, losses, global_volume};
            for (const unsigned ticks : {1u, 3u, 6u}) {
                std::array<uint8_t, mod::first_bpm> globals;
                globals.fill(global_volume ? 40 : mod::max_volume);
                const faithful::RowGlobals row(globals.data(), ticks);
                for (uint32_t tick = 0; tick < 24; ++tick) {
                    for (const bool released : {false, true}) {
                        for (const int fade : {0, 20000, faithful::full_fade}) {
                            for (const uint16_t fadeout : {uint16_t{0}, uint16_t{1000}}) {
                                faithful::Channel ch;
                                ch.envelope = &envelope;
                                ch.envelope_values = faithful::envelope_start(envelope, values);
                                ch.tick = tick;
                                ch.released = released;
                                ch.fade = fade;
                                ch.fadeout = fadeout;
                                ch.volume = 50;
                                ch.written_slot = 0;
                                // The volume the row would write, then a wrong one.
                                faithful::Channel probe = ch;
                                faithful::OutCell probe_cell;
                                const faithful::CellPlace at{song, false, 0, 0, 0, ticks};
                                faithful::follow_envelope(probe, probe_cell, row, at);
                                for (const int written : {int{probe_cell.parameter}, probe.written, -1}) {
                                    ch.written = written;
                                    faithful::Channel standing = ch;
                                    faithful::Channel followed = ch;
                                    faithful::OutCell standing_cell;
                                    faithful::OutCell followed_cell;
                                    if (!faithful::row_stands(standing, standing_cell, row, global_volume)) {
                                        EXPECT_EQ(standing, ch) << "a row that does not stand changes nothing";
                                        continue;
                                    }
                                    ++stood;
                                    faithful::follow_envelope(followed, followed_cell, row, at);
                                    EXPECT_FALSE(followed_cell.busy()) << shape.name << ", tick " << tick;
                                    EXPECT_EQ(standing, followed) << shape.name << ", tick " << tick;
                                    EXPECT_EQ(standing.tick, followed.tick) << shape.name << ", tick " << tick;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(stood, 100u) << "held and finished notes stand";
}
