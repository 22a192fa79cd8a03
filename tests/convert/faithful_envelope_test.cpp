// Faithful mode, volume envelopes and fadeout: the volume they give each row,
// written as C where it changes.
#include <gtest/gtest.h>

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
                     {mod_bytes(p49, 1, 0xF, 0x03), volume(43)}},
        EnvelopeCase{"fadeout after the release", {{0, 64}}, 0, 3, 8192,
                     {{49, 1, 0, 0, 0}, {97, 0, 0, 0, 0}, {}},
                     {mod_bytes(p49, 1, 0xC, 64), volume(27), volume(0)}}));
