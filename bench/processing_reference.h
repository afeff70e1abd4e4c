// The per-call trace drawing the benchmark compares the firmware's against.
#pragma once

namespace reference {

void InterpolationNONE();
void InterpolationLINEAR();
void MIN_MAX_MODEfunc();

}  // namespace reference
