// Faithful samples: which are kept, how far they are resampled so that their
// notes fit the period table, and their loops as the XM plays them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <set>

#include "convert/faithful/internal.h"

// Wider filters where the compiler can target x86's vector extensions for
// one procedure and the machine is asked at run time. glibc says what it
// found when the process started; libgcc's __builtin_cpu_supports would ask
// the CPU again at every start, in every mode (slow in a virtual machine).
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define TAVREL_WIDE_FILTER 1
#if __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
#define _Bool bool  // the header is C's, whose name for bool clang's C++ lacks
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define TAVREL_CPU_HAS(glibc_name, gcc_name) CPU_FEATURE_ACTIVE(glibc_name)
#else
#define TAVREL_CPU_HAS(glibc_name, gcc_name) __builtin_cpu_supports(gcc_name)
#endif
#else
#define TAVREL_WIDE_FILTER 0
#endif

namespace faithful {

int finetune_eighths(int8_t finetune)
{
    return static_cast<int>(std::lround(finetune / 16.0));  // -8..8
}

int sample_transpose(const SampleRecord& sample)
{
    return sample.relative_note + (finetune_eighths(sample.finetune) == 8 ? 1 : 0);
}

uint8_t sample_finetune_nibble(const SampleRecord& sample)
{
    const int eighths = finetune_eighths(sample.finetune);
    return static_cast<uint8_t>((eighths == 8 ? 0 : eighths) & 0x0F);
}

namespace {

// The frames of a sample that can play: up to the loop's end for a looping
// sample (with the loop within the sample), all of them otherwise.
struct LoopShape {
    LoopType type = LoopType::none;
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t used = 0;  // frames that can play
};

LoopShape loop_shape(const SampleRecord& sample, uint32_t frames)
{
    LoopShape shape;
    shape.used = frames;
    if (sample.loop_type == LoopType::none || sample.loop_start_frames < 0 || sample.loop_length_frames <= 0)
        return shape;
    const auto start = static_cast<uint32_t>(sample.loop_start_frames);
    if (start >= frames)
        return shape;
    shape.type = sample.loop_type;
    shape.start = start;
    shape.length = std::min(static_cast<uint32_t>(sample.loop_length_frames), frames - start);
    shape.used = shape.start + shape.length;
    return shape;
}

// Frames after unrolling a ping-pong loop (the loop, then its reverse).
uint64_t unrolled_frames(const LoopShape& shape)
{
    return shape.type == LoopType::ping_pong ? uint64_t{shape.used} + shape.length : shape.used;
}

// The frames a sample plays, an unrolled ping-pong loop included. The
// stored length decides: the reading asks before it has the frames.
uint64_t stored_frames(const SampleRecord& sample)
{
    return unrolled_frames(loop_shape(sample, static_cast<uint32_t>(std::max(sample.length_frames, 0))));
}

}  // namespace

int highest_note_of(const SampleRecord& sample, int shift, const Limits& limits)
{
    return shift > 0 && stored_frames(sample) > mod::max_frames ? limits.halved_highest_note : limits.highest_note;
}

uint64_t fitting_weight(const SampleRecord& sample, int shift, const Limits& limits,
                        const std::array<uint64_t, 96>& weights)
{
    // Note n (from 0) plays t = n + 1 + transpose - 12 * shift: the notes that
    // fit are one run of n.
    const int moved = 1 + sample_transpose(sample) - octave * shift;
    const int first = std::max(0, limits.lowest_note - moved);
    const int last = std::min(static_cast<int>(weights.size()) - 1, highest_note_of(sample, shift, limits) - moved);
    uint64_t sum = 0;
    for (int n = first; n <= last; ++n)
        sum += weights[static_cast<size_t>(n)];
    return sum;
}

std::array<uint64_t, 96> note_weights(const std::array<NoteUse, 96>& notes, const InstrumentRecord& record,
                                      unsigned sample)
{
    std::array<uint64_t, 96> weights = {};
    for (unsigned n = 0; n < weights.size(); ++n)
        if (record.note_to_sample[n] == sample)
            weights[n] = notes[n].count;
    return weights;
}

int octave_shift(const SampleRecord& sample, int lowest, int highest, const Limits& limits,
                 const std::array<uint64_t, 96>& weights)
{
    const int transpose = sample_transpose(sample);
    const auto fitting = [&](int shift) { return fitting_weight(sample, shift, limits, weights); };
    lowest += transpose;
    highest += transpose;
    // Halving the frames plays a note an octave higher; so notes above the
    // table move down an octave for each halving, and notes below it up for
    // each doubling.
    const int least = static_cast<int>(std::ceil((highest - limits.highest_note) / double{octave}));
    const int most = static_cast<int>(std::floor((lowest - limits.lowest_note) / double{octave}));
    int shift = 0;
    if (least > 0)  // the highest notes fit; lower ones may not
        shift = std::max(1, static_cast<int>(std::ceil((highest - highest_note_of(sample, 1, limits)) / double{octave})));
    else if (most < 0)
        shift = std::max(most, least);
    shift = std::clamp(shift, -max_octave_shift, max_octave_shift);
    // Doubling must stay within what a MOD sample holds.
    const LoopShape shape = loop_shape(sample, sample.held_frames);
    while (shift < 0 && (unrolled_frames(shape) << -shift) > mod::max_frames)
        ++shift;
    // Where the notes span more than the table, the shift that fits the
    // notes sounding longest wins: a few notes far above the rest move by
    // octaves (counted) rather than halve the sample for all the others.
    uint64_t best = fitting(shift);
    static_assert(max_octave_shift == 3);
    for (const int s : {0, 1, -1, 2, -2, 3, -3}) {  // the fewest octaves first
        if (s < 0 && (unrolled_frames(shape) << -s) > mod::max_frames)
            continue;
        const uint64_t fit = fitting(s);
        if (fit > best) {
            best = fit;
            shift = s;
        }
    }
    // A sample longer than a MOD holds (an unrolled ping-pong loop included)
    // is halved rather than cut, where halving makes it fit and its lowest
    // note can move down an octave.
    const uint64_t frames = stored_frames(sample);
    if (shift == 0 && frames > mod::max_frames && frames <= 2 * uint64_t{mod::max_frames} && most >= 1)
        shift = 1;
    return shift;
}

uint32_t kept_frames_for(const SampleRecord& sample, int shift)
{
    const LoopShape shape = loop_shape(sample, static_cast<uint32_t>(std::max(sample.length_frames, 0)));
    const uint64_t limit = shift > 0 ? max_kept_frames : mod::max_frames;
    return static_cast<uint32_t>(std::min<uint64_t>(shape.used, limit));
}

namespace {

// The `count` means of the pairs at `from`, written to `to` (elsewhere:
// the compiler does sixteen at a time where they do not overlap).
void pair_means(const uint8_t* from, size_t count, uint8_t* to)
{
    for (size_t k = 0; k < count; ++k) {
        uint16_t pair;
        std::memcpy(&pair, from + 2 * k, sizeof pair);
        const auto first = static_cast<int16_t>(static_cast<uint16_t>(pair << 8)) >> 8;
        const auto second = static_cast<int16_t>(pair) >> 8;
        to[k] = static_cast<uint8_t>((first + second) >> 1);
    }
}

// Each pair of the first `count` frames at `from` becomes their mean.
std::vector<uint8_t> halved(const uint8_t* from, size_t count)
{
    std::vector<uint8_t> out(count / 2);
    pair_means(from, out.size(), out.data());
    return out;
}

// Each pair of frames becomes their mean, in place: a block of pairs at a
// time is copied aside first, so that the means are not made from frames
// that overlap them (which would keep the compiler to one pair at a time).
void halve(std::vector<uint8_t>& frames)
{
    constexpr size_t block = 512;
    std::array<uint8_t, 2 * block> pairs;
    const size_t count = frames.size() / 2;
    for (size_t k = 0; k < count; k += block) {
        const size_t means = std::min(block, count - k);
        std::memcpy(pairs.data(), frames.data() + 2 * k, 2 * means);
        pair_means(pairs.data(), means, frames.data() + k);
    }
    frames.resize(count);
}

// The `count` frames at `from` in reverse order, written to `to`: eight at
// a time, their bytes swapped in a word (one frame at a time otherwise).
void reverse_copy(const uint8_t* from, size_t count, uint8_t* to)
{
    size_t k = 0;
    for (; k + sizeof(uint64_t) <= count; k += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, from + count - k - sizeof word, sizeof word);
        word = __builtin_bswap64(word);
        std::memcpy(to + k, &word, sizeof word);
    }
    for (; k < count; ++k)
        to[k] = from[count - 1 - k];
}

std::vector<uint8_t> doubled(const std::vector<uint8_t>& frames)
{
    std::vector<uint8_t> out(frames.size() * 2);
    for (size_t k = 0; k < frames.size(); ++k) {
        const int here = static_cast<int8_t>(frames[k]);
        const int next = k + 1 < frames.size() ? static_cast<int8_t>(frames[k + 1]) : here;
        out[2 * k] = frames[k];
        out[2 * k + 1] = static_cast<uint8_t>(static_cast<int8_t>((here + next) / 2));
    }
    return out;
}

// The frames per frame a sample is resampled by so that it plays at its XM
// finetune. FastTracker 2 tunes by sixteenths of a semitone (the finetune
// over 8, rounded down), which the MOD's eighths hold where their count is
// even and miss by one (6 cents) where it is odd: small, but two
// instruments in unison beat against each other by that much. 1 where the
// eighths hold it exactly.
double retune_ratio(const SampleRecord& sample)
{
    const int sixteenths = sample.finetune >> 3;  // rounded down, as FastTracker 2 does
    const int rest = sixteenths - 2 * finetune_eighths(sample.finetune);
    return std::exp2(-rest / (16.0 * octave));
}

}  // namespace

// The retuning's filter: its passband reaches close to the frames' Nyquist
// frequency, where a cubic would dull the highs of cymbals and hi-hats
// played high.
const std::vector<float>& sinc_table()
{
    static const std::vector<float> table = [] {
        // The kernel is even: a phase past the middle holds the values of its
        // mirror phase in reverse order, exactly (u changes sign, and sin and
        // cos give the same magnitudes for it), so half the phases take no
        // sines or cosines of their own. Each phase sums its values in order.
        // The window's cosines of u = m - f come from those of the tap m and
        // the phase f apart, cos(a - b) = cos a cos b + sin a sin b: the
        // table holds the same floats as with each cosine (and each of the
        // sinc's sines, below) taken alone.
        std::vector<double> values(size_t{sinc_phases} * sinc_taps);
        const double pi = std::acos(-1.0);
        constexpr double half = sinc_taps / 2;
        std::array<std::array<double, sinc_taps>, 4> of_tap;  // cos and sin of pi m / 8 and 2 pi m / 8
        for (int i = 0; i < sinc_taps; ++i) {
            const int m = i - (sinc_taps / 2 - 1);  // taps at -7..8 around the frame
            of_tap[0][i] = std::cos(pi * m / half);
            of_tap[1][i] = std::sin(pi * m / half);
            of_tap[2][i] = std::cos(2 * pi * m / half);
            of_tap[3][i] = std::sin(2 * pi * m / half);
        }
        for (int phase = 0; phase < sinc_phases; ++phase) {
            const double fraction = static_cast<double>(phase) / sinc_phases;
            if (phase > sinc_phases / 2) {
                for (int i = 0; i < sinc_taps; ++i)
                    values[size_t(phase) * sinc_taps + size_t(i)] =
                        values[size_t(sinc_phases - phase) * sinc_taps + size_t(sinc_taps - 1 - i)];
                continue;
            }
            const double cos_1 = std::cos(pi * fraction / half), sin_1 = std::sin(pi * fraction / half);
            const double cos_2 = std::cos(2 * pi * fraction / half), sin_2 = std::sin(2 * pi * fraction / half);
            // The sinc's sines, one a phase: sin(pi (m - f)) = -(-1)^m sin(pi f).
            // Phase 0 takes its own: the sines of whole multiples of pi are
            // not 0 in doubles, and the table holds what they are.
            const double sine = std::sin(pi * fraction);
            for (int i = 0; i < sinc_taps; ++i) {
                const int m = i - (sinc_taps / 2 - 1);
                const double u = m - fraction;
                const double own = phase == 0 ? std::sin(pi * u) : m % 2 == 0 ? -sine : sine;
                const double sinc = u == 0.0 ? 1.0 : own / (pi * u);
                const double w = 0.42 + 0.5 * (of_tap[0][i] * cos_1 + of_tap[1][i] * sin_1) +
                                 0.08 * (of_tap[2][i] * cos_2 + of_tap[3][i] * sin_2);
                values[size_t(phase) * sinc_taps + size_t(i)] = sinc * w;
            }
        }
        std::vector<float> t(values.size());
        for (int phase = 0; phase < sinc_phases; ++phase) {
            const double* row = values.data() + size_t(phase) * sinc_taps;
            double sum = 0.0;
            for (int i = 0; i < sinc_taps; ++i)
                sum += row[i];
            for (int i = 0; i < sinc_taps; ++i)
                t[size_t(phase) * sinc_taps + size_t(i)] = static_cast<float>(static_cast<float>(row[i]) / sum);
        }
        return t;
    }();
    return table;
}

namespace {

// The filter works on several output frames at once, one in each lane of a
// vector: each lane sums its own frame's products in the order of its taps,
// exactly as a frame alone is summed, each product rounded before it is
// added (no fused multiply-add: the build turns contraction off, which
// AVX-512's own fused instructions would otherwise invite, and each product
// is its own statement), so the bytes do not depend on the width. Four lanes on
// any machine; eight with AVX2 and sixteen with AVX-512, chosen at run time.
// The procedures of every width are templates of the baseline's target,
// inlined into a procedure of their width's target (`flatten`), and never
// called across the two: how the baseline passes wide vectors does not
// matter. (To the file's end, where the templates are instantiated.)
#pragma GCC diagnostic ignored "-Wpsabi"
template <size_t L>
struct Vectors {
    typedef float Floats __attribute__((vector_size(4 * L)));
    typedef int32_t Wholes __attribute__((vector_size(4 * L)));
    typedef uint32_t Counts __attribute__((vector_size(4 * L)));
    typedef int8_t Levels __attribute__((vector_size(L)));
};
template <size_t L>
using Floats = typename Vectors<L>::Floats;
template <size_t L>
using Wholes = typename Vectors<L>::Wholes;
template <size_t L>
using Counts = typename Vectors<L>::Counts;
constexpr size_t widest_lanes = 16;

// The frames the taps reach before the one a frame is made at (and
// sinc_taps - 1 - filter_before after it).
constexpr size_t filter_before = sinc_taps / 2 - 1;

// By lane, where the taps of its frame's phase start in the table, and
// where the source frames they weigh start in the block of levels.
template <size_t L>
struct FilterLanes {
    Wholes<L> taps;
    Wholes<L> from;
};

template <size_t L>
Floats<L> load_lanes(const float* at)
{
    Floats<L> v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Whether any lane is true (-1).
template <size_t L>
bool any_lane(const Wholes<L>& mask)
{
    std::array<uint64_t, L / 2> words;
    std::memcpy(words.data(), &mask, sizeof words);
    uint64_t any = 0;
    for (const uint64_t word : words)
        any |= word;
    return any != 0;
}

// The lanes of the first halves of `a` and `b` taken in turn, then those of
// their second halves.
template <size_t L, size_t... I>
std::array<Floats<L>, 2> interleaved(const Floats<L>& a, const Floats<L>& b, std::index_sequence<I...>)
{
    return {__builtin_shufflevector(a, b, ((I % 2 != 0 ? L : 0) + I / 2)...),
            __builtin_shufflevector(a, b, ((I % 2 != 0 ? L : 0) + L / 2 + I / 2)...)};
}

// By lane l, the L floats from `base` + at[l], turned into L columns (lane l
// of column c is element c of row l): each of log2 L rounds interleaves
// row k with row k + L / 2.
template <size_t L>
std::array<Floats<L>, L> columns(const float* base, const Wholes<L>& at)
{
    std::array<Floats<L>, L> rows;
    for (size_t l = 0; l < L; ++l)
        rows[l] = load_lanes<L>(base + at[l]);
    for (size_t round = 1; round < L; round *= 2) {
        std::array<Floats<L>, L> next;
        for (size_t k = 0; k < L / 2; ++k) {
            const std::array<Floats<L>, 2> pair = interleaved<L>(rows[k], rows[k + L / 2], std::make_index_sequence<L>{});
            next[2 * k] = pair[0];
            next[2 * k + 1] = pair[1];
        }
        rows = next;
    }
    return rows;
}

// By lane, the sum of its taps times its source frames, in tap order. The
// source frames of frames that follow each other in the source are already
// in lanes (lane l at tap i reads frame i + l), as they mostly are.
template <size_t L>
Floats<L> filtered(const float* kernel, const float* levels, const FilterLanes<L>& at, const Wholes<L>& lane)
{
    const bool following = !any_lane<L>(at.from - at.from[0] != lane);
    const float* const from = levels + at.from[0];
    Floats<L> sum = {};
    for (size_t i = 0; i < sinc_taps; i += L) {
        const std::array<Floats<L>, L> taps = columns<L>(kernel + i, at.taps);
        std::array<Floats<L>, L> frames;
        if (following) {
            for (size_t c = 0; c < L; ++c)
                frames[c] = load_lanes<L>(from + i + c);
        } else {
            frames = columns<L>(levels + i, at.from);
        }
        for (size_t c = 0; c < L; ++c) {
            const Floats<L> product = taps[c] * frames[c];
            sum = sum + product;
        }
    }
    return sum;
}

// By lane, the nearest level, halves away from zero (as `rounded`), within
// -128..127: clamping first gives the same, as rounding keeps whole numbers.
template <size_t L>
Wholes<L> rounded_levels(Floats<L> v)
{
    const Floats<L> low = Floats<L>{} - 128.0f;
    const Floats<L> high = Floats<L>{} + 127.0f;
    v = v < low ? low : v;
    v = v > high ? high : v;
    const Wholes<L> whole = __builtin_convertvector(v, Wholes<L>);  // toward zero
    const Floats<L> fraction = v - __builtin_convertvector(whole, Floats<L>);
    // A true comparison is -1 in its lane.
    return whole - (fraction >= 0.5f) + (fraction <= -0.5f);
}

// The frames one block of levels gives: `made` frames from frame `first`,
// their taps in `kernel`, their source frames in `levels`, which starts at
// source frame `lowest`.
struct FilterBlock {
    const float* kernel;
    const float* levels;
    const RetuneSteps* steps;
    uint64_t lowest;
    size_t first;
    size_t made;
    uint8_t* out;
};

// By lane, where frames `j`, `j` + 1, ... are made, as `position_of` finds
// them: the fixed-point product's 64 bits in two 32-bit halves, lane l
// adding l steps (`step_low`, `step_high`) to frame j's product. Where a
// lane falls within the margin of a 1024th, the lanes take position_of.
template <size_t L>
FilterLanes<L> lanes_at(const RetuneSteps& steps, const Counts<L>& step_low, const Counts<L>& step_high, uint64_t j,
                        uint64_t lowest)
{
    const uint64_t at = j * steps.step;
    const Counts<L> low = static_cast<uint32_t>(at) + step_low;
    // A carry from the low half leaves its sum below the steps added.
    const Counts<L> high =
        static_cast<uint32_t>(at >> 32) + step_high - __builtin_convertvector(low < step_low, Counts<L>);
    constexpr uint32_t margin = uint32_t{1} << 22;
    FilterLanes<L> lanes;
    if (any_lane<L>(low - margin > ~uint32_t{0} - 2 * margin)) {
        for (size_t l = 0; l < L; ++l) {
            const FilterPosition position = position_of(steps, j + l);
            lanes.taps[l] = static_cast<int32_t>(position.phase * sinc_taps);
            lanes.from[l] = static_cast<int32_t>(position.frame - lowest);
        }
        return lanes;
    }
    const Counts<L> frame = high >> 10;
    const Counts<L> rounded = ((high & 1023) + 1) >> 1;  // the nearest 512th, 512 at most
    const Counts<L> phase = rounded + __builtin_convertvector(rounded > sinc_phases - 1, Counts<L>);
    const auto past = frame > static_cast<uint32_t>(steps.last);
    lanes.taps = __builtin_convertvector((past ? sinc_phases - 1 : phase) * sinc_taps, Wholes<L>);
    lanes.from = __builtin_convertvector((past ? static_cast<uint32_t>(steps.last) : frame) -
                                             static_cast<uint32_t>(lowest),
                                         Wholes<L>);
    return lanes;
}

// A last group past the end reads the last frame's taps (the levels hold
// them) and writes only the frames there are.
template <size_t L>
void filter_block(const FilterBlock& block)
{
    const RetuneSteps& steps = *block.steps;
    Wholes<L> lane;
    Counts<L> step_low, step_high;
    for (size_t l = 0; l < L; ++l) {
        lane[l] = static_cast<int32_t>(l);
        step_low[l] = static_cast<uint32_t>(l * steps.step);
        step_high[l] = static_cast<uint32_t>(l * steps.step >> 32);
    }
    for (size_t j = 0; j < block.made; j += L) {
        const FilterLanes<L> at = lanes_at<L>(steps, step_low, step_high, block.first + j, block.lowest);
        const auto levels = __builtin_convertvector(
            rounded_levels<L>(filtered<L>(block.kernel, block.levels, at, lane)), typename Vectors<L>::Levels);
        std::memcpy(block.out + j, &levels, j + L <= block.made ? L : block.made - j);
    }
}

#if TAVREL_WIDE_FILTER
[[gnu::target("avx2"), gnu::flatten]] void filter_block_8(const FilterBlock& block)
{
    filter_block<8>(block);
}
[[gnu::target("avx512f"), gnu::flatten]] void filter_block_16(const FilterBlock& block)
{
    filter_block<16>(block);
}
#endif

using BlockFilter = void (*)(const FilterBlock&);

// The filter of `lanes` lanes; null where the machine lacks it.
BlockFilter block_filter(unsigned lanes)
{
    if (lanes == 4)
        return filter_block<4>;
#if TAVREL_WIDE_FILTER
    if (lanes == 8 && TAVREL_CPU_HAS(AVX2, "avx2"))
        return filter_block_8;
    if (lanes == 16 && TAVREL_CPU_HAS(AVX512F, "avx512f"))
        return filter_block_16;
#endif
    return nullptr;
}

// The output frames the filter makes from one block of levels: the block
// covers the source frames their taps reach, so that it stays in the cache
// and the source is never held as levels whole.
constexpr size_t retune_block = 1024;

// The `n` frames at `from` resampled by `ratio` into `out`, the loop's frames
// following on from its end; `shape` moves with them. A loop keeps a whole
// length: a short one is first repeated until its length times the ratio
// comes within a quarter of the finetune's rest of a whole number (a 31-frame
// loop 9 times), as rounding it would detune it more than the rest itself.
// False, and nothing changes, where the result would not fit a MOD. The
// filter has `lanes` lanes, which the machine has.
bool retune(const uint8_t* from, size_t n, LoopShape& shape, double ratio, unsigned lanes, std::vector<uint8_t>& out)
{
    const BlockFilter filter = block_filter(lanes);
    const bool loops = shape.type != LoopType::none && shape.length > 0;
    std::vector<uint8_t> repeated;
    if (loops) {
        const double rest = std::abs(std::log(ratio));
        uint32_t repeats = 1;
        while (std::abs(std::log(std::round(shape.length * repeats * ratio) / (shape.length * repeats) / ratio)) >=
               rest / 4) {
            if (uint64_t{n} + uint64_t{shape.length} * repeats > mod::max_frames / 2)
                return false;
            ++repeats;
        }
        if (repeats > 1) {
            // Only short loops repeat: their frames are few.
            repeated.reserve(size_t{shape.start} + size_t{shape.length} * repeats);
            repeated.assign(from, from + shape.start + shape.length);
            for (uint32_t k = 1; k < repeats; ++k)
                repeated.insert(repeated.end(), from + shape.start, from + shape.start + shape.length);
            from = repeated.data();
            n = repeated.size();
            shape.length *= repeats;
        }
        ratio = std::round(shape.length * ratio) / shape.length;
    }
    const auto count = static_cast<size_t>(std::lround(n * ratio));
    if (ratio == 1.0 || count > mod::max_frames || n < 2) {
        if (!repeated.empty())
            out = std::move(repeated);  // the loop repeated, not resampled
        return !repeated.empty();
    }
    // The source as levels, with the frames the taps reach past each end:
    // the first frame repeated before it; after it the loop's start again,
    // or the last frame repeated. Index p is frame p - filter_before.
    const auto level_at = [&](size_t p) {
        size_t i = p < filter_before ? 0 : p - filter_before;
        if (i >= n)
            i = loops ? shape.start + (i - shape.start) % shape.length : n - 1;
        return static_cast<float>(static_cast<int8_t>(from[i]));
    };
    const std::vector<float>& kernel = sinc_table();
    const RetuneSteps steps = retune_steps(ratio, count + widest_lanes, n);
    std::vector<float> levels;
    out.assign(count, 0);
    for (size_t first = 0; first < count; first += retune_block) {
        const size_t made = std::min(retune_block, count - first);
        const size_t grouped = (made + lanes - 1) / lanes * lanes;
        // Positions only grow with the frame made: the block's first and
        // last bound the frames its taps read.
        const uint64_t lowest = position_of(steps, first).frame;
        const uint64_t highest = position_of(steps, first + grouped - 1).frame;
        levels.resize(static_cast<size_t>(highest - lowest) + sinc_taps);
        // Within the frames, a plain conversion; the ends through level_at.
        const auto p = static_cast<size_t>(lowest);
        const size_t before = std::min(levels.size(), filter_before - std::min(p, filter_before));
        const size_t inside = std::min(levels.size(), filter_before + n - p);
        for (size_t k = 0; k < before; ++k)
            levels[k] = level_at(p + k);
        const uint8_t* const frames_in = from + (p + before - filter_before);
        float* const levels_in = levels.data() + before;
        for (size_t k = 0; k < inside - before; ++k)
            levels_in[k] = static_cast<float>(static_cast<int8_t>(frames_in[k]));
        for (size_t k = inside; k < levels.size(); ++k)
            levels[k] = level_at(p + k);
        filter({kernel.data(), levels.data(), &steps, lowest, first, made, out.data() + first});
    }
    if (loops) {
        shape.start = static_cast<uint32_t>(std::lround(shape.start * ratio));
        shape.length = static_cast<uint32_t>(std::lround(shape.length * ratio));
        shape.start = std::min<uint32_t>(shape.start, static_cast<uint32_t>(count) - shape.length);
    }
    shape.used = static_cast<uint32_t>(count);
    return true;
}

}  // namespace

unsigned filter_lanes()
{
    static const unsigned widest = block_filter(16) ? 16 : block_filter(8) ? 8 : 4;
    return widest;
}

bool has_filter_lanes(unsigned lanes)
{
    return block_filter(lanes) != nullptr;
}

std::vector<uint8_t> retuned_frames(std::span<const uint8_t> frames, bool loops, uint32_t loop_start, double ratio,
                                    unsigned lanes)
{
    LoopShape shape;
    shape.used = static_cast<uint32_t>(frames.size());
    if (loops && loop_start < shape.used) {
        shape.type = LoopType::forward;
        shape.start = loop_start;
        shape.length = shape.used - loop_start;
    }
    std::vector<uint8_t> out;
    if (!has_filter_lanes(lanes) || !retune(frames.data(), frames.size(), shape, ratio, lanes, out))
        out.clear();
    return out;
}

RetuneSteps retune_steps(double ratio, uint64_t frames, uint64_t source_frames)
{
    RetuneSteps steps;
    steps.ratio = ratio;
    steps.last = source_frames - 1;
    // The step is within a unit of 2^42 / ratio, so frame j's product within
    // j units of its exact position: under 2^-12 of a 1024th below 2^20
    // frames, and under 2^64 where the ratio is at least 1/2.
    if (ratio >= 0.5 && ratio <= 2.0 && frames <= uint64_t{1} << 20)
        steps.step = static_cast<uint64_t>(std::llround(0x1p42 / ratio));
    return steps;
}

FilterPosition position_of(const RetuneSteps& steps, uint64_t j)
{
    // 1024 (j / ratio), rounded down, holds the frame and the phase. The
    // product gives it where its fraction is 2^-10 or more from a whole
    // 1024th: further than the step and the division's rounding can err.
    const uint64_t at = j * steps.step;
    constexpr uint32_t margin = uint32_t{1} << 22;
    const auto fraction = static_cast<uint32_t>(at);
    const uint64_t position = fraction - margin <= ~uint32_t{0} - 2 * margin
                                  ? at >> 32
                                  : static_cast<uint64_t>(static_cast<double>(j) / steps.ratio * 1024.0);
    const uint64_t frame = position >> 10;
    if (frame > steps.last)
        return {steps.last, sinc_phases - 1};
    // The nearest 512th: a 1024th past an odd one rounds up.
    return {frame, std::min<unsigned>((static_cast<unsigned>(position & 1023) + 1) >> 1, sinc_phases - 1)};
}

ModSample faithful_sample(const InstrumentRecord& instrument, const SampleRecord& sample, int shift, bool retunes,
                          Losses& losses, int instrument_index, int sample_index)
{
    ModSample out;
    copy_sample_name(instrument.name, out);
    out.volume = std::min<uint8_t>(sample.volume, mod::max_volume);
    if (sample.volume > mod::max_volume)
        note_loss(losses, LossKind::volumes_cut, -1, -1, -1, instrument_index);
    out.finetune = sample_finetune_nibble(sample);

    const auto available = static_cast<uint32_t>(sample.data.size());
    if (loop_shape(sample, sample.held_frames).used > available)
        note_loss(losses, LossKind::samples_cut, -1, -1, -1, instrument_index);
    LoopShape shape = loop_shape(sample, available);
    bool unroll = shape.type == LoopType::ping_pong;
    if (unroll && (unrolled_frames(shape) << std::max(-shift, 0) >> std::max(shift, 0)) > mod::max_frames) {
        note_loss(losses, LossKind::ping_pong_loops, -1, -1, -1, instrument_index);
        unroll = false;
    }

    // Halving a loop whose length the halvings do not divide changes that
    // length, and so the loop's pitch (31 frames halved twice are 7, 10%
    // sharp): the loop is first repeated until they divide it.
    uint32_t repeats = 1;
    if (shift > 0 && shape.type != LoopType::none && shape.length > 0) {
        const uint32_t loop = unroll ? 2 * shape.length : shape.length;
        const uint32_t factor = 1u << shift;
        const uint32_t needed = factor / std::gcd(loop, factor);
        if (uint64_t{shape.used} + (unroll ? shape.length : 0) + uint64_t{loop} * (needed - 1) <= max_kept_frames)
            repeats = needed;
    }

    // Frames that need no change are written from the model's sample itself.
    std::vector<uint8_t> frames;
    uint32_t count = std::min(shape.used, mod::max_frames);
    if (unroll || shift != 0) {
        int halvings = shift;
        if (!unroll && shift > 0 && repeats == 1) {
            // The first halving reads the model's frames: no copy of them is made.
            frames = halved(sample.data.data(), shape.used);
            shape.start /= 2;
            shape.length /= 2;
            --halvings;
        } else {
            frames.reserve(unroll ? shape.used + shape.length : shape.used);
            frames.assign(sample.data.begin(), sample.data.begin() + shape.used);
        }
        // Ping-pong: the loop followed by its reverse, looped forward.
        if (unroll) {
            frames.resize(size_t{shape.used} + shape.length);
            reverse_copy(frames.data() + shape.start, shape.used - shape.start, frames.data() + shape.used);
            shape.length *= 2;
        }
        // The loop ends the frames: its repeats follow it.
        if (repeats > 1) {
            const std::vector<uint8_t> loop(frames.begin() + shape.start, frames.begin() + shape.start + shape.length);
            for (uint32_t k = 1; k < repeats; ++k)
                frames.insert(frames.end(), loop.begin(), loop.end());
            shape.length *= repeats;
        }
        for (int k = 0; k < halvings; ++k) {
            halve(frames);
            shape.start /= 2;
            shape.length /= 2;
        }
        for (int k = 0; k < -shift; ++k) {
            frames = doubled(frames);
            shape.start *= 2;
            shape.length *= 2;
        }
        count = static_cast<uint32_t>(std::min<size_t>(frames.size(), mod::max_frames));
        if (frames.size() > mod::max_frames)
            note_loss(losses, LossKind::samples_cut, -1, -1, -1, instrument_index);
    } else if (shape.used > mod::max_frames) {
        note_loss(losses, LossKind::samples_cut, -1, -1, -1, instrument_index);
    }
    if (const double ratio = retunes ? retune_ratio(sample) : 1.0; ratio != 1.0) {
        // The model's frames are read where nothing has changed them yet.
        const bool made = !frames.empty();
        const size_t n = made ? frames.size() : shape.used;
        if (n > 0 && n <= mod::max_frames) {
            shape.used = static_cast<uint32_t>(n);
            std::vector<uint8_t> retuned;
            if (retune(made ? frames.data() : sample.data.data(), n, shape, ratio, filter_lanes(), retuned))
                frames = std::move(retuned);
            count = static_cast<uint32_t>(frames.empty() ? n : frames.size());
        }
    }

    // A MOD loop is counted in words: an odd loop length is written twice
    // (a 31-frame loop played as 30 frames would be 57 cents sharp), and an
    // odd start gets one frame of padding before the sample, a copy of its
    // first.
    const uint32_t loop_end = shape.start + shape.length;
    const uint32_t pad = shape.start % 2;
    const uint32_t loop = shape.length % 2 != 0 ? 2 * shape.length : shape.length;
    if (shape.type != LoopType::none && shape.length > 0 && (pad != 0 || loop != shape.length) &&
        uint64_t{pad} + shape.start + loop <= mod::max_frames &&
        (frames.empty() ? available : frames.size()) >= loop_end) {
        const uint8_t* from = frames.empty() ? sample.data.data() : frames.data();
        std::vector<uint8_t> even;
        even.reserve(pad + shape.start + loop);
        if (pad != 0)
            even.push_back(from[0]);
        even.insert(even.end(), from, from + loop_end);
        if (loop != shape.length)
            even.insert(even.end(), from + shape.start, from + loop_end);
        frames = std::move(even);
        shape.start += pad;
        shape.length = loop;
        count = static_cast<uint32_t>(frames.size());
    }

    // Words: the loop start rounds down, its length rounds up, and the loop
    // stays within the sample.
    out.length_words = record_words(count / 2);
    if (shape.type != LoopType::none && shape.length >= 2 && shape.start / 2 < out.length_words) {
        out.loop_start_words = static_cast<uint16_t>(shape.start / 2);
        const uint32_t words = std::max<uint32_t>((shape.length + 1) / 2, 1);
        out.loop_length_words =
            static_cast<uint16_t>(std::min<uint32_t>(words, out.length_words - out.loop_start_words));
    } else if (out.length_words > 0) {
        out.loop_start_words = 0;
        out.loop_length_words = 1;  // ProTracker's mark of a sample that does not loop
    }
    if (!frames.empty()) {
        frames.resize(size_t{out.length_words} * 2);
        out.frames = std::make_shared<const std::vector<uint8_t>>(std::move(frames));
    } else if (out.length_words > 0) {
        out.instrument = instrument_index;
        out.sample = sample_index;
    }
    return out;
}

namespace {

// A note whose volume column sets the volume while its effect takes the
// slot can still set it with its sample number: the slots the samples leave
// free get copies of a sample with such a volume as their default, those
// that most notes need first.
void add_volume_copies(const SongAnalysis& song, SlotTable& table, ModPlan& plan)
{
    std::array<int8_t, 256> none;
    none.fill(-1);
    table.by_volume.assign(mod::sample_slots, none);
    for (size_t s = 0; s < table.slots.size(); ++s)
        by_volume_entry(table, s, plan.samples[s].volume) = static_cast<int8_t>(s);
    if (table.slots.size() >= mod::sample_slots)
        return;
    std::map<std::pair<int, unsigned>, uint64_t> wanted;
    for (const auto& [note, count] : song.volume_notes) {
        const int slot = slot_for(table, note.instrument + 1, note.note);
        if (slot >= 0 && plan.samples[slot].volume != note.volume)
            wanted[{slot, note.volume}] += count;
    }
    std::vector<std::pair<uint64_t, std::pair<int, unsigned>>> ranked;
    for (const auto& [copy, count] : wanted)
        ranked.push_back({count, copy});
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [count, copy] : ranked) {
        if (table.slots.size() >= mod::sample_slots)
            break;
        const auto slot = static_cast<int>(table.slots.size());
        plan.samples[slot] = plan.samples[copy.first];
        plan.samples[slot].volume = static_cast<uint8_t>(copy.second);
        table.slots.push_back(table.slots[copy.first]);
        by_volume_entry(table, static_cast<size_t>(copy.first), copy.second) = static_cast<int8_t>(slot);
        by_volume_entry(table, static_cast<size_t>(slot), copy.second) = static_cast<int8_t>(slot);
    }
}

// A sample whose notes span more than the period table plays them all at
// their pitch from two slots: the frames resampled by one shift for some
// notes and by another for the rest.
struct OctavePair {
    uint64_t gain = 0;   // how much longer the notes that fit sound
    uint64_t spared = 0; // how much less the notes play halved frames
    int main = 0;
    int copy = 0;
    int copy_slot = -1;
};

// The pair that fits the most of a slot's notes; of those, the one that
// halves the fewest notes' frames (a halving loses the sound's top octave),
// then the one that resamples least. No gain where one shift fits them all.
OctavePair octave_pair(const ModuleModel& model, const SongAnalysis& song, const Slot& slot)
{
    const InstrumentRecord& instrument = model.instruments[slot.key.instrument];
    const SampleRecord& sample = instrument.samples[slot.key.sample];
    const auto weights = note_weights(song.notes[slot.key.instrument], instrument, slot.key.sample);
    const LoopShape shape = loop_shape(sample, sample.held_frames);
    const auto fits = [&](unsigned n, int shift) {
        const int t = static_cast<int>(n) + 1 + slot.transpose - octave * shift;
        return t >= song.limits.lowest_note && t <= song.limits.highest_note;
    };
    // Resampled frames that a MOD sample holds whole.
    const auto allowed = [&](int shift) {
        return (unrolled_frames(shape) << std::max(-shift, 0) >> std::max(shift, 0)) <= mod::max_frames;
    };
    const uint64_t alone = fitting_weight(sample, slot.shift, song.limits, weights);
    const uint64_t alone_halved = alone * static_cast<uint64_t>(std::max(slot.shift, 0));
    OctavePair best;
    uint64_t best_fit = alone;
    uint64_t best_halved = alone_halved;
    // Only the notes played count: the 56 pairs look at those alone.
    std::array<uint8_t, 96> played;
    unsigned played_count = 0;
    for (unsigned n = 0; n < weights.size(); ++n)
        if (weights[n] != 0)
            played[played_count++] = static_cast<uint8_t>(n);
    static_assert(max_octave_shift == 3);
    const std::array<int, 8> fewest_first = {slot.shift, 0, 1, -1, 2, -2, 3, -3};
    for (const int main : fewest_first) {
        for (const int copy : fewest_first) {
            if (copy == main || !allowed(main) || !allowed(copy))
                continue;
            uint64_t fit = 0;
            uint64_t halved = 0;
            for (unsigned k = 0; k < played_count; ++k) {
                const unsigned n = played[k];
                // A note slid to plays the frames of the note before it,
                // of either slot: it fits where both hold it.
                const bool slid = song.notes[slot.key.instrument][n].slid_to;
                if (slid ? fits(n, main) && fits(n, copy) : fits(n, main) || fits(n, copy)) {
                    fit += weights[n];
                    halved += weights[n] * static_cast<uint64_t>(std::max(fits(n, main) ? main : copy, 0));
                }
            }
            if (fit > best_fit || (fit == best_fit && halved < best_halved)) {
                best = {fit - alone, alone_halved - std::min(halved, alone_halved), main, copy, -1};
                best_fit = fit;
                best_halved = halved;
            }
        }
    }
    return best;
}

// By chosen slot, its octave pair: in the slots the song's samples leave
// free, those whose notes need it longest first, numbered after them.
std::vector<OctavePair> octave_pairs(const ModuleModel& model, const SongAnalysis& song,
                                     const std::vector<Slot>& slots)
{
    std::vector<OctavePair> pairs(slots.size());
    std::vector<size_t> wanting;
    for (size_t k = 0; k < slots.size(); ++k) {
        pairs[k] = octave_pair(model, song, slots[k]);
        if (pairs[k].gain > 0 || pairs[k].spared > 0)
            wanting.push_back(k);
    }
    std::stable_sort(wanting.begin(), wanting.end(), [&](size_t a, size_t b) {
        return pairs[a].gain != pairs[b].gain ? pairs[a].gain > pairs[b].gain : pairs[a].spared > pairs[b].spared;
    });
    // A copy that only spares halvings leaves the slots that the volume
    // copies would take: a volume the column sets and the MOD drops is worse.
    std::set<std::pair<size_t, unsigned>> volume_copies;
    for (const auto& [note, count] : song.volume_notes) {
        SampleKey key;
        if (!sample_of(model, note.instrument + 1, note.note, key))
            continue;
        const auto at = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) { return s.key == key; });
        if (at != slots.end() &&
            model.instruments[key.instrument].samples[key.sample].volume != note.volume)
            volume_copies.insert({static_cast<size_t>(at - slots.begin()), note.volume});
    }
    const size_t free = mod::sample_slots - std::min<size_t>(slots.size(), mod::sample_slots);
    const size_t spare = free - std::min(free, volume_copies.size());
    size_t taken = 0;
    for (const size_t k : wanting) {
        OctavePair& pair = pairs[k];
        if (taken < (pair.gain > 0 ? free : spare))
            pair.copy_slot = static_cast<int>(slots.size() + taken++);
        else
            pair = {};
    }
    return pairs;
}

}  // namespace

SlotTable fill_slots(ModuleModel& model, const SongAnalysis& song, ModPlan& plan)
{
    for (const PlayedSample& dropped : song.dropped)
        note_loss(plan.losses, LossKind::samples_dropped, -1, -1, -1, static_cast<int>(dropped.key.instrument));
    SlotTable table;
    for (const PlayedSample& use : song.chosen) {
        const InstrumentRecord& instrument = model.instruments[use.key.instrument];
        const SampleRecord& sample = instrument.samples[use.key.sample];
        table.slots.push_back(Slot{use.key, sample_transpose(sample),
                                   octave_shift(sample, use.lowest, use.highest, song.limits,
                                                note_weights(song.notes[use.key.instrument], instrument, use.key.sample))});
    }
    std::vector<OctavePair> pairs;
    if (song.limits.octave_copies)
        pairs = octave_pairs(model, song, table.slots);
    const size_t chosen = table.slots.size();
    for (size_t k = 0; k < chosen; ++k) {
        const SampleKey key = table.slots[k].key;
        const InstrumentRecord& instrument = model.instruments[key.instrument];
        SampleRecord& sample = model.instruments[key.instrument].samples[key.sample];
        const OctavePair pair = k < pairs.size() ? pairs[k] : OctavePair{};
        if (pair.copy_slot >= 0)
            table.slots[k].shift = pair.main;
        table.slots[k].highest_note = highest_note_of(sample, table.slots[k].shift, song.limits);
        // A sample offset counts the XM's frames by 256, which frames retuned
        // by a sixteenth cannot keep: two channels that play one sample from
        // offsets apart (a widening trick) would sum to another sound.
        const auto& notes = song.notes[key.instrument];
        const bool offset = std::any_of(notes.begin(), notes.end(), [&](const NoteUse& note) {
            return note.offset && instrument.note_to_sample[static_cast<size_t>(&note - notes.data())] == key.sample;
        });
        plan.samples[k] = faithful_sample(instrument, sample, table.slots[k].shift, !offset, plan.losses,
                                          static_cast<int>(key.instrument), static_cast<int>(key.sample));
        bool own_frames = plan.samples[k].frames != nullptr;
        if (pair.copy_slot >= 0) {
            // The copy's losses are the slot's, counted once.
            Losses counted;
            plan.samples[pair.copy_slot] = faithful_sample(instrument, sample, pair.copy, !offset, counted,
                                                           static_cast<int>(key.instrument), static_cast<int>(key.sample));
            own_frames = own_frames && plan.samples[pair.copy_slot].frames != nullptr;
        }
        if (own_frames)
            std::vector<uint8_t>().swap(sample.data);
        table.of[size_t{key.instrument} * xm::max_samples + key.sample] = static_cast<int8_t>(k);
    }
    if (!pairs.empty()) {
        table.octave_copies.assign(chosen, -1);
        for (size_t k = 0; k < chosen; ++k) {
            if (pairs[k].copy_slot < 0)
                continue;
            table.octave_copies[k] = static_cast<int8_t>(pairs[k].copy_slot);
            table.any_octave_copy = true;
            table.slots.resize(std::max<size_t>(table.slots.size(), pairs[k].copy_slot + 1));
            const SampleRecord& sample = model.instruments[table.slots[k].key.instrument].samples[table.slots[k].key.sample];
            table.slots[pairs[k].copy_slot] = Slot{table.slots[k].key, table.slots[k].transpose, pairs[k].copy,
                                                   highest_note_of(sample, pairs[k].copy, song.limits)};
        }
        table.octave_copies.resize(table.slots.size(), -1);
    }
    // The instruments the module has: cells naming others play nothing.
    const unsigned instruments = std::min<unsigned>(model.header.instrument_count, instrument_table_size);
    table.of_note.assign(size_t{instruments + 2} * xm::note_count, NoteSlot{});
    table.lacking = instruments + 1;
    for (unsigned i = 0; i < instruments; ++i) {
        if (model.instruments[i].samples.empty())
            continue;
        for (unsigned n = 1; n <= xm::note_count; ++n) {
            SampleKey key;
            if (!sample_of(model, i + 1, n, key) || key.sample >= xm::max_samples)
                continue;
            NoteSlot& played = table.of_note[size_t{i + 1} * xm::note_count + n - 1];
            played.slot = table.of[size_t{key.instrument} * xm::max_samples + key.sample];
            if (played.slot < 0)
                continue;
            played.period = slot_period(table.slots[played.slot], n, song.limits, played.outside);
            played.enveloped = envelope_plays(model.instruments[table.slots[played.slot].key.instrument].volume_envelope);
            // The note goes to the octave copy where only the copy holds it.
            const int copy = table.octave_copies.empty() ? -1 : table.octave_copies[played.slot];
            if (!played.outside || copy < 0)
                continue;
            bool outside = false;
            const uint16_t period = slot_period(table.slots[copy], n, song.limits, outside);
            if (!outside)
                played = {static_cast<int8_t>(copy), false, period, played.enveloped};  // the same instrument
        }
    }
    add_volume_copies(song, table, plan);
    // Copies are listed under the first slot of their frames.
    table.bases.resize(table.slots.size());
    for (size_t k = 0; k < table.slots.size(); ++k) {
        int base = 0;
        while (!same_frames(table, base, static_cast<int>(k)))
            ++base;
        table.bases[k] = static_cast<int8_t>(base);
    }
    return table;
}

int volume_copy(SlotTable& slots, std::array<ModSample, mod::sample_slots>& samples, int slot, int volume,
                bool make)
{
    const int base = slots.bases[static_cast<size_t>(slot)];
    const int found = by_volume_entry(slots, static_cast<size_t>(base), static_cast<unsigned>(volume));
    if (found >= 0 || !make || slots.slots.size() >= mod::sample_slots)
        return found;
    const auto copy = slots.slots.size();
    samples[copy] = samples[static_cast<size_t>(base)];
    samples[copy].volume = static_cast<uint8_t>(volume);
    const Slot of_base = slots.slots[static_cast<size_t>(base)];
    slots.slots.push_back(of_base);
    slots.bases.push_back(static_cast<int8_t>(base));
    by_volume_entry(slots, static_cast<size_t>(base), static_cast<unsigned>(volume)) = static_cast<int8_t>(copy);
    by_volume_entry(slots, copy, static_cast<unsigned>(volume)) = static_cast<int8_t>(copy);
    return static_cast<int>(copy);
}

bool same_frames(const SlotTable& slots, int a, int b)
{
    return a == b || (a >= 0 && b >= 0 && slots.slots[a].key == slots.slots[b].key &&
                      slots.slots[a].shift == slots.slots[b].shift);
}

}  // namespace faithful
