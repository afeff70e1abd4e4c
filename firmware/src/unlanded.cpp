// Empty stand-ins for functions whose modules have not landed yet, so the
// image links. Whoever lands the real function deletes its line here.
#include "Measurments.h"
#include "User_Interface.h"

void IndicateTrigTimeout(FlagStatus) {}   // User_Interface
