// One CF's channel with the hair cell's constants given: what innerHairCellChannel runs
// with the calibrated constants, open to tests and calibration studies.
#pragma once

#include <span>

#include "periphery/front_end.h"
#include "periphery/hair_cell.h"

namespace quorvex::periphery {

// The checked cf (80 Hz to 40 kHz, and at most 0.4 of the model's rate); otherwise
// HostError quorvex:cf:outOfRange.
void checkChannelCf(double cf, double samplePeriod);

void hairCellChannel(const PreparedSound& prepared, double cf, const HairCellConstants& constants,
                     std::span<double> out);

// The cochlear filter's own output at cf, pascals at CF before the hair cell (the
// nonlinear one's after its delay), out.size() == prepared.stapes.size(): what the
// filter's characterisation measures.
void cochlearFilterOutput(const PreparedSound& prepared, double cf, std::span<double> out);

}  // namespace quorvex::periphery
