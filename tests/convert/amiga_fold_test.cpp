// The fold of a song into four voices: which voice a new note takes under
// each rule, what follows the note there, and what is kept from channels
// that have no voice.
#include <gtest/gtest.h>

#include <cmath>

#include "convert/amiga/fold.h"
#include "tests/convert/faithful_fixtures.h"

namespace {

using amiga::VoiceRule;

constexpr VoiceRule all_rules[] = {VoiceRule::plain, VoiceRule::silent_then_oldest, VoiceRule::silent_then_quietest,
                                   VoiceRule::least_heard};

// Instrument 1 loops for ever; instrument 2 is a click of 16 frames that has
// ended by the next row; instrument 3 plays 40000 frames once, 4.8 s at C-4;
// instrument 4 is instrument 1 with an envelope that holds its full volume
// at its first point until a key-off, and falls to 0 a tick after it;
// instrument 5 plays instrument 1's wave once, 256 frames (0.03 s at C-4).
constexpr size_t long_frames = 40000;
std::vector<XmInstrument> instruments()
{
    std::vector<int8_t> wave(256);
    for (size_t k = 0; k < wave.size(); ++k)
        wave[k] = static_cast<int8_t>(k < 128 ? 100 : -100);
    std::vector<int8_t> long_wave(long_frames);
    for (size_t k = 0; k < long_wave.size(); ++k)
        long_wave[k] = wave[k % wave.size()];
    XmInstrument held = instrument("held", frames_sample(wave, 1, 0, 256));
    XmInstrument click = tuned_instrument("click");
    XmInstrument once = instrument("long", frames_sample(long_wave));
    XmInstrument sustained = instrument("sustained", frames_sample(wave, 1, 0, 256));
    sustained.volume_envelope.points = {{0, 64}, {1, 0}};
    sustained.volume_envelope.sustain = 0;
    sustained.volume_envelope.flags = 0x3;  // on, with a sustain point
    XmInstrument short_once = instrument("short", frames_sample(wave));
    for (XmInstrument* made : {&held, &click, &once, &sustained, &short_once})
        made->note_map.fill(0);
    return {held, click, once, sustained, short_once};
}

struct Song {
    unsigned channels;
    std::vector<std::vector<XmCell>> rows;  // each row's cells, channel 0 first
};

ModuleModel model_of(const Song& song)
{
    std::vector<XmCell> cells;
    for (const std::vector<XmCell>& row : song.rows) {
        std::vector<XmCell> full = row;
        full.resize(song.channels);
        cells.insert(cells.end(), full.begin(), full.end());
    }
    XmModule module = song_of(cells, instruments(), static_cast<uint16_t>(song.channels), 16);
    ConversionResult read = convert_xm_to_mod(build_xm(module), ConversionOptions{.target = ConversionTarget::faithful});
    return std::move(read.model);
}

amiga::FoldedSong fold(const ModuleModel& model, VoiceRule rule = amiga::best_rule)
{
    return amiga::fold_song(model, faithful::analyse_module(model, faithful::Limits{}).visits, rule);
}

const XmCell& voice_cell(const amiga::FoldedSong& song, unsigned row, unsigned voice)
{
    return song.patterns[0].cells.at(size_t{row} * amiga::voices + voice);
}

// The voice holding `note` on `row`, -1 for none.
int voice_of(const amiga::FoldedSong& song, unsigned row, uint8_t note)
{
    for (unsigned v = 0; v < amiga::voices; ++v)
        if (voice_cell(song, row, v).note == note)
            return static_cast<int>(v);
    return -1;
}

constexpr XmCell held(uint8_t note, uint8_t volume = 0) { return {note, 1, volume, 0, 0}; }
constexpr XmCell none{};
constexpr uint8_t key_off = 97;

}  // namespace

TEST(AmigaFold, FourChannelsOrFewerKeepTheirVoices)
{
    const ModuleModel model = model_of({2, {{held(49), {50, 2, 0x20, 0xA, 0x01}}, {none, {0, 0, 0, 0xC, 0x10}}}});
    const amiga::FoldedSong song = fold(model);
    EXPECT_EQ(voice_cell(song, 0, 0).note, 49);
    EXPECT_EQ(voice_cell(song, 0, 1).volume, 0x20);
    EXPECT_EQ(voice_cell(song, 1, 1).effect_type, 0xC);
    for (unsigned row : {0u, 1u})
        for (unsigned v : {2u, 3u})
            EXPECT_EQ(voice_cell(song, row, v).note, 0);
    EXPECT_EQ(song.counts.notes_dropped + song.counts.notes_cut, 0u);
}

TEST(AmigaFold, AnEndedSampleFreesItsVoiceUnderEveryRule)
{
    // Voice 2 played a click, which has ended when the fifth channel's note comes.
    const Song song{5, {{held(49), held(50), {51, 2, 0, 0, 0}, held(52)}, {none, none, none, none, held(60)}}};
    for (const VoiceRule rule : all_rules) {
        const amiga::FoldedSong folded = fold(model_of(song), rule);
        EXPECT_EQ(voice_of(folded, 1, 60), voice_of(folded, 0, 51)) << static_cast<int>(rule);
        EXPECT_EQ(folded.counts.notes_cut, 0u) << static_cast<int>(rule);
    }
}

TEST(AmigaFold, ARuleChoosesTheVoiceThatGivesWay)
{
    struct Case {
        const char* what;
        Song song;
        uint8_t plain, oldest, quietest, least_heard;  // the note that gives way under each rule
    };
    const Case cases[] = {
        // All held: the note of the first row is the oldest, the one at volume 4 the quietest.
        {"a quiet note", {5, {{held(49)}, {none, held(50, 0x14), held(51), held(52)}, {none, none, none, none, held(60)}}},
         49, 49, 50, 50},
        // A key-off silences an instrument without an envelope; only the plain rule does not see it.
        {"a released note",
         {5, {{held(49), held(50), held(51), held(52)}, {none, none, {key_off, 0, 0, 0, 0}}, {none, none, none, none, held(60)}}},
         49, 51, 51, 51},
        // Volume 0 from the effect column, and a note cut.
        {"a note at volume 0",
         {5, {{held(49), held(50), held(51), held(52)}, {none, {0, 0, 0, 0xC, 0}}, {none, none, none, none, held(60)}}},
         49, 50, 50, 50},
        {"a cut note",
         {5, {{held(49), held(50), held(51), held(52)}, {none, none, none, {0, 0, 0, 0xE, 0xC0}}, {none, none, none, none, held(60)}}},
         49, 52, 52, 52},
    };
    for (const Case& c : cases) {
        const uint8_t gives_way[] = {c.plain, c.oldest, c.quietest, c.least_heard};
        for (size_t k = 0; k < std::size(all_rules); ++k) {
            const amiga::FoldedSong folded = fold(model_of(c.song), all_rules[k]);
            const unsigned last = static_cast<unsigned>(c.song.rows.size() - 1);
            const unsigned started = gives_way[k] == 49 ? 0 : (c.song.rows[0].size() > 1 ? 0 : 1);
            EXPECT_NE(voice_of(folded, last, 60), -1) << c.what << ", rule " << k;
            EXPECT_EQ(voice_of(folded, last, 60), voice_of(folded, started, gives_way[k])) << c.what << ", rule " << k;
        }
    }
}

// The voice holding an arpeggio step to `note` on `row`, -1 for none.
int arpeggio_to(const amiga::FoldedSong& song, unsigned row, uint8_t note)
{
    for (unsigned v = 0; v < amiga::voices; ++v) {
        const XmCell& cell = voice_cell(song, row, v);
        const int base = voice_cell(song, 0, v).note;
        const int up = note - base;
        if (cell.effect_type == 0 && cell.effect_parameter != 0 &&
            ((cell.effect_parameter >> 4) == up || (cell.effect_parameter & 0x0F) == up))
            return static_cast<int>(v);
    }
    return -1;
}

TEST(AmigaFold, MoreNotesThanVoicesOnOneRow)
{
    // Five notes at once: one has no voice. The plain rule drops the last
    // channel's; the least-heard rule the quietest, which joins a lower note
    // of its instrument as an arpeggio step.
    const Song song{5, {{held(49), held(50), held(51, 0x12), held(52), held(53)}}};
    const amiga::FoldedSong plain = fold(model_of(song), VoiceRule::plain);
    EXPECT_EQ(voice_of(plain, 0, 53), -1);
    EXPECT_EQ(plain.counts.notes_dropped, 1u);
    EXPECT_EQ(arpeggio_to(plain, 0, 53), -1);
    const amiga::FoldedSong heard = fold(model_of(song), VoiceRule::least_heard);
    EXPECT_EQ(voice_of(heard, 0, 51), -1);
    EXPECT_NE(voice_of(heard, 0, 53), -1);
    EXPECT_EQ(heard.counts.notes_dropped, 0u);
    EXPECT_EQ(heard.counts.notes_in_arpeggios, 1u);
    EXPECT_NE(arpeggio_to(heard, 0, 51), -1);
}

TEST(AmigaFold, AChordsArpeggioLastsWhileItsNotesDo)
{
    // The fifth note, the quietest, becomes an arpeggio step over a lower
    // note of the row; the step is written on each row after, until its
    // channel plays something else.
    const XmCell slide{0, 0, 0, 0xA, 0x01};
    const Song song{5,
                    {{held(37), held(49), held(61), held(73), held(52, 0x20)},
                     {},
                     {},
                     {none, none, none, none, slide},
                     {}}};
    const amiga::FoldedSong folded = fold(model_of(song), VoiceRule::least_heard);
    const int v = arpeggio_to(folded, 0, 52);
    ASSERT_NE(v, -1);
    EXPECT_EQ(arpeggio_to(folded, 1, 52), v);
    EXPECT_EQ(arpeggio_to(folded, 2, 52), v);
    for (unsigned row : {3u, 4u})
        for (unsigned k = 0; k < amiga::voices; ++k)
            EXPECT_EQ(voice_cell(folded, row, k).effect_parameter, 0) << row << " " << k;
}

TEST(AmigaFold, ANoteTakingAVoiceCutsTheNoteThere)
{
    const Song song{5, {{held(49), held(50), held(51), held(52)}, {none, none, none, none, held(60)},
                        {{0, 0, 0, 0xA, 0x02}, {0, 0, 0, 0xA, 0x03}, {0, 0, 0, 0xA, 0x04}, {0, 0, 0, 0xA, 0x05}}}};
    const amiga::FoldedSong folded = fold(model_of(song), VoiceRule::plain);
    ASSERT_EQ(voice_of(folded, 1, 60), 0);
    EXPECT_EQ(folded.counts.notes_cut, 1u);
    // The first channel lost its voice: its slide is not played on the new note.
    EXPECT_EQ(voice_cell(folded, 2, 0).effect_type, 0);
    EXPECT_EQ(voice_cell(folded, 2, 1).effect_parameter, 0x03);
}

TEST(AmigaFold, AVoiceCarriesItsChannelsEffectsAndWhatTheyRemember)
{
    // The sixth channel names instrument 2 alone first, then plays a note
    // without a number on a voice that played instrument 1: the number is
    // written. Its slide A04 and then A00 (the remembered 04) follow it.
    const Song song{6,
                    {{held(49), held(50), held(51), held(52), none, {0, 2, 0, 0, 0}},
                     {none, none, none, none, none, {60, 0, 0, 0xA, 0x04}},
                     {none, none, none, none, none, {0, 0, 0, 0xA, 0x00}}}};
    const amiga::FoldedSong folded = fold(model_of(song), VoiceRule::plain);
    const int v = voice_of(folded, 1, 60);
    ASSERT_EQ(v, 0);
    EXPECT_EQ(voice_cell(folded, 1, 0).instrument, 2);
    EXPECT_EQ(voice_cell(folded, 2, 0).effect_type, 0xA);
    EXPECT_EQ(voice_cell(folded, 2, 0).effect_parameter, 0x04);
}

TEST(AmigaFold, SongWideCommandsAreKeptFromChannelsWithoutAVoice)
{
    // The fifth channel has no note, so no voice: its speed goes to the
    // first free effect slot; on a row where every voice has an effect, its
    // break goes over one of them, which is counted.
    const XmCell slide{0, 0, 0, 0xA, 0x01};
    const Song song{5,
                    {{held(49), held(50), held(51), held(52)},
                     {slide, none, slide, slide, {0, 0, 0, 0xF, 0x03}},
                     {slide, slide, slide, slide, {0, 0, 0, 0xD, 0x00}}}};
    const amiga::FoldedSong folded = fold(model_of(song));
    EXPECT_EQ(voice_cell(folded, 1, 1).effect_type, 0xF);
    EXPECT_EQ(voice_cell(folded, 1, 1).effect_parameter, 0x03);
    unsigned breaks = 0;
    for (unsigned v = 0; v < amiga::voices; ++v)
        breaks += voice_cell(folded, 2, v).effect_type == 0xD;
    EXPECT_EQ(breaks, 1u);
    EXPECT_EQ(folded.counts.effects_dropped, 1u);
}

// A note of the long instrument at volume 16 that the fifth channel's note
// takes the voice of on row 1; that note is cut on row 4. `change` is put in
// the fourth channel on row 2.
Song held_over(XmCell change = none)
{
    const XmCell quiet{48, 3, 0x20, 0, 0};
    return {5,
            {{held(49), held(50), held(51), quiet},
             {none, none, none, none, held(60)},
             {none, none, none, change},
             {},
             {none, none, none, none, {0, 0, 0, 0xE, 0xC0}},
             {},
             {}}};
}

TEST(AmigaFold, AVoiceThatFallsFreeTakesUpANoteThatLostIt)
{
    const amiga::FoldedSong folded = fold(model_of(held_over()));
    const int v = voice_of(folded, 1, 60);
    ASSERT_NE(v, -1);
    EXPECT_EQ(v, voice_of(folded, 0, 48));
    EXPECT_EQ(folded.counts.notes_cut, 1u);
    // On row 5 the note starts again where it has got to: five rows of
    // speed 6 at 125 BPM into its sample, at the frames a second of B-3
    // (C-4 plays 8363), with its volume.
    const XmCell& again = voice_cell(folded, 5, static_cast<unsigned>(v));
    EXPECT_EQ(again.note, 48);
    EXPECT_EQ(again.instrument, 3);
    EXPECT_EQ(again.volume, 0x20);
    EXPECT_EQ(again.effect_type, 0x9);
    const double frames = 5 * 6 * 2.5 / 125 * 8363 * std::pow(2.0, -1.0 / 12);
    EXPECT_EQ(again.effect_parameter, static_cast<uint8_t>(std::lround(frames / 256)));
    // The other rules leave the voice empty.
    const amiga::FoldedSong quietest = fold(model_of(held_over()), VoiceRule::silent_then_quietest);
    for (unsigned row = 5; row < 7; ++row)
        EXPECT_EQ(voice_of(quietest, row, 48), -1) << row;
}

TEST(AmigaFold, ANoteThatLostItsVoiceTakesOneBackFromANoteHeardLess)
{
    // As above, but the fifth channel's note goes down to volume 4 on row 3
    // instead of ending: on row 4 the quiet note, heard more now, takes its
    // voice back where it has got to, and the fifth channel's note is cut.
    Song song = held_over();
    song.rows[3] = {none, none, none, none, {0, 0, 0x14, 0, 0}};
    song.rows[4] = {};
    const amiga::FoldedSong folded = fold(model_of(song));
    const int v = voice_of(folded, 1, 60);
    ASSERT_NE(v, -1);
    const XmCell& again = voice_cell(folded, 4, static_cast<unsigned>(v));
    EXPECT_EQ(again.note, 48);
    EXPECT_EQ(again.instrument, 3);
    EXPECT_EQ(again.effect_type, 0x9);
    const double frames = 4 * 6 * 2.5 / 125 * 8363 * std::pow(2.0, -1.0 / 12);
    EXPECT_EQ(again.effect_parameter, static_cast<uint8_t>(std::lround(frames / 256)));
    EXPECT_EQ(folded.counts.notes_cut, 2u);
    // Not while the fifth channel's note is as loud as the quiet one.
    song.rows[3] = {none, none, none, none, {0, 0, 0x20, 0, 0}};
    const amiga::FoldedSong alike = fold(model_of(song));
    for (unsigned row = 4; row < 7; ++row)
        EXPECT_EQ(voice_of(alike, row, 48), -1) << row;
    EXPECT_EQ(alike.counts.notes_cut, 1u);
}

TEST(AmigaFold, ANoteIsNotTakenUpWhereAnOffsetCannotGiveItBack)
{
    struct Case {
        const char* what;
        XmCell change;
    };
    const Case cases[] = {
        {"slid off its pitch", {0, 0, 0, 0x1, 0x02}},
        {"keyed off", {key_off, 0, 0, 0, 0}},
        {"cut", {0, 0, 0, 0xE, 0xC1}},
    };
    for (const Case& c : cases) {
        const amiga::FoldedSong folded = fold(model_of(held_over(c.change)));
        for (unsigned row = 5; row < 7; ++row)
            EXPECT_EQ(voice_of(folded, row, 48), -1) << c.what << ", row " << row;
    }
}

TEST(AmigaFold, NoNoteIsTakenUpOnARowThatBreaks)
{
    // A break or a jump needs a free effect slot of its row, which the
    // offset would take: the note is taken up on the next row instead.
    for (const XmCell jump : {XmCell{0, 0, 0, 0xD, 0x00}, XmCell{0, 0, 0, 0xB, 0x00}}) {
        Song song = held_over();
        song.rows[5] = {jump};
        const amiga::FoldedSong folded = fold(model_of(song));
        const int v = voice_of(folded, 1, 60);
        ASSERT_NE(v, -1);
        EXPECT_EQ(voice_of(folded, 5, 48), -1) << int{jump.effect_type};
        EXPECT_EQ(voice_of(folded, 6, 48), v) << int{jump.effect_type};
    }
}

TEST(AmigaFold, NotesInUnisonShareAVoice)
{
    // The first two channels play the same note of the same instrument: one
    // voice plays it, and every other note has one. With an effect of its
    // own the second is another note, and the fifth finds no voice.
    const XmCell slide{49, 1, 0, 0xA, 0x01};
    const amiga::FoldedSong twins = fold(model_of({5, {{held(49), held(49), held(51), held(52), held(53)}}}));
    EXPECT_EQ(twins.counts.notes_merged, 1u);
    EXPECT_EQ(twins.counts.notes_dropped + twins.counts.notes_in_arpeggios, 0u);
    for (uint8_t note : {49, 51, 52, 53})
        EXPECT_NE(voice_of(twins, 0, note), -1) << int{note};
    const amiga::FoldedSong apart = fold(model_of({5, {{held(49), slide, held(51), held(52), held(53)}}}));
    EXPECT_EQ(apart.counts.notes_merged, 0u);
    EXPECT_EQ(apart.counts.notes_dropped + apart.counts.notes_in_arpeggios, 1u);
    // A panning or a sample offset of its own leaves it the same note.
    for (const XmCell doubled : {XmCell{49, 1, 0, 0x8, 0xF0}, XmCell{49, 1, 0, 0x9, 0x04}}) {
        const amiga::FoldedSong chorus = fold(model_of({5, {{held(49), doubled, held(51), held(52), held(53)}}}));
        EXPECT_EQ(chorus.counts.notes_merged, 1u) << int{doubled.effect_type};
        EXPECT_EQ(chorus.counts.notes_dropped + chorus.counts.notes_in_arpeggios, 0u) << int{doubled.effect_type};
    }
    // The summary says what was merged.
    std::vector<XmCell> cells = {held(49), held(49), held(51), held(52), held(53)};
    const XmModule module = song_of(cells, instruments(), 5, 16);
    const ConversionResult amiga = convert_xm_to_mod(build_xm(module), ConversionOptions{.target = ConversionTarget::amiga});
    EXPECT_EQ(lost(amiga, LossKind::notes_merged), 1u);
    const std::string summary = format_loss_summary(amiga.plan.losses, ConversionTarget::amiga, false);
    EXPECT_NE(summary.find("Loss: 1 note played in unison on two channels merged into one voice\n"), std::string::npos)
        << summary;
}

TEST(AmigaFold, AnOffsetOfZeroIsNoOffset)
{
    // The sixth channel's 900 remembers no offset: its note starts at the
    // start of its sample, so the cell holds no offset, which in a MOD would
    // repeat the voice's last, the one the first channel's note gave it.
    const Song song{6,
                    {{{49, 1, 0, 0x9, 0x10}, held(50), held(51), held(52)},
                     {none, none, none, none, none, {60, 1, 0, 0x9, 0x00}}}};
    const amiga::FoldedSong folded = fold(model_of(song), VoiceRule::plain);
    const int v = voice_of(folded, 1, 60);
    ASSERT_EQ(v, voice_of(folded, 0, 49));
    EXPECT_EQ(voice_cell(folded, 0, static_cast<unsigned>(v)).effect_parameter, 0x10);
    EXPECT_EQ(voice_cell(folded, 1, static_cast<unsigned>(v)).effect_type, 0);
    EXPECT_EQ(voice_cell(folded, 1, static_cast<unsigned>(v)).effect_parameter, 0);
}

TEST(AmigaFold, ANoteHeldAtItsEnvelopesSustainIsHeardAtThatLevel)
{
    // Four notes at volume 32, then a note at full volume whose envelope
    // holds at 64 until a key-off: it is heard more than any of them, and
    // takes a voice.
    const auto half = [](uint8_t note) { return XmCell{note, 1, 0x30, 0, 0}; };
    const Song song{5, {{half(49), half(50), half(51), half(52)}, {none, none, none, none, {60, 4, 0, 0, 0}}}};
    const amiga::FoldedSong folded = fold(model_of(song));
    EXPECT_NE(voice_of(folded, 1, 60), -1);
    EXPECT_EQ(folded.counts.notes_dropped, 0u);
    EXPECT_EQ(folded.counts.notes_cut, 1u);
}

TEST(AmigaFold, AChannelsNewNoteCompetesForItsOwnVoice)
{
    // The first channel strikes a new note on row 1 while the fifth strikes
    // one at volume 48. Struck at volume 4, its note gives its voice to the
    // fifth channel's and is dropped (every other voice holds a louder
    // note); struck at full volume, it keeps the voice and the fifth
    // channel's note is dropped.
    struct Case {
        const char* what;
        uint8_t volume;       // of the first channel's new note
        uint8_t on_its_voice;  // the note on the first channel's voice on row 1
    };
    const Case cases[] = {{"a quiet note gives way", 0x14, 60}, {"a loud note keeps its voice", 0x50, 53}};
    for (const Case& c : cases) {
        const Song song{5,
                        {{held(49), held(50), held(51), held(52)}, {held(53, c.volume), none, none, none, held(60, 0x40)}}};
        const amiga::FoldedSong folded = fold(model_of(song));
        const int v = voice_of(folded, 0, 49);
        ASSERT_NE(v, -1) << c.what;
        EXPECT_EQ(voice_cell(folded, 1, static_cast<unsigned>(v)).note, c.on_its_voice) << c.what;
        EXPECT_EQ(voice_of(folded, 1, c.on_its_voice == 60 ? 53 : 60), -1) << c.what;
        EXPECT_EQ(folded.counts.notes_dropped, 1u) << c.what;
        EXPECT_EQ(folded.counts.notes_cut, 0u) << c.what;
    }
    // The plain rule leaves a channel its voice whatever it strikes.
    const Song quiet{5, {{held(49), held(50), held(51), held(52)}, {held(53, 0x14), none, none, none, held(60, 0x40)}}};
    const amiga::FoldedSong plain = fold(model_of(quiet), VoiceRule::plain);
    EXPECT_EQ(voice_of(plain, 1, 53), voice_of(plain, 0, 49));
}

TEST(AmigaFold, AChannelKeepsItsVoiceWhereItsNewNoteFindsOne)
{
    // On row 1 the fifth channel's note, the most important, could take the
    // voice the first channel's new note leaves; the first channel's note
    // takes a voice as well, from the note at volume 8. Each channel keeps
    // its own voice: the fifth channel's note takes the quiet note's.
    const Song song{5,
                    {{held(49), held(50, 0x18), held(51), held(52)}, {held(53, 0x40), none, none, none, held(60)}}};
    const amiga::FoldedSong folded = fold(model_of(song));
    ASSERT_NE(voice_of(folded, 0, 49), -1);
    EXPECT_EQ(voice_of(folded, 1, 53), voice_of(folded, 0, 49));
    EXPECT_EQ(voice_of(folded, 1, 60), voice_of(folded, 0, 50));
    EXPECT_EQ(folded.counts.notes_cut, 1u);
    EXPECT_EQ(folded.counts.notes_dropped, 0u);
}

TEST(AmigaFold, ANoteThatEndsSoonCountsForLess)
{
    // A note at volume 32 against a held note at volume 24: played from
    // instrument 3 (4.8 s) it takes that voice; from instrument 5 (the same
    // wave, 0.03 s) it is worth less than the held note and is dropped.
    struct Case {
        uint8_t instrument;
        bool takes_a_voice;
    };
    for (const Case c : {Case{3, true}, Case{5, false}}) {
        const Song song{5,
                        {{held(49), held(60), held(61), held(55, 0x28)},
                         {none, none, none, none, XmCell{58, c.instrument, 0x30, 0, 0}}}};
        const amiga::FoldedSong folded = fold(model_of(song));
        EXPECT_EQ(voice_of(folded, 1, 58) == voice_of(folded, 0, 55), c.takes_a_voice) << int{c.instrument};
        EXPECT_EQ(folded.counts.notes_cut, c.takes_a_voice ? 1u : 0u) << int{c.instrument};
        EXPECT_EQ(folded.counts.notes_dropped, c.takes_a_voice ? 0u : 1u) << int{c.instrument};
    }
}
