// Automatic measurements: the two measurement sets between the measurement
// cursors, averaged over 100 captures.
#pragma once

// The set the measurement menu chose; called by the channel processing for
// the channel pINFO points to while the measurement panel is open.
extern void (*MeasurmentsFunc)(void);
