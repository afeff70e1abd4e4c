// Empty stand-ins for functions whose modules have not landed yet, so the
// image links. Whoever lands the real function deletes its line here.
#include "Measurments.h"
#include "Settings.h"
#include "User_Interface.h"
#include "Host.h"
#include "stm32f10x_it.h"
#include "init.h"
#include "Processing_and_output.h"

uint8_t WindowPosition = 1;                                 // Processing_and_output
