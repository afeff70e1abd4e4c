// Preferences record in the EEPROM.
#pragma once

// Quick-menu actions "Save All" and "Erase EE": OK only.
void Save_pref(void);
void Perform_Erase_EEPROM(void);
