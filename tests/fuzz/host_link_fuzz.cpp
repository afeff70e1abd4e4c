// libFuzzer target: random bytes through the USART1 receiver at the line
// rate, the receive interrupt and the host dispatcher with its main-loop pass,
// on the virtual board. Any crash, overflow (AddressSanitizer), hang
// (-timeout) or board complaint ends the run.
//
// Input: byte 0 chooses the state (bit 0 PC mode, bit 1 a decimation above
// 0, bits 2-3 the drawing mode); the rest is the serial stream.
#include <cstdio>
#include <cstdlib>

#include "EPM570.h"
#include "Host.h"
#include "Processing_and_output.h"
#include "host_glue.h"
#include "init.h"
#include "main.h"
#include "board/scope_board.h"

namespace {

board::ScopeBoard* g_board = nullptr;

void set_up() {
  g_board = new board::ScopeBoard;
  g_board->set_complaint_handler([](const std::string& msg) {
    std::fprintf(stderr, "board complaint: %s\n", msg.c_str());
    std::abort();
  });
  g_board->set_end_handler([](int status, const std::string& reason) {
    std::fprintf(stderr, "run ended (%d): %s\n", status, reason.c_str());
    std::abort();
  });
  glue::attach(*g_board);
  // A user turning the scope on: the power key held for 300 ms.
  g_board->power().set_key(true);
  g_board->clock().schedule_in(board::ms(300), [] { g_board->power().set_key(false); });
  // The start-up as main runs it: peripherals, self-test, preferences, main screen.
  __disable_irq();
  SystemInit();
  Global_Init();
  Switch_To_AutoMode();
  __enable_irq();
  g_board->front_a().set_signal(board::Wave::Sine, 40e3, 4.0, 0);
  g_board->front_b().set_signal(board::Wave::Square, 10e3, 2.0, 0.3);
}

void serve_pending() {
  if (HostMode == ENABLE)
    main_loop_pass();
  else if (SendHostData == ENABLE)
    Recive_Host_Data();
  else
    Platform_LoopPass();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_board == nullptr) set_up();
  if (size == 0) return 0;
  board::ScopeBoard& b = *g_board;
  HostMode = (data[0] & 1) ? ENABLE : DISABLE;
  pnt_gOSC_MODE->oscSweep = (data[0] & 2) ? 3 : 0;
  Set_Decimation(pnt_gOSC_MODE->oscSweep);
  InterpolationMODE = static_cast<uint8_t>((data[0] >> 2) % 3);
  Busy = FALSE;
  Host_DataRequest = FALSE;
  // A capture whose trigger never comes gives up instead of waiting for a stop.
  done_poll_limit = 20000;
  SendHostData = DISABLE;

  b.usart1().receive_from_host({data + 1, size - 1});
  while (b.usart1().host_bytes_pending() > 0 || SendHostData == ENABLE) serve_pending();
  serve_pending();
  // Ends a frame the input left open (at most 257 bytes more), so the next
  // input starts outside a frame.
  for (int i = 0; i < 260; ++i) {
    b.usart1().receive_byte_now(0);
    Platform_LoopPass();
    SendHostData = DISABLE;
  }
  b.clock().advance(board::us(50));
  b.usart1().take_transmitted();
  return 0;
}
