// Start-up: microcontroller peripherals and the external devices.
#pragma once

void Global_Init(void);
