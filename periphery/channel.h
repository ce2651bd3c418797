// One CF's channel with the hair cell's constants given: what innerHairCellChannel runs
// with the calibrated constants, open to tests and calibration studies.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "periphery/front_end.h"
#include "periphery/hair_cell.h"

namespace quorvex::periphery {

// The checked cf (80 Hz to 40 kHz, and at most 0.4 of the model's rate); otherwise
// HostError quorvex:cf:outOfRange.
void checkChannelCf(double cf, double samplePeriod);

// What a CF's channel takes of a sound's preparation: the ear it is heard by.
struct ChannelEar {
    double samplePeriod = 1e-5;
    Species species = Species::cat;
    Cochlea cochlea = Cochlea::nonlinear;
    HearingLoss hearingLoss;
};
ChannelEar earOf(const PreparedSound& prepared);
ChannelEar earOf(const SoundPlan& plan);

void hairCellChannel(const PreparedSound& prepared, double cf, const HairCellConstants& constants,
                     std::span<double> out);

// The constants innerHairCellChannel takes for the prepared sound's cochlea.
const HairCellConstants& hairCellConstantsOf(const PreparedSound& prepared);
const HairCellConstants& hairCellConstantsOf(Cochlea cochlea);

// One CF's channel made block by block: each next(out) writes the following out.size()
// samples of what hairCellChannel writes whole, the same values however the blocks fall
// (every stage is a recurrence over samples, its state carried from block to block).
// What it holds is its filters' state, whatever the sound's length; the prepared sound
// must outlive it. Made for an ear instead, it is given the stapes block by block
// (next(stapes, out): the sound's stapes samples made() .. made() + out.size() - 1, as
// prepareSound holds them), a sound never whole, and makes the same samples; what it
// holds beside its state is then the cochlea's delay of stapes. Throws as hairCellChannel
// does for the CF.
class HairCellStream {
public:
    HairCellStream(const PreparedSound& prepared, double cf, const HairCellConstants& constants);
    HairCellStream(const ChannelEar& ear, double cf, const HairCellConstants& constants);
    HairCellStream(HairCellStream&&) noexcept;
    HairCellStream& operator=(HairCellStream&&) noexcept;
    ~HairCellStream();
    // std::invalid_argument when out reaches past the prepared sound's last sample.
    void next(std::span<double> out);
    // The ear's: the potential of the next stapes.size() samples into out (of that size).
    void next(std::span<const double> stapes, std::span<double> out);
    // Back to the first sample, every filter at rest.
    void restart();
    std::size_t made() const;  // samples made since the start

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The cochlear filter's own output at cf, pascals at CF before the hair cell (the
// nonlinear one's after its delay), out.size() == prepared.stapes.size(): what the
// filter's characterisation measures.
void cochlearFilterOutput(const PreparedSound& prepared, double cf, std::span<double> out);

}  // namespace quorvex::periphery
