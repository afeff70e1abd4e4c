/*
 * Sets a channel's input range through its relay pin and three select bits in a CPLD register, and
 * switches the two channels' amplifier lines. One table row per range holds the code, gain and
 * label together.
 */
#include "Analog.h"

#include "EPM570_Registers.h"
#include "main.h"

namespace cpld = hw::cpld;

// Gain times volts per division is 0.1 V in every row, as in 0.05 x 2.0 V.
const DIV_INFO Div_Coeff_massive[12] = {
    {10.0f, 0x03, "10mV/Div"}, {5.0f, 0x00, "20mV/Div"},   {2.0f, 0x02, "50mV/Div"},
    {1.0f, 0x01, "0.1 V/Div"}, {0.5f, 0x06, "0.2 V/Div"},  {0.2f, 0x04, "0.5 V/Div"},
    {0.1f, 0x83, "1.0 V/Div"}, {0.05f, 0x80, "2.0 V/Div"}, {0.02f, 0x82, "5.0 V/Div"},
    {0.01f, 0x81, "10 V/Div"}, {0.005f, 0x86, "20 V/Div"}, {0.002f, 0x84, "50 V/Div"},
};

namespace {
constexpr uint32_t kRelayA = GPIO_Pin_10, kRelayB = GPIO_Pin_11;  // GPIOC
constexpr uint32_t kAmpA = GPIO_Pin_11;                           // GPIOA
constexpr uint32_t kAmpB = GPIO_Pin_0;                            // GPIOB
}  // namespace

// divider_index must be 0 to 11; the returned label lies in the const table, so callers must not
// write to it.
char* Change_AnalogDivider(uint8_t channel, uint8_t divider_index) {
  if (channel > 1) return nullptr;
  const DIV_INFO& row = Div_Coeff_massive[divider_index];
  const uint8_t register_code = row.CODE_74HC4051 & 0x07u;
  const bool relay_state = (row.CODE_74HC4051 & 0x80u) != 0;
  const uint32_t relay = channel == 0 ? kRelayA : kRelayB;
  // BSRR's upper half clears pins: code 0x83 (1.0 V/Div) drives the relay pin low and leaves
  // select value 3.
  GPIOC->BSRR = relay_state ? relay << 16 : relay;
  // Clear the channel's select bits first; the second write reads the shadow
  // the first one left.
  if (channel == 0) {
    EPM570_Write_Register(cpld::kExtPin1, EPM570_extPin_1_DATA & ~cpld::kExt1SelectA);
    EPM570_Write_Register(cpld::kExtPin1, EPM570_extPin_1_DATA | register_code);
  } else {
    EPM570_Write_Register(cpld::kExtPin1, EPM570_extPin_1_DATA & ~cpld::kExt1SelectB);
    EPM570_Write_Register(
        cpld::kExtPin1,
        EPM570_extPin_1_DATA | static_cast<uint8_t>(register_code << cpld::kExt1SelectBShift));
  }
  return const_cast<char*>(row.V_DIV_Text);
}

float Get_AnalogDivider_Gain_Coeff(uint8_t divider_index) {
  return Div_Coeff_massive[divider_index].Gain_Coeff;
}

// The line of a channel that is off stays low from the last switch-off.
void Control_AD8129(uint8_t new_STATE) {
  // Off ignores EN, so a channel disabled while its line was high still goes low.
  if (new_STATE == 0) {
    GPIOA->BSRR = kAmpA << 16;
    GPIOB->BSRR = kAmpB << 16;
    return;
  }
  if (gChannel_A.EN == 1) GPIOA->BSRR = kAmpA;
  if (gChannel_B.EN == 1) GPIOB->BSRR = kAmpB;
}
