#include "convert/amiga/sample_budget.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "convert/amiga/plan_walk.h"
#include "mod/protracker.h"

namespace amiga {

namespace {

uint64_t sample_bytes(const ModPlan& plan)
{
    uint64_t total = 0;
    for (const ModSample& sample : plan.samples)
        total += uint64_t{sample.length_words} * 2;
    return total;
}

struct SlotUse {
    uint64_t notes = 0;
    uint16_t highest_period = 0;  // its lowest note
};

std::vector<SlotUse> slot_use(ModPlan& plan)
{
    std::vector<SlotUse> use(mod::sample_slots);
    for_each_cell_in_play(plan, [&](uint8_t* cell, const ChannelPlay& play) {
        const uint16_t period = cell_period(cell);
        const int slot = cell_instrument(cell) != 0 ? cell_instrument(cell) - 1 : play.slot;
        if (period == 0 || slot < 0 || slot >= static_cast<int>(use.size()))
            return;
        ++use[slot].notes;
        use[slot].highest_period = std::max(use[slot].highest_period, period);
    });
    return use;
}

bool loops(const ModSample& sample) { return sample.loop_length_words > 1; }

// One way to save bytes and what it costs: the squared error it leaves in
// the frames, for each byte saved, times the notes that play the sample.
struct Step {
    int slot = -1;
    bool halve = false;
    uint32_t cut_words = 0;
    double cost = std::numeric_limits<double>::infinity();
};

double frame(const uint8_t* frames, size_t k) { return static_cast<int8_t>(frames[k]); }

Step halving(const ModSample& sample, const uint8_t* frames, int slot, const SlotUse& use, bool strict)
{
    Step step;
    const uint32_t words = sample.length_words;
    if (words < (strict ? 64u : 2u))
        return step;
    // Notes an octave lower must stay within the table.
    if (strict && use.highest_period * 2 > protracker::highest_period)
        return step;
    double error = 0;
    for (size_t k = 0; k + 1 < size_t{words} * 2; k += 2) {
        const double d = frame(frames, k) - frame(frames, k + 1);
        error += d * d / 2;
    }
    step.slot = slot;
    step.halve = true;
    step.cost = (static_cast<double>(use.notes) + 1) * (error + 1) / (words);  // words saved, as bytes / 2
    return step;
}

Step cutting(const ModSample& sample, const uint8_t* frames, int slot, const SlotUse& use, uint64_t need, bool strict)
{
    Step step;
    const uint32_t words = sample.length_words;
    const uint32_t least = strict ? 32 : 1;
    if (loops(sample) || words <= least)
        return step;
    const uint32_t cut = static_cast<uint32_t>(std::min<uint64_t>({(need + 1) / 2, words / 2 + 1, words - least}));
    double energy = 0;
    for (size_t k = size_t{words - cut} * 2; k < size_t{words} * 2; ++k)
        energy += frame(frames, k) * frame(frames, k);
    step.slot = slot;
    step.cut_words = cut;
    step.cost = (static_cast<double>(use.notes) + 1) * (energy + 1) / cut;
    return step;
}

// A period an octave lower: the same note of ProTracker's table twelve up.
uint16_t octave_lower(uint16_t period)
{
    const auto* at = std::find(protracker::periods.begin(), protracker::periods.end(), period);
    if (at == protracker::periods.end() || at - protracker::periods.begin() < 12)
        return period;
    return *(at - 12);
}

void halve_sample(ModPlan& plan, const ModuleModel& model, int slot)
{
    ModSample& sample = plan.samples[slot];
    const std::vector<uint8_t>& from = *planned_frames(model, sample);
    const uint32_t words = sample.length_words / 2;
    std::vector<uint8_t> halved(size_t{words} * 2);
    for (size_t k = 0; k < halved.size(); ++k) {
        const int sum = static_cast<int8_t>(from[2 * k]) + static_cast<int8_t>(from[2 * k + 1]);
        halved[k] = static_cast<uint8_t>(sum >> 1);
    }
    sample.frames = std::make_shared<const std::vector<uint8_t>>(std::move(halved));
    sample.length_words = static_cast<uint16_t>(words);
    if (loops(sample)) {
        sample.loop_start_words = static_cast<uint16_t>(std::min<uint32_t>(sample.loop_start_words / 2u, words - 1));
        const uint32_t length = std::max<uint32_t>((sample.loop_length_words + 1u) / 2, 2);
        sample.loop_length_words = static_cast<uint16_t>(std::min<uint32_t>(length, words - sample.loop_start_words));
    }
    // Its notes an octave lower play the halved frames at their pitch; so
    // slides and vibrato, which count periods, move twice as far, and
    // offsets count half as many frames.
    for_each_cell_in_play(plan, [&](uint8_t* cell, const ChannelPlay& play) {
        const int cell_slot = cell_instrument(cell) != 0 ? cell_instrument(cell) - 1 : play.slot;
        if (cell_slot != slot)
            return;
        const uint16_t period = cell_period(cell);
        if (period != 0) {
            const uint16_t lower = octave_lower(period);
            if (lower == period)
                note_loss(plan.losses, LossKind::notes_out_of_range);
            set_cell_period(cell, lower);
        }
        uint8_t& x = cell[3];
        switch (cell[2] & 0x0F) {
        case 0x1:
        case 0x2:
        case 0x3: x = static_cast<uint8_t>(std::min(x * 2, 255)); break;
        case 0x4: x = static_cast<uint8_t>((x & 0xF0) | std::min((x & 0x0F) * 2, 15)); break;
        case 0x9: x = static_cast<uint8_t>(x / 2); break;
        case 0xE:
            if ((x >> 4) == 0x1 || (x >> 4) == 0x2)
                x = static_cast<uint8_t>((x & 0xF0) | std::min((x & 0x0F) * 2, 15));
            break;
        default: break;
        }
    });
    note_loss(plan.losses, LossKind::samples_halved, -1, -1, -1, slot);
}

void cut_sample(ModPlan& plan, int slot, uint32_t words)
{
    ModSample& sample = plan.samples[slot];
    // Only the record shortens: the frames past it are not written, and
    // the copies sharing them keep their length.
    sample.length_words = static_cast<uint16_t>(sample.length_words - words);
    note_loss(plan.losses, LossKind::samples_shortened, -1, -1, -1, slot);
}

}  // namespace

void fit_sample_memory(ModPlan& plan, const ModuleModel& model, uint64_t bytes)
{
    plan.losses.sample_memory = bytes;
    uint64_t total = sample_bytes(plan);
    std::vector<SlotUse> use;
    // First the steps that keep every note and at least a little of every
    // sample; then any that saves bytes.
    for (const bool strict : {true, false}) {
        while (total > bytes) {
            if (use.empty())
                use = slot_use(plan);
            Step best;
            for (unsigned s = 0; s < mod::sample_slots; ++s) {
                const ModSample& sample = plan.samples[s];
                const std::vector<uint8_t>* frames = planned_frames(model, sample);
                if (sample.length_words == 0 || frames == nullptr)
                    continue;
                for (const Step& step : {halving(sample, frames->data(), static_cast<int>(s), use[s], strict),
                                         cutting(sample, frames->data(), static_cast<int>(s), use[s], total - bytes, strict)})
                    if (step.cost < best.cost)
                        best = step;
            }
            if (best.slot < 0)
                break;
            if (best.halve) {
                halve_sample(plan, model, best.slot);
                use.clear();  // its notes moved
            } else {
                cut_sample(plan, best.slot, best.cut_words);
            }
            total = sample_bytes(plan);
        }
    }
    plan.losses.sample_bytes = total;
}

}  // namespace amiga
