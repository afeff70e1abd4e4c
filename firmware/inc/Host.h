// The link to the PC program: the frame receiver, the commands, the replies,
// the data frame and the switches between stand-alone and PC mode.
// HostMode, SendHostData, Host_DataRequest and Busy live in main.h.
//
// Settled here, beyond the frame format:
// - the guard bytes of the mode-switch frames are 0x5A 0xA5 (hw::host);
// - an accepted command's echo never exceeds OUT_HostData: a frame with more
//   data bytes than it holds is refused (error 2), as is one with fewer data
//   bytes than its command reads;
// - a data request is counted in 32 bits and refused when the sample memory
//   cannot hold it: 262144 entries, two per sample when the read-out passes
//   over the second pair of each point;
// - a frame that completes while a data request waits for its trigger is
//   dispatched by the receiver itself, so that stop can end the wait and any
//   other command is told busy.
#pragma once
#include <cstdint>

#include "hw/host_frames.h"
#include "platform/periph.h"

constexpr uint8_t HOST_START_BYTE = hw::host::kStart;
constexpr uint32_t HOST_SAMPLE_MEMORY = 262144;  // entries of the CPLD's sample memory

extern uint8_t IN_HostData[300];
extern volatile uint16_t HostRx_NumBytes;
extern ErrorStatus HostDataCorrect;
extern uint32_t Host_DataRequestSize;
extern uint8_t BuffDataLen[4];
extern uint8_t OUT_HostData[30];
extern uint8_t ErrorCode;
extern const uint8_t HostModeRequest[4];
extern const uint8_t ExitHostModeRequest[4];

void Recive_Host_Data(void);
// The receiver's own dispatch while a data request waits for its trigger:
// stop ends the wait, anything else hears busy. It neither draws nor leaves
// PC mode, so it is safe inside the interrupt.
void Recive_Host_Data_While_Busy(void);
void Decoding_Command(void);
void Transmit_To_Host(uint8_t* pData, uint8_t DataLen);
void Transmit_DataBuf_To_Host(void);
void Switch_To_HostMode(void);
// The PC-mode screen, from a blank one, and whether it is the one up (until
// the way back to the main screen starts).
void Draw_PC_Mode_Screen(void);
bool PC_Mode_Screen_Up(void);
// Stand-alone mode: the peripheral self-test, the preferences load and the
// main screen. Also the start-up sequence after the peripheral set-up.
void Switch_To_AutoMode(void);
uint8_t CRC8(uint8_t Byte, uint8_t crc);
uint8_t CRC8_Buff(uint8_t startCRC, uint8_t* pBuff, uint16_t NumBytes);
