// CPLD acquisition control: pins, register map and the capture cycle.
//
// Registers: 0-2 decimation, 3/4 trigger bytes H/L, 5-7 points after the
// trigger, 8 configuration, 9 keys, 11/12 front-end lines, 13 capture
// control, 15 read at the start of a sample read-out.
#pragma once
#include <cstdint>

#include "EPM570_Registers.h"

extern uint32_t preTrigger_time;  // microseconds between start and arm
extern uint8_t ConditionState_Sync_Var;
extern uint8_t DifferentState_Sync_Var;
extern FunctionalState DifferentState_Sync_Rise;
extern FunctionalState DifferentState_Sync_Fall;

void EPM570_Signals_Init(void);
ErrorStatus EPM570_Registers_Init(void);
void Set_Decimation(uint32_t value);
uint32_t Get_Decimation(void);
void Set_numPoints(uint32_t NumPoints);
uint32_t Get_numPoints(void);
// 2: the capture completed; 0: a key press or the host ended the wait, or
// done_poll_limit ran out.
uint8_t Write_SRAM(void);
// Polls of DONE after which Write_SRAM gives up as if its wait had been
// ended; 0 waits without a bound (every capture but the power-up self-test's).
extern uint32_t done_poll_limit;
// The next capture of the running scope, started as soon as the last one is
// read out, so that the CPLD fills its memory while the traces are drawn.
// `wrSRAM` stays 2 meanwhile: keys and host frames see what they saw before,
// and whatever may change the acquisition (a key handler, a host frame)
// cancels the capture first, so that no picture shows a capture taken with
// the settings of before. A short capture (the fast time bases) only turns
// its front end on then and starts once it has settled, after the first
// trace is drawn: its settling wait is hidden too. Take_Capture awaits it, or
// takes a whole capture when none was started; Write_SRAM always takes a
// whole one. Only the main loop's own processing of the channels starts one
// (Allow_Capture_Ahead around it): the zero correction processes them too,
// between changes of the zero.
void Allow_Capture_Ahead(FunctionalState NewState);
void Start_Capture_Ahead(void);
// Starts a capture whose front end was left settling, once it has settled.
void Continue_Capture_Ahead(void);
void Cancel_Capture_Ahead(void);
uint8_t Take_Capture(void);
// The front end on for the next capture, which Take_Capture or
// Start_Capture_Ahead starts once it has settled; Cancel_Capture_Ahead, or
// the end of the main loop's processing, switches it off. PC mode keeps it
// on between data requests, so that a request is not kept waiting 1 ms.
void Warm_Front_End(void);
void SRAM_Read_State(FunctionalState NewState);
void Read_SRAM(void);
void Set_Trigger(void);
void EPM570_Sync(uint8_t ON_OFF);
void Set_Input(uint8_t Channel, uint8_t INDX);
void EPM570_ChangeBackLight(uint8_t bckLight_Val);
uint8_t EPM570_Read_Keys(void);
