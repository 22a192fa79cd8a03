// How alike two modules sound: renders both with libopenmpt and compares
// their short-time spectra frame by frame. Meant for an XM and the MOD that
// tavrel made of it, but any two modules libopenmpt plays can be compared.
//
//   fidelity [--detail] [--repeat N] [--rate HZ] [--no-pal] [--amiga]
//            [--solo C | --swap C] A B
//
// A or B may be a WAV file of 16-bit PCM at the meter's rate (a rendering by
// another player, such as pt2-clone's MOD2WAV, which plays at the Amiga's
// clock: the module it is compared with is rendered at 1 / 1.00915 then).
//
// Prints one line:
//
//   similarity 0.973  length_xm 12.34 s  length_mod 12.30 s  drift -0.3%
//
// 1.000 is the same music; a silent or an unrelated module scores low. With
// --detail, the score of every second follows, to find where a conversion
// goes astray. --repeat N plays each song N more times after the first, for
// a module whose loop back (its restart position) is what is to be heard.
// To find which channel loses: --solo C scores channel C (from 1) played
// alone in both modules; --swap C scores A against B with B's channel C
// replaced by A's (where that raises the score, C is where B goes wrong).
//
// The score, step by step:
//   - each module is rendered once through, mono, with no repeat (a song that
//     loops back ends where it would start again), at most 10 minutes;
//   - frames of 2048 samples at 44100 Hz (46 ms), Hann window, hop 1024
//     (23 ms); FFTW's real transform gives the power spectrum;
//   - 40 triangular mel bands from 60 Hz to 8 kHz, in dB, floored 40 dB below
//     the frame's loudest band, so that the noise of 8-bit samples under a loud
//     note is not scored, but a note that is missing or quiet is;
//   - each frame's band vector has its mean taken off and is scaled to unit
//     length: a louder or softer rendering, or a mild tilt of the tone, keeps
//     the same vector;
//   - spectrum term of a frame's score: the cosine of the two vectors, where
//     0.5 (what two unrelated songs give) and below is 0 and 1 is 1;
//   - level term: the frame's level difference in dB, less the median level
//     difference of the whole pair (a MOD mixes at another level than an XM),
//     as exp(-(d / 12 dB)^2): a note that an envelope, the volume column or a
//     key-off should have quietened scores lower although its spectrum is
//     alike;
//   - frame score: spectrum times level, the best of the frames within 2
//     hops (46 ms) either way, so that a tick of jitter does not count, while
//     a tempo that is off drifts past the window within seconds and lowers
//     the score;
//   - a frame is silent when it is 60 dB below the loudest frame of its
//     rendering or below -90 dBFS; two silent frames are alike (1), one silent
//     frame against a sounding one is not (0). Past the end of the shorter
//     rendering its frames are silent, so a song that ends much too early or
//     too late scores lower;
//   - the similarity is the mean frame score over the longer rendering.
//
// The Amiga clock: libopenmpt plays MOD periods at the PAL clock, 3546895 Hz,
// so period 428, tavrel's C-4, sounds at 3546895 / 428 = 8287.1 Hz where the
// XM plays C-4 of an untuned sample at 8363 Hz: every MOD note is 8363 * 428 /
// 3546895 = 1.00915 times too low, 15.8 cents. A MOD player on an Amiga does
// the same, and tavrel cannot carry it otherwise (there is no period between
// two finetunes that fits every note), so the meter makes up for it: when one
// module is a MOD and the other is not, the MOD is rendered with libopenmpt's
// play.pitch_factor set to that ratio, which changes only the pitch, not the
// tempo. Where a libopenmpt lacks that ctl, the MOD's mel bands are moved by
// the same ratio instead (a band at f Hz in the XM is read at f / 1.00915 Hz
// in the MOD); that is coarser, as the shift is a fraction of an FFT bin in
// the low bands, and mod_safe scores about 0.94 that way against 0.99.
// --no-pal compares the two as libopenmpt plays them.
//
// libopenmpt can emulate Paula's resampler and output filter for Amiga
// formats (render.resampler.emulate_amiga, off by default in libopenmpt 0.6);
// the meter keeps it off, so that both modules pass through the same
// interpolation and only the conversion differs. --amiga turns it on.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <fftw3.h>
#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>

namespace {

constexpr double pal_clock = 3546895.0;
constexpr double xm_c4_rate = 8363.0;
constexpr double mod_c4_period = 428.0;
// How much higher the XM's C-4 sounds than the MOD's period 428.
constexpr double pal_ratio = xm_c4_rate * mod_c4_period / pal_clock;

constexpr int frame_size = 2048;
constexpr int hop_size = 1024;
constexpr int band_count = 40;
constexpr double band_low_hz = 60.0;
constexpr double band_high_hz = 8000.0;
constexpr double band_floor_db = 40.0;
constexpr double silence_relative_db = 60.0;
constexpr double silence_absolute_db = -90.0;
constexpr int jitter_frames = 2;
// Band vectors of two different songs still point somewhat the same way
// (every mix has most of its energy low): their cosine is about 0.5, so the
// spectrum term counts from there. A semitone off scores about 0.6.
constexpr double cosine_floor = 0.5;
// A frame 12 dB off the usual level difference keeps exp(-1) of its score,
// one 6 dB off 0.78.
constexpr double level_scale_db = 12.0;
constexpr double max_seconds = 600.0;

struct Options {
    bool detail = false;
    bool pal = true;
    bool amiga = false;
    int repeat = 0;
    int rate = 44100;
    int solo = -1;  // channel from 0: both renderings play it alone
    int swap = -1;  // channel from 0: B plays it from A, its others from B
    std::string first;
    std::string second;
};

struct Rendering {
    std::string type;  // libopenmpt's short name of the format: "xm", "mod"
    std::vector<float> samples;
    bool pitch_factor_used = false;
};

struct Features {
    std::vector<std::vector<double>> bands;  // unit vectors; empty when silent
    std::vector<double> level_db;            // frame power in dB
    double seconds = 0.0;
};

// A frame's score and its two terms, all 0..1.
struct FrameScore {
    double spectrum = 0.0;
    double level = 0.0;
    double total = 0.0;  // spectrum times level, or the mean of two such
};

std::vector<char> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A WAV file (16-bit PCM, as pt2-clone's MOD2WAV writes it) stands for a
// rendering made elsewhere: it is read as it is, its channels mixed to one.
bool is_wav(const std::string& path)
{
    return path.size() > 4 && (path.compare(path.size() - 4, 4, ".wav") == 0 || path.compare(path.size() - 4, 4, ".WAV") == 0);
}

std::vector<float> read_wav(const std::string& path, int rate)
{
    const std::vector<char> bytes = read_file(path);
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                     static_cast<uint8_t>(bytes[at + 2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
    };
    auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8); };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error(path + " is no WAV file");
    unsigned channels = 0;
    unsigned bits = 0;
    unsigned file_rate = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
            if (u16(body) != 1)
                throw std::runtime_error(path + ": not PCM");
            channels = u16(body + 2);
            file_rate = u32(body + 4);
            bits = u16(body + 14);
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            if (bits != 16 || channels == 0)
                throw std::runtime_error(path + ": only 16-bit PCM is read");
            if (static_cast<int>(file_rate) != rate)
                throw std::runtime_error(path + ": " + std::to_string(file_rate) + " Hz, not " + std::to_string(rate));
            const size_t end = std::min<size_t>(bytes.size(), body + size);
            const size_t frame_bytes = 2 * size_t{channels};
            std::vector<float> samples;
            samples.reserve((end - body) / frame_bytes);
            for (size_t k = body; k + frame_bytes <= end; k += frame_bytes) {
                double sum = 0;
                for (unsigned c = 0; c < channels; ++c)
                    sum += static_cast<int16_t>(u16(k + 2 * c)) / 32768.0;
                samples.push_back(static_cast<float>(sum / channels));
            }
            return samples;
        }
        at = body + size + (size & 1);
    }
    throw std::runtime_error(path + ": no data chunk");
}

std::string module_type(const std::string& path)
{
    if (is_wav(path))
        return "wav";
    const openmpt::module module(read_file(path));
    return module.get_metadata("type");
}

bool has_ctl(const openmpt::module& module, const std::string& name)
{
    const std::vector<std::string> ctls = module.get_ctls();
    return std::find(ctls.begin(), ctls.end(), name) != ctls.end();
}

// Which channels a rendering plays: all, one alone, or all but one.
enum class Channels { all, only, all_but };

Rendering render(const std::string& path, const Options& options, double pitch_factor,
                 Channels channels = Channels::all, int channel = -1)
{
    if (is_wav(path))
        return {"wav", read_wav(path, options.rate), true};
    openmpt::module_ext module(read_file(path));
    if (channels != Channels::all) {
        auto* interactive = static_cast<openmpt::ext::interactive*>(module.get_interface(openmpt::ext::interactive_id));
        for (int c = 0; c < module.get_num_channels(); ++c)
            interactive->set_channel_mute_status(c, (c == channel) != (channels == Channels::only));
    }
    Rendering result;
    result.type = module.get_metadata("type");
    module.set_repeat_count(options.repeat);
    module.ctl_set_text("play.at_end", "stop");
    if (has_ctl(module, "render.resampler.emulate_amiga"))
        module.ctl_set_boolean("render.resampler.emulate_amiga", options.amiga);
    if (pitch_factor != 1.0 && has_ctl(module, "play.pitch_factor")) {
        module.ctl_set_floatingpoint("play.pitch_factor", pitch_factor);
        result.pitch_factor_used = true;
    }
    const size_t limit = static_cast<size_t>(max_seconds * options.rate);
    std::vector<float> block(4096);
    while (result.samples.size() < limit) {
        const size_t got = module.read(options.rate, block.size(), block.data());
        if (got == 0)
            break;
        result.samples.insert(result.samples.end(), block.begin(), block.begin() + static_cast<long>(got));
    }
    if (result.samples.size() > limit)
        result.samples.resize(limit);
    return result;
}

double hz_to_mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double mel_to_hz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// Triangular mel filters over the FFT bins; `scale` moves every band edge
// from f to f / scale, to read a rendering whose pitch is that much too low.
std::vector<std::vector<double>> mel_filters(int rate, double scale)
{
    const int bins = frame_size / 2 + 1;
    const double low = hz_to_mel(band_low_hz);
    const double high = hz_to_mel(band_high_hz);
    std::vector<double> edges(band_count + 2);
    for (int k = 0; k < band_count + 2; ++k)
        edges[k] = mel_to_hz(low + (high - low) * k / (band_count + 1)) / scale;
    std::vector<std::vector<double>> filters(band_count, std::vector<double>(bins, 0.0));
    for (int band = 0; band < band_count; ++band) {
        const double left = edges[band];
        const double centre = edges[band + 1];
        const double right = edges[band + 2];
        for (int bin = 0; bin < bins; ++bin) {
            const double hz = static_cast<double>(bin) * rate / frame_size;
            double weight = 0.0;
            if (hz > left && hz <= centre)
                weight = (hz - left) / (centre - left);
            else if (hz > centre && hz < right)
                weight = (right - hz) / (right - centre);
            filters[band][bin] = weight;
        }
    }
    return filters;
}

Features analyse(const std::vector<float>& samples, int rate, double scale)
{
    Features result;
    result.seconds = static_cast<double>(samples.size()) / rate;
    const int bins = frame_size / 2 + 1;
    const size_t frames = samples.empty() ? 0 : (samples.size() + hop_size - 1) / hop_size;

    std::vector<double> window(frame_size);
    for (int k = 0; k < frame_size; ++k)
        window[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / frame_size);
    double* input = fftw_alloc_real(frame_size);
    fftw_complex* output = fftw_alloc_complex(bins);
    const fftw_plan plan = fftw_plan_dft_r2c_1d(frame_size, input, output, FFTW_ESTIMATE);
    const std::vector<std::vector<double>> filters = mel_filters(rate, scale);

    std::vector<std::vector<double>> energies(frames, std::vector<double>(band_count));
    std::vector<double> frame_power(frames);
    std::vector<double> power(bins);
    for (size_t frame = 0; frame < frames; ++frame) {
        const size_t start = frame * hop_size;
        double sum = 0.0;
        for (int k = 0; k < frame_size; ++k) {
            const size_t at = start + static_cast<size_t>(k);
            const double value = at < samples.size() ? samples[at] : 0.0;
            sum += value * value;
            input[k] = value * window[k];
        }
        frame_power[frame] = sum / frame_size;
        fftw_execute(plan);
        for (int bin = 0; bin < bins; ++bin)
            power[bin] = output[bin][0] * output[bin][0] + output[bin][1] * output[bin][1];
        for (int band = 0; band < band_count; ++band) {
            double energy = 0.0;
            for (int bin = 0; bin < bins; ++bin)
                energy += filters[band][bin] * power[bin];
            energies[frame][band] = energy;
        }
    }
    fftw_destroy_plan(plan);
    fftw_free(output);
    fftw_free(input);

    const double loudest = frames == 0 ? 0.0 : *std::max_element(frame_power.begin(), frame_power.end());
    const double silence = std::max(loudest * std::pow(10.0, -silence_relative_db / 10.0),
                                    std::pow(10.0, silence_absolute_db / 10.0));
    result.bands.resize(frames);
    result.level_db.resize(frames);
    for (size_t frame = 0; frame < frames; ++frame) {
        result.level_db[frame] = 10.0 * std::log10(frame_power[frame] + 1e-20);
        if (frame_power[frame] < silence)
            continue;
        std::vector<double> db(band_count);
        for (int band = 0; band < band_count; ++band)
            db[band] = 10.0 * std::log10(energies[frame][band] + 1e-20);
        const double top = *std::max_element(db.begin(), db.end());
        double mean = 0.0;
        for (double& value : db) {
            value = std::max(value, top - band_floor_db);
            mean += value;
        }
        mean /= band_count;
        double norm = 0.0;
        for (double& value : db) {
            value -= mean;
            norm += value * value;
        }
        norm = std::sqrt(norm);
        // A frame whose bands are all alike (white noise at the floor, a
        // flat spectrum) has no shape to compare; any unit vector would do,
        // so it gets a flat one that other flat frames match.
        if (norm < 1e-9)
            db.assign(band_count, 1.0 / std::sqrt(static_cast<double>(band_count)));
        else
            for (double& value : db)
                value /= norm;
        result.bands[frame] = std::move(db);
    }
    return result;
}

// How much louder the second rendering is than the first, in dB: the median
// over the frames where both sound. A MOD player mixes at another level than
// an XM player; that is not a difference of the music.
double level_offset(const Features& a, const Features& b)
{
    std::vector<double> differences;
    const size_t frames = std::min(a.bands.size(), b.bands.size());
    for (size_t frame = 0; frame < frames; ++frame)
        if (!a.bands[frame].empty() && !b.bands[frame].empty())
            differences.push_back(b.level_db[frame] - a.level_db[frame]);
    if (differences.empty())
        return 0.0;
    const auto middle = differences.begin() + static_cast<long>(differences.size() / 2);
    std::nth_element(differences.begin(), middle, differences.end());
    return *middle;
}

class Comparison {
public:
    Comparison(const Features& a, const Features& b) : a_(a), b_(b), offset_(level_offset(a, b)) {}

    // Two silent frames are alike, one silent frame is not; frames past the
    // end are silent. Two sounding frames: the cosine of their band vectors,
    // from cosine_floor up mapped to 0..1, times the level term.
    FrameScore frame(size_t i, size_t j) const
    {
        static const std::vector<double> none;
        const std::vector<double>& x = i < a_.bands.size() ? a_.bands[i] : none;
        const std::vector<double>& y = j < b_.bands.size() ? b_.bands[j] : none;
        if (x.empty() && y.empty())
            return {1.0, 1.0, 1.0};
        if (x.empty() || y.empty())
            return {0.0, 0.0, 0.0};
        double dot = 0.0;
        for (int band = 0; band < band_count; ++band)
            dot += x[band] * y[band];
        const double spectrum = std::clamp((dot - cosine_floor) / (1.0 - cosine_floor), 0.0, 1.0);
        const double error = (b_.level_db[j] - a_.level_db[i] - offset_) / level_scale_db;
        const double level = std::exp(-error * error);
        return {spectrum, level, spectrum * level};
    }

    // The best match of frame `index` within the jitter window, looked for
    // from either rendering, so that the score does not depend on which
    // module is named first.
    FrameScore best(size_t index) const
    {
        FrameScore best_ab;
        FrameScore best_ba;
        for (int shift = -jitter_frames; shift <= jitter_frames; ++shift) {
            const long other = static_cast<long>(index) + shift;
            if (other < 0)
                continue;
            const FrameScore ab = frame(index, static_cast<size_t>(other));
            const FrameScore ba = frame(static_cast<size_t>(other), index);
            if (ab.total > best_ab.total || shift == -jitter_frames)
                best_ab = ab;
            if (ba.total > best_ba.total || shift == -jitter_frames)
                best_ba = ba;
        }
        return {0.5 * (best_ab.spectrum + best_ba.spectrum), 0.5 * (best_ab.level + best_ba.level),
                0.5 * (best_ab.total + best_ba.total)};
    }

    double offset() const { return offset_; }

private:
    const Features& a_;
    const Features& b_;
    double offset_;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: fidelity [--detail] [--repeat N] [--rate HZ] [--no-pal] [--amiga]\n"
                 "                [--solo C | --swap C] A B\n"
                 "  renders both modules with libopenmpt and prints how alike they sound\n"
                 "  (similarity 1.000: the same music); --solo C plays channel C (from 1)\n"
                 "  alone in both, --swap C plays B with its channel C taken from A\n");
}

bool parse(int argc, char** argv, Options& options)
{
    std::vector<std::string> files;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--detail")
            options.detail = true;
        else if (arg == "--no-pal")
            options.pal = false;
        else if (arg == "--amiga")
            options.amiga = true;
        else if (arg == "--repeat" && k + 1 < argc)
            options.repeat = std::max(0, std::atoi(argv[++k]));
        else if (arg == "--rate" && k + 1 < argc)
            options.rate = std::atoi(argv[++k]);
        else if (arg == "--solo" && k + 1 < argc)
            options.solo = std::atoi(argv[++k]) - 1;
        else if (arg == "--swap" && k + 1 < argc)
            options.swap = std::atoi(argv[++k]) - 1;
        else if (arg.starts_with("--"))
            return false;
        else
            files.push_back(arg);
    }
    if (options.solo >= 0 && options.swap >= 0)
        return false;
    if (files.size() != 2 || options.rate < 2 * static_cast<int>(band_high_hz) || options.rate > 192000)
        return false;
    options.first = files[0];
    options.second = files[1];
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        usage();
        return 2;
    }
    try {
        const std::string type_a = module_type(options.first);
        const std::string type_b = module_type(options.second);
        // The MOD of a pair whose other module is not a MOD is the one that
        // plays at the PAL clock.
        double pitch_a = 1.0;
        double pitch_b = 1.0;
        if (options.pal && type_a != type_b) {
            if (type_a == "mod")
                pitch_a = pal_ratio;
            if (type_b == "mod")
                pitch_b = pal_ratio;
            // A WAV from an Amiga player sounds at the PAL clock already: the
            // module it is compared with is lowered to it instead.
            if (type_b == "wav")
                pitch_a = 1.0 / pal_ratio;
            if (type_a == "wav")
                pitch_b = 1.0 / pal_ratio;
        }
        const Channels solo = options.solo >= 0 ? Channels::only : Channels::all;
        const Rendering a = render(options.first, options, pitch_a, solo, options.solo);
        Rendering b = render(options.second, options, pitch_b, solo, options.solo);
        if (options.swap >= 0) {
            // B with one channel played from A: where A's channel puts the
            // score back up, that channel is where B loses.
            b = render(options.second, options, pitch_b, Channels::all_but, options.swap);
            const Rendering from_a = render(options.first, options, pitch_a, Channels::only, options.swap);
            if ((pitch_a != 1.0 && !from_a.pitch_factor_used) || (pitch_b != 1.0 && !b.pitch_factor_used))
                throw std::runtime_error("--swap needs libopenmpt's play.pitch_factor");
            b.samples.resize(std::max(b.samples.size(), from_a.samples.size()), 0.0F);
            for (size_t k = 0; k < from_a.samples.size(); ++k)
                b.samples[k] += from_a.samples[k];
        }
        const Features fa = analyse(a.samples, options.rate, a.pitch_factor_used ? 1.0 : pitch_a);
        const Features fb = analyse(b.samples, options.rate, b.pitch_factor_used ? 1.0 : pitch_b);
        const Comparison comparison(fa, fb);
        const size_t frames = std::max(fa.bands.size(), fb.bands.size());
        std::vector<FrameScore> frame_scores(frames);
        std::vector<double> scores(frames);
        double total = 0.0;
        for (size_t frame = 0; frame < frames; ++frame) {
            frame_scores[frame] = comparison.best(frame);
            total += frame_scores[frame].total;
        }
        const double similarity = frames == 0 ? 1.0 : total / static_cast<double>(frames);
        const double drift = fa.seconds > 0.0 ? 100.0 * (fb.seconds - fa.seconds) / fa.seconds : 0.0;
        const std::string label_a = type_a != type_b ? type_a : "a";
        const std::string label_b = type_a != type_b ? type_b : "b";
        std::printf("similarity %.3f  length_%s %.2f s  length_%s %.2f s  drift %+.1f%%\n", similarity,
                    label_a.c_str(), fa.seconds, label_b.c_str(), fb.seconds, drift);

        if (options.detail) {
            const char* pal = "off";
            if (pitch_a != 1.0 || pitch_b != 1.0)
                pal = (a.pitch_factor_used || b.pitch_factor_used) ? "play.pitch_factor" : "mel bands moved";
            std::printf("pal compensation: %s (ratio %.5f)\n", pal, pal_ratio);
            std::printf("level: the second is %+.1f dB louder\n", comparison.offset());
            std::printf("second  score  spectrum  level   dB_%s   dB_%s\n", label_a.c_str(), label_b.c_str());
            const double frames_per_second = static_cast<double>(options.rate) / hop_size;
            for (size_t second = 0;; ++second) {
                const size_t first = static_cast<size_t>(std::llround(second * frames_per_second));
                const size_t last = std::min(frames, static_cast<size_t>(std::llround((second + 1) * frames_per_second)));
                if (first >= last)
                    break;
                FrameScore sum;
                // The loudest frame of the second in each rendering.
                double loud_a = -200.0;
                double loud_b = -200.0;
                for (size_t frame = first; frame < last; ++frame) {
                    if (frame < fa.level_db.size())
                        loud_a = std::max(loud_a, fa.level_db[frame]);
                    if (frame < fb.level_db.size())
                        loud_b = std::max(loud_b, fb.level_db[frame]);
                    sum.total += frame_scores[frame].total;
                    sum.spectrum += frame_scores[frame].spectrum;
                    sum.level += frame_scores[frame].level;
                }
                const double count = static_cast<double>(last - first);
                std::printf("%6zu  %5.3f  %8.3f  %5.3f  %6.1f  %6.1f\n", second, sum.total / count,
                            sum.spectrum / count, sum.level / count, loud_a, loud_b);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fidelity: %s\n", error.what());
        return 1;
    }
    return 0;
}
