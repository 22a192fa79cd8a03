// The Amiga target end to end: every MOD is one ProTracker 2.3 plays as
// written (four channels, its 36 notes, its commands), samples are resampled
// so that their notes fit, and the sample memory asked for is met.
#include <gtest/gtest.h>

#include "mod/protracker_check.h"
#include "tests/convert/faithful_fixtures.h"
#include "tests/tiny_module.h"

namespace {

ConversionResult convert_amiga(const XmModule& module, unsigned sample_memory_kib = 0)
{
    return convert_xm_to_mod(build_xm(module), ConversionOptions{.target = ConversionTarget::amiga, .list_losses = true,
                                                                 .sample_memory_kib = sample_memory_kib});
}

void expect_protracker(const ConversionResult& result, unsigned sample_memory_kib = 0)
{
    const ProTrackerCheck check = check_protracker(result.mod, uint64_t{sample_memory_kib} * 1024);
    EXPECT_TRUE(check.problems.empty()) << format_check(check, "amiga");
}

std::string tag_of(const Bytes& mod) { return std::string(mod.begin() + 1080, mod.begin() + 1084); }

// A looping square of `frames` frames.
XmInstrument square(const std::string& name, size_t frames, int8_t relative_note = 0)
{
    std::vector<int8_t> wave(frames);
    for (size_t k = 0; k < frames; ++k)
        wave[k] = static_cast<int8_t>((k / 8) % 2 == 0 ? 90 : -90);
    XmSample sample = frames_sample(wave, 1, 0, static_cast<int32_t>(frames));
    sample.relative_note = relative_note;
    return instrument(name, sample);
}

// Noise that does not loop, loud at its start and fading to nothing.
XmInstrument fading(const std::string& name, size_t frames)
{
    std::vector<int8_t> wave(frames);
    uint32_t seed = 1;
    for (size_t k = 0; k < frames; ++k) {
        seed = seed * 1103515245 + 12345;
        const double level = 1.0 - static_cast<double>(k) / frames;
        wave[k] = static_cast<int8_t>(static_cast<int>((seed >> 16) % 200 - 100) * level);
    }
    return instrument(name, frames_sample(wave));
}

constexpr uint16_t p37 = 856, p49 = 428, p61 = 214, p72 = 113;

}  // namespace

TEST(AmigaConversion, ManyChannelsBecomeFourProTrackerChannels)
{
    // Eight channels, each a note on every fourth row in turn and a speed on
    // the last channel, which never plays a note.
    std::vector<XmCell> cells(64 * 8);
    for (unsigned r = 0; r < 64; ++r)
        cells[r * 8 + r % 7] = {static_cast<uint8_t>(49 + r % 12), 1, 0, 0, 0};
    cells[8 * 8 + 7] = {0, 0, 0, 0xF, 0x03};
    XmModule module = song_of(cells, {square("sq", 64)}, 8);
    const ConversionResult result = convert_amiga(module);
    ASSERT_EQ(result.outcome, ReadOutcome::read);
    expect_protracker(result);
    EXPECT_EQ(tag_of(result.mod), "M.K.");
    EXPECT_EQ(result.mod[951], 127);
    // The report stays the XM's.
    EXPECT_NE(result.report.find("Channels:8\n"), std::string::npos);
    // Every note written kept its pitch, every other one is counted, and the
    // speed kept its row.
    unsigned notes = 0;
    bool speed = false;
    for (unsigned r = 0; r < 64; ++r) {
        for (unsigned c = 0; c < 4; ++c) {
            const Bytes cell = cell_of(result.mod, 4, 0, r, c);
            const unsigned period = (cell[0] & 0x0F) << 8 | cell[1];
            if (period != 0) {
                EXPECT_EQ(period, mod::period_table[49 + r % 12 - 24]) << "row " << r;
                ++notes;
            }
            speed |= r == 8 && cell[2] == 0x0F && cell[3] == 0x03;
        }
    }
    EXPECT_EQ(notes + lost(result, LossKind::notes_dropped), 64u);
    EXPECT_GT(notes, 32u);
    EXPECT_TRUE(speed);
}

TEST(AmigaConversion, NotesOutsideThreeOctavesResampleTheirSample)
{
    struct Case {
        const char* what;
        uint8_t note;
        int8_t relative_note;
        uint16_t period;       // the note in the MOD
        unsigned length_words; // the sample of 64 frames, resampled
    };
    const Case cases[] = {
        {"C-1 and B-3 as they are", 37, 0, p37, 32},
        {"B-3", 72, 0, p72, 32},
        {"an octave above B-3: halved", 73, 0, p61, 16},
        {"two octaves up by its relative note: halved", 49, 24, p61, 16},
        {"an octave below C-1: doubled", 25, 0, p37, 64},
    };
    for (const Case& c : cases) {
        const ConversionResult result =
            convert_amiga(song_of({{c.note, 1, 0, 0, 0}}, {square("sq", 64, c.relative_note)}));
        expect_protracker(result);
        const Bytes cell = cell_of(result.mod, 4, 0, 0, 0);
        EXPECT_EQ((cell[0] & 0x0F) << 8 | cell[1], c.period) << c.what;
        EXPECT_EQ(record_of(result.mod, 1).length_words, c.length_words) << c.what;
        EXPECT_EQ(lost(result, LossKind::notes_out_of_range), 0u) << c.what;
    }
}

TEST(AmigaConversion, NotesSpanningMoreThanThreeOctavesTakeAnOctaveCopy)
{
    // One sample plays C-4 and C#-4, then C-6 and C#-6 two octaves above
    // B-3: they take a copy of the sample halved twice, in a slot of its
    // own, and every note keeps its pitch. A note without a number stays on
    // the frames playing where they hold it (a number would reset the
    // volume), and takes the other slot's number where they do not.
    const std::vector<XmCell> notes = {
        {49, 1, 0, 0, 0}, {85, 1, 0, 0, 0}, {86, 0, 0, 0, 0}, {50, 0, 0, 0, 0}, {51, 0, 0, 0, 0}};
    std::vector<XmCell> cells(64 * 4);
    for (size_t r = 0; r < notes.size(); ++r)
        cells[r * 4] = notes[r];
    const ConversionResult result = convert_amiga(song_of(cells, {square("sq", 64)}));
    expect_protracker(result);
    struct Want {
        uint16_t period;
        uint8_t number;
    };
    const Want wanted[] = {{p49, 1}, {p61, 2}, {mod::period_table[62 - 24], 0}, {mod::period_table[50 - 24], 1},
                           {mod::period_table[51 - 24], 0}};
    for (unsigned r = 0; r < std::size(wanted); ++r) {
        const Bytes cell = cell_of(result.mod, 4, 0, r, 0);
        EXPECT_EQ((cell[0] & 0x0F) << 8 | cell[1], wanted[r].period) << "row " << r;
        EXPECT_EQ((cell[0] & 0xF0) | cell[2] >> 4, wanted[r].number) << "row " << r;
    }
    EXPECT_EQ(record_of(result.mod, 1).length_words, 32u);
    EXPECT_EQ(record_of(result.mod, 2).length_words, 8u);
    EXPECT_EQ(lost(result, LossKind::notes_out_of_range), 0u);

    // Where the song's samples take every slot, there is no copy: the notes
    // that do not fit move by octaves and are counted.
    std::vector<XmInstrument> many;
    for (unsigned k = 0; k < mod::sample_slots; ++k)
        many.push_back(square("sq" + std::to_string(k), 64));
    std::vector<XmCell> full = cells;
    for (unsigned k = 1; k < mod::sample_slots; ++k)
        full[(8 + k) * 4 + 1] = {49, static_cast<uint8_t>(k + 1), 0, 0, 0};
    const ConversionResult crowded = convert_amiga(song_of(full, many));
    expect_protracker(crowded);
    EXPECT_EQ(record_of(crowded.mod, 1).length_words, 32u);
    EXPECT_EQ(lost(crowded, LossKind::notes_out_of_range), 2u);
}

TEST(AmigaConversion, AnOctaveCopySparesTheHalvingOfMostNotes)
{
    // C-4 for a long while, then G#-6 once: halving the sample would fit
    // both, but a halved copy for G#-6 alone keeps C-4's frames whole. Not so
    // where G#-6 is slid to by tone portamento, which keeps the frames
    // playing: then the sample is halved for both.
    struct Case {
        const char* what;
        uint8_t effect;     // of G#-6's cell
        unsigned words;     // of slot 1
        uint16_t c4;        // C-4's period
        uint8_t high_slot;  // the number written with G#-6, 0 for none
    };
    const Case cases[] = {
        {"struck", 0x0, 32, p49, 2},
        {"slid to", 0x3, 16, p37, 0},
    };
    for (const Case& c : cases) {
        std::vector<XmCell> cells(64 * 4);
        cells[0] = {49, 1, 0, 0, 0};
        cells[60 * 4] = {80, 0, 0, c.effect, c.effect != 0 ? uint8_t{0x20} : uint8_t{0}};
        const ConversionResult result = convert_amiga(song_of(cells, {square("sq", 64)}));
        expect_protracker(result);
        EXPECT_EQ(record_of(result.mod, 1).length_words, c.words) << c.what;
        EXPECT_EQ(record_of(result.mod, 2).length_words, c.high_slot != 0 ? 16u : 0u) << c.what;
        const Bytes low = cell_of(result.mod, 4, 0, 0, 0);
        EXPECT_EQ((low[0] & 0x0F) << 8 | low[1], c.c4) << c.what;
        const Bytes high = cell_of(result.mod, 4, 0, 60, 0);
        EXPECT_EQ((high[0] & 0x0F) << 8 | high[1], mod::period_table[80 - 12 - 24]) << c.what;
        EXPECT_EQ((high[0] & 0xF0) | high[2] >> 4, c.high_slot) << c.what;
        EXPECT_EQ(lost(result, LossKind::notes_out_of_range), 0u) << c.what;
    }
}

TEST(AmigaConversion, OnlyCommandsProTrackerPlays)
{
    // F00 would stop the song; 8xx and E8x are panning; an arpeggio above
    // B-3 would read past ProTracker's table.
    const ConversionResult result = convert_amiga(song_of(
        {{49, 1, 0, 0xF, 0x00}, {50, 1, 0, 0x8, 0x80}, {51, 1, 0, 0xE, 0x84}, {70, 1, 0, 0x0, 0x47}},
        {square("sq", 64)}));
    expect_protracker(result);
    for (unsigned c = 0; c < 3; ++c)
        EXPECT_EQ(cell_of(result.mod, 4, 0, 0, c)[3], 0) << c;
    // A#-3 + 4 semitones lies above B-3: an octave lower; + 7 likewise.
    EXPECT_EQ(cell_of(result.mod, 4, 0, 0, 3)[3], 0x00);
    EXPECT_GE(lost(result, LossKind::effects), 3u);
}

TEST(AmigaConversion, ManyPatternsTakeTheTagForThem)
{
    // 70 patterns played in order: more than M.K. names.
    XmModule module = song_of({{49, 1, 0, 0, 0}}, {square("sq", 64)});
    module.patterns.assign(70, make_pattern(64, {{49, 1, 0, 0, 0}}));
    module.song_length = 70;
    for (unsigned k = 0; k < 70; ++k)
        module.order[k] = static_cast<uint8_t>(k);
    const ConversionResult result = convert_amiga(module);
    expect_protracker(result);
    EXPECT_EQ(tag_of(result.mod), "M!K!");
    EXPECT_EQ(result.mod[950], 70);
}

TEST(AmigaConversion, SampleMemoryIsMet)
{
    // Three samples of 40000 frames in 64 KiB: the looping one is halved
    // (its notes an octave lower), the fading one loses its quiet end, or
    // both, until everything fits; the summary says so. On the second row,
    // notes without a number play their channel's sample.
    const XmModule module =
        song_of({{61, 1, 0, 0, 0}, {49, 2, 0, 0, 0}, {62, 3, 0, 0, 0}, {}, {61, 0, 0, 0, 0}, {49, 0, 0, 0, 0}},
                {square("long", 40000), fading("fade", 40000), fading("other", 40000)});
    const ConversionResult unlimited = convert_amiga(module);
    const ConversionResult result = convert_amiga(module, 64);
    expect_protracker(result, 64);
    const ProTrackerCheck check = check_protracker(result.mod, 0);
    EXPECT_LE(check.sample_bytes, 64u * 1024);
    EXPECT_GT(check.sample_bytes, 48u * 1024);  // no more than it must
    EXPECT_EQ(check_protracker(unlimited.mod, 0).sample_bytes, 120000u);
    const uint64_t halved = lost(result, LossKind::samples_halved);
    const uint64_t cut = lost(result, LossKind::samples_shortened);
    EXPECT_GT(halved + cut, 0u);
    // Each halving writes C-5 an octave lower, so that it keeps its pitch.
    unsigned halvings = 0;
    for (unsigned words = 20000; words > record_of(result.mod, 1).length_words; words /= 2)
        ++halvings;
    const Bytes cell = cell_of(result.mod, 4, 0, 0, 0);
    EXPECT_EQ((cell[0] & 0x0F) << 8 | cell[1], p61 << halvings);
    EXPECT_EQ(cell_of(result.mod, 4, 0, 1, 0), mod_bytes(static_cast<uint16_t>(p61 << halvings), 0));
    EXPECT_EQ(cell_of(result.mod, 4, 0, 1, 1), cell_of(unlimited.mod, 4, 0, 1, 1)) << "the fading one is not halved";
    const std::string summary = format_loss_summary(result.plan.losses, ConversionTarget::amiga, false);
    EXPECT_NE(summary.find("Sample memory: " + std::to_string(check.sample_bytes) +
                           " bytes of sample data, within 64 KiB\n"),
              std::string::npos)
        << summary;
}

TEST(AmigaConversion, ProgramWritesWhatTheCheckPasses)
{
    TempDir dir;
    std::vector<XmCell> cells(64 * 6);
    for (unsigned r = 0; r < 64; r += 2)
        for (unsigned c = 0; c < 6; ++c)
            cells[r * 6 + c] = {static_cast<uint8_t>(40 + c * 5), 1, 0, 0, 0};
    write_file(dir.file("wide.xm"), build_xm(song_of(cells, {square("sq", 64)}, 6)));
    const ProgramRun run = tavrel({"--amiga", "--sample-memory=400", dir.file("wide.xm"), dir.file("wide.mod")});
    EXPECT_EQ(run.status, 0);
    // Six notes of one instrument on a row: the two past four voices are
    // played as arpeggio steps.
    EXPECT_NE(run.err.find("Loss: 64 notes of a chord played as arpeggio steps over its lowest\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Sample memory: 64 bytes of sample data, within 400 KiB\n"), std::string::npos) << run.err;
    const ProgramRun check = tavrel({"--check", "--sample-memory=400", dir.file("wide.mod")});
    EXPECT_EQ(check.status, 0) << check.out;

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--amiga", "--faithful", dir.file("wide.xm"), dir.file("x.mod")},
             {"--sample-memory=100", dir.file("wide.xm"), dir.file("x.mod")},
             {"--check", "--amiga", dir.file("wide.mod")}}) {
        const ProgramRun refused = tavrel(args);
        EXPECT_EQ(refused.status, 1) << args[0] << " " << args[1];
        EXPECT_FALSE(file_exists(dir.file("x.mod")));
    }
}

// The global volume is dropped and counted, not folded into the voices'
// volumes as the faithful mode folds it into its channels'.
TEST(AmigaConversion, GlobalVolumeIsDropped)
{
    std::vector<XmCell> cells(64 * 4);
    cells[0] = {49, 1, 0, 0, 0};
    cells[4] = {0, 0, 0, 16, 0x20};  // on the note's own channel, which keeps its voice
    const XmModule module = song_of(cells, {tuned_instrument("a")});
    const ConversionResult amiga = convert_amiga(module);
    ASSERT_EQ(amiga.outcome, ReadOutcome::read);
    EXPECT_EQ(lost(amiga, LossKind::effects), 1u);
    EXPECT_EQ(slice(amiga.mod, mod_patterns_tagged + 4 * 4, 4 * 4), Bytes(16, 0));
    const ConversionResult faithful = convert_faithful(module);
    EXPECT_EQ(lost(faithful, LossKind::effects), 0u);
    EXPECT_EQ(cell_of(faithful.mod, 4, 0, 1, 0), mod_bytes(0, 0, 0xC, 32));
}

// A volume step beside an effect stays counted: the Amiga target makes no
// volume copies for it, where the faithful mode does.
TEST(AmigaConversion, AStepBesideAnEffectMakesNoCopy)
{
    std::vector<XmCell> cells(64 * 4);
    cells[0] = {49, 1, 0, 0x9, 0x01};
    const XmModule module = song_of(cells, {decaying_instrument("env")});
    const ConversionResult amiga = convert_amiga(module);
    ASSERT_EQ(amiga.outcome, ReadOutcome::read);
    EXPECT_EQ(lost(amiga, LossKind::envelope_steps), 1u);
    EXPECT_EQ(record_of(amiga.mod, 2).length_words, 0u);
    const ConversionResult faithful = convert_faithful(module);
    EXPECT_EQ(lost(faithful, LossKind::envelope_steps), 0u);
    EXPECT_EQ(record_of(faithful.mod, 2).volume, 51u);
}
