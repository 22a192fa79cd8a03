// The ProTracker 2.3 check of MOD files: each rule on a small MOD made
// valid and then broken in one place, and the program's --check.
#include <gtest/gtest.h>

#include <functional>

#include "mod/protracker_check.h"
#include "tests/tiny_module.h"

namespace {

// Checks check_protracker, the text format_check makes of its result, and the --check option built
// on them. valid_mod assembles a small four-channel MOD through the offset and put helpers, and
// the rule tests damage a fresh copy in one place and expect exactly one problem with its full
// wording. Pattern counts and tags are tried on separate, otherwise empty files. The last test
// writes files to a temporary directory and runs the program on them, looking at status, standard
// output and standard error.
constexpr size_t cell_at(unsigned pattern, unsigned row, unsigned channel)
{
    // The patterns start at 1084 and a row of four channels takes 16 bytes: cell_at(1, 63, 2) is
    // 1084 + (127 * 4 + 2) * 4 = 3124. The arguments count from 0.
    return 1084 + ((pattern * 64 + row) * 4 + channel) * 4;
}
// Gives the place of the length word, past the 20-byte title and the 22-byte name. From there
// finetune is at +2, volume at +3, loop start at +4 and loop length at +6.
constexpr size_t sample_record(unsigned slot) { return 20 + slot * 30 + 22; }

// MOD words are big-endian, and bits above the low 16 are lost.
void put16(Bytes& mod, size_t at, unsigned value)
{
    mod[at] = static_cast<uint8_t>(value >> 8);
    mod[at + 1] = static_cast<uint8_t>(value);
}

// Overwrites the whole cell. The top four bits of period hold the upper nibble of the instrument
// number, and the upper nibble of effect holds its lower one.
void put_cell(Bytes& mod, size_t at, unsigned period, unsigned effect, unsigned parameter)
{
    put16(mod, at, period);
    mod[at + 2] = static_cast<uint8_t>(effect);
    mod[at + 3] = static_cast<uint8_t>(parameter);
}

// Two patterns (positions 0 and 1), one sample of 8 words looping its last 4,
// C-1, B-3 and a few ProTracker effects: nothing wrong with it.
Bytes valid_mod()
{
    Bytes mod(1084 + 2 * 1024 + 16, 0);
    put16(mod, sample_record(0), 8);
    mod[sample_record(0) + 3] = 64;
    put16(mod, sample_record(0) + 4, 4);
    put16(mod, sample_record(0) + 6, 4);
    // Loop length 1 marks a slot without a loop and is accepted even though these slots hold 0
    // words.
    for (unsigned s = 1; s < 31; ++s)
        put16(mod, sample_record(s) + 6, 1);
    mod[950] = 2;
    mod[951] = 127;
    mod[952] = 0;
    // The highest order entry is 1, which makes two patterns.
    mod[953] = 1;
    std::copy_n("M.K.", 4, mod.begin() + 1080);
    // 856 and 113 are the two ends of ProTracker's range. The 0x1000 belongs to the instrument and
    // must be masked off before the period is looked up.
    put_cell(mod, cell_at(0, 0, 0), 0x1000 | 856, 0xF, 0x06);
    put_cell(mod, cell_at(0, 1, 3), 113, 0xF, 0x7D);
    put_cell(mod, cell_at(1, 63, 2), 428, 0xE, 0x60);
    return mod;
}

// The label what appears in failure output, damage edits a valid MOD in place and may resize it,
// and problem is the complete expected message.
struct Broken {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* problem;
};

}  // namespace

TEST(ProTrackerCheck, ValidModHasNoProblem)
{
    const Bytes mod = valid_mod();
    // A budget of 0 means no limit, since 16 bytes of sample data pass.
    const ProTrackerCheck check = check_protracker(mod, 0);
    EXPECT_TRUE(check.read);
    EXPECT_TRUE(check.problems.empty()) << format_check(check, "valid");
    EXPECT_EQ(check.patterns, 2u);
    EXPECT_EQ(check.sample_bytes, 16u);
    EXPECT_EQ(format_check(check, "v.mod"),
              "v.mod: ProTracker 2.3 plays it as written (2 positions, 2 patterns, 16 bytes of sample data)\n");
    // A budget as large as the data is met.
    EXPECT_TRUE(check_protracker(mod, 16).problems.empty());
}

TEST(ProTrackerCheck, EachRuleNamesItsPlace)
{
    // Messages count patterns and rows from 0 but channels and samples from 1, so cell_at(1, 5, 1)
    // is reported as channel 2. Periods 1712 and 107 are ones note_to_period gives for notes 25
    // and 73, yet they lie outside the 36 notes. The valid loop, 4 + 4, ends exactly at word 8;
    // moved to 5 it ends at 9.
    const std::vector<Broken> cases = {
        {"a six-channel tag",
         [](Bytes& m) {
             std::copy_n("6CHN", 4, m.begin() + 1080);
             // Six channels need 1536 bytes a pattern, 512 more than four. Growing the file keeps
             // the sample data complete, so the tag stays the sole problem.
             m.resize(m.size() + 2 * 512);  // six channels' patterns
         },
         "tag \"6CHN\": 6 channels, ProTracker 2.3 plays four"},
        {"a four-channel tag of another tracker", [](Bytes& m) { std::copy_n("FLT4", 4, m.begin() + 1080); },
         "tag \"FLT4\": ProTracker 2.3 reads four-channel MODs tagged M.K. or M!K!"},
        {"no tag", [](Bytes& m) { std::fill_n(m.begin() + 1080, 4, 0); },
         "no tag at byte 1080: ProTracker 2.3 reads four-channel MODs tagged M.K. or M!K!"},
        {"song length 0", [](Bytes& m) { m[950] = 0; }, "song length 0: ProTracker 2.3 plays 1 to 128 positions"},
        {"song length 129", [](Bytes& m) { m[950] = 129; },
         "song length 129: ProTracker 2.3 plays 1 to 128 positions"},
        {"a period between notes", [](Bytes& m) { put16(m, cell_at(1, 5, 1), 0x2000 | 430); },
         "pattern 1, row 5, channel 2: period 430 is not one of ProTracker's 36 notes"},
        {"a period above B-3", [](Bytes& m) { put16(m, cell_at(0, 63, 3), 107); },
         "pattern 0, row 63, channel 4: period 107 is not one of ProTracker's 36 notes"},
        {"a period below C-1", [](Bytes& m) { put16(m, cell_at(0, 2, 0), 1712); },
         "pattern 0, row 2, channel 1: period 1712 is not one of ProTracker's 36 notes"},
        {"panning", [](Bytes& m) { put_cell(m, cell_at(0, 7, 2), 0, 0x8, 0x80); },
         "pattern 0, row 7, channel 3: 880: ProTracker 2.3 plays no panning"},
        {"E8x", [](Bytes& m) { put_cell(m, cell_at(1, 0, 0), 0, 0xE, 0x84); },
         "pattern 1, row 0, channel 1: E84: ProTracker 2.3 plays no E8x"},
        {"F00", [](Bytes& m) { put_cell(m, cell_at(1, 9, 3), 0, 0xF, 0x00); },
         "pattern 1, row 9, channel 4: F00 stops the song in ProTracker"},
        {"a volume above 64", [](Bytes& m) { m[sample_record(0) + 3] = 65; }, "sample 1: volume 65 above 64"},
        {"a finetune byte above 15", [](Bytes& m) { m[sample_record(0) + 2] = 0x10; },
         "sample 1: finetune byte 16 above 15"},
        {"loop length 0", [](Bytes& m) { put16(m, sample_record(0) + 6, 0); },
         "sample 1: loop length 0 (ProTracker marks a sample without a loop with 1)"},
        {"a loop past the end", [](Bytes& m) { put16(m, sample_record(0) + 4, 5); },
         "sample 1: the loop from word 5 for 4 words ends past the sample's 8 words"},
        {"a loop on an empty slot", [](Bytes& m) { put16(m, sample_record(30) + 6, 2); },
         "sample 31: the loop from word 0 for 2 words ends past the sample's 0 words"},
        {"sample data cut short", [](Bytes& m) { m.resize(m.size() - 3); },
         "the file ends 3 bytes before the end of its sample data"},
    };
    for (const Broken& broken : cases) {
        // A new copy for each case keeps one case's damage out of the next.
        Bytes mod = valid_mod();
        broken.damage(mod);
        const ProTrackerCheck check = check_protracker(mod, 0);
        // The count must hold before problems[0] is read, and it shows that the damage sets off no
        // second rule.
        ASSERT_EQ(check.problems.size(), 1u) << broken.what << "\n" << format_check(check, "m");
        EXPECT_EQ(check.problems[0], broken.problem) << broken.what;
    }
}

TEST(ProTrackerCheck, PatternCountsAndTags)
{
    // 65 patterns need M!K!; 101 are more than ProTracker holds under any tag.
    struct Case {
        unsigned patterns;
        const char* tag;
        const char* problem;  // nullptr: none
    };
    const Case cases[] = {
        {64, "M.K.", nullptr},
        {65, "M.K.", "65 patterns under the tag M.K.: past 64 ProTracker 2.3 writes M!K!"},
        {65, "M!K!", nullptr},
        {100, "M!K!", nullptr},
        {101, "M!K!", "101 patterns: ProTracker 2.3 holds at most 100"},
    };
    for (const Case& c : cases) {
        Bytes mod(1084 + size_t{c.patterns} * 1024, 0);
        for (unsigned s = 0; s < 31; ++s)
            put16(mod, sample_record(s) + 6, 1);
        mod[950] = 1;
        // The highest pattern number stands in the last order entry, far beyond the song length of
        // 1, and is still counted: the pattern total comes from the whole table, not just the
        // positions played.
        mod[952 + 127] = static_cast<uint8_t>(c.patterns - 1);
        std::copy_n(c.tag, 4, mod.begin() + 1080);
        const ProTrackerCheck check = check_protracker(mod, 0);
        if (c.problem == nullptr) {
            EXPECT_TRUE(check.problems.empty()) << c.patterns << c.tag << format_check(check, "m");
        } else {
            ASSERT_EQ(check.problems.size(), 1u) << c.patterns << c.tag;
            EXPECT_EQ(check.problems[0], c.problem);
        }
    }
}

TEST(ProTrackerCheck, SampleMemoryAndShortFiles)
{
    const Bytes mod = valid_mod();
    // The budget is in bytes here; the message turns 15 into whole KiB, hence 0.
    const ProTrackerCheck over = check_protracker(mod, 15);
    ASSERT_EQ(over.problems.size(), 1u);
    EXPECT_EQ(over.problems[0], "16 bytes of sample data: more than the 0 KiB allowed");
    // One byte short of a full header, so read is false and the report gives the file's size in
    // place of a verdict.
    const Bytes header_only(mod.begin(), mod.begin() + 1083);
    const ProTrackerCheck short_file = check_protracker(header_only, 0);
    EXPECT_FALSE(short_file.read);
    EXPECT_EQ(format_check(short_file, "s.mod"), "s.mod: 1083 bytes: shorter than the 1084 bytes of a MOD header\n");
}

TEST(ProTrackerCheck, ProgramReportsEachFileAndItsStatus)
{
    TempDir dir;
    Bytes bad = valid_mod();
    put16(bad, cell_at(0, 3, 1), 1712);
    put_cell(bad, cell_at(1, 4, 2), 0, 0xF, 0);
    write_file(dir.file("good.mod"), valid_mod());
    write_file(dir.file("bad.mod"), bad);

    const ProgramRun good = tavrel({"--check", dir.file("good.mod")});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, dir.file("good.mod") +
                            ": ProTracker 2.3 plays it as written (2 positions, 2 patterns, 16 bytes of sample data)\n");
    EXPECT_EQ(good.err, "");

    // One faulty file makes the status 1, but the good file after it is still checked and reported
    // just as it was alone.
    const ProgramRun both = tavrel({"--check", dir.file("bad.mod"), dir.file("good.mod")});
    EXPECT_EQ(both.status, 1);
    const std::string bad_name = dir.file("bad.mod");
    EXPECT_EQ(both.out, bad_name + ": pattern 0, row 3, channel 2: period 1712 is not one of ProTracker's 36 notes\n" +
                            bad_name + ": pattern 1, row 4, channel 3: F00 stops the song in ProTracker\n" + bad_name +
                            ": 2 problems for ProTracker 2.3 (16 bytes of sample data)\n" + good.out);

    // The option cannot be counting bytes, as 16 bytes of data pass under a value of 1.
    const ProgramRun budget = tavrel({"--check", "--sample-memory=1", dir.file("good.mod")});
    EXPECT_EQ(budget.status, 0);
    // A file that cannot be opened is reported on standard error and also makes the status 1.
    const ProgramRun missing = tavrel({"--check", dir.file("none.mod")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tavrel: " + dir.file("none.mod") + ": No such file or directory\n");

    // What the check cannot take.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--check"}, {"--check", "-d", dir.path, dir.file("good.mod")},
                                               {"--check", "--sample-memory=0", dir.file("good.mod")},
                                               {"--check", "--sample-memory=12k", dir.file("good.mod")}}) {
        // The program turns these down before reporting on a file, even where good.mod is named. A
        // limit of 0 is refused here, although check_protracker takes it as no limit.
        const ProgramRun run = tavrel(args);
        EXPECT_EQ(run.status, 1) << args.size();
        EXPECT_EQ(run.out, "");
    }
}
