// libFuzzer target, the fast one: the host link's frame receiver (the USART1
// receive interrupt) and its command decoder alone, with no board boot per
// input. The serial port is a register-level stand-in for USART1 that always
// has room to send and holds one received byte; the rest of the firmware the
// decoder reaches is replaced by the checks below (host_frames_rest.cpp).
// Crashes and overflows (AddressSanitizer) end the run, and so does
//   - a reply that is not a whole frame with a good CRC (its own CRC, from the
//     protocol's definition), or one with a code the protocol does not have;
//   - a setting applied out of its range, or applied while it was refused.
//
//   - a PC session (mode request to exit request) that does not give the
//     settings back as they were before it.
//
// Input: byte 0 chooses the state (bit 0 PC mode, bit 1 a decimation above 0,
// bit 2 in PC mode a data request waiting for its trigger, bit 3 frames built
// here, bit 4 the next byte sets the screen a session starts from (see
// rest::set_screen), bit 5 an interrupt with no byte waiting before each byte);
// with bit 3 the rest is a list of (command, N, N data bytes) whose frames get
// their start byte and CRC added, otherwise the rest is the raw serial stream.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Host.h"
#include "hw/host_frames.h"
#include "hw/stm32f103_map.h"
#include "host_frames_rest.h"
#include "link_frame.h"
#include "main.h"
#include "platform_backend/reg.h"
#include "stm32f10x_it.h"

namespace {

constexpr uint32_t kUsartSr = hw::USART1_BASE + hw::usart::SR;
constexpr uint32_t kUsartDr = hw::USART1_BASE + hw::usart::DR;
constexpr uint32_t kRxne = USART_SR_RXNE, kTc = USART_SR_TC, kTxe = USART_SR_TXE;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "host frames: %s\n", what);
  std::abort();
}

// Everything but USART1 reads back what was last written; that is all the
// decoder's own code asks of them.
class FramesPort : public platform::host::BusPort {
 public:
  uint32_t read(uint32_t address, unsigned) override {
    if (address == kUsartSr) return kTxe | kTc | (has_rx ? kRxne : 0);
    if (address == kUsartDr) {
      has_rx = false;
      return rx;
    }
    return memory(address);
  }
  void write(uint32_t address, uint32_t value, unsigned) override {
    if (address == kUsartDr)
      tx.push_back(static_cast<uint8_t>(value));
    else if (address != kUsartSr)
      memory(address) = value;
  }
  void set_primask(bool masked) override { primask_ = masked; }
  bool primask() const override { return primask_; }
  void idle() override {}

  uint8_t rx = 0;
  bool has_rx = false;
  std::vector<uint8_t> tx;

 private:
  uint32_t& memory(uint32_t address) {
    // The peripheral space and the system control space, by word.
    const uint32_t word = address >= hw::kScsBase
                              ? kPeriphWords + (address - hw::kScsBase) / 4
                              : (address - hw::kPeriphBase) / 4;
    if (word >= words_.size()) fail("register outside the map");
    return words_[word];
  }
  static constexpr uint32_t kPeriphWords = hw::kPeriphSize / 4;
  std::vector<uint32_t> words_ = std::vector<uint32_t>(kPeriphWords + hw::kScsSize / 4, 0);
  bool primask_ = true;
};

FramesPort g_port;

uint8_t crc8(const uint8_t* p, size_t n) { return link_ref_crc(p, n); }

// The replies sent since `from`: whole frames, good CRCs, known codes; and
// none refused after `applied` settings were applied for it.
void check_replies(size_t from, unsigned applied) {
  const std::vector<uint8_t>& t = g_port.tx;
  size_t at = from;
  while (at < t.size()) {
    if (t[at] != HOST_START_BYTE) fail("a reply that does not start with 0x5B");
    if (at + 3 > t.size()) fail("a reply cut off in its header");
    const uint8_t code = t[at + 1], n = t[at + 2];
    const size_t end = at + 3 + n + 1;
    if (end > t.size()) fail("a reply cut off");
    if (crc8(&t[at], end - at) != 0) fail("a reply with a bad CRC");
    const bool error = code == hw::host::kErrorReply && n == 1 &&
                       t[at + 3] >= hw::host::kCrcFailed && t[at + 3] <= hw::host::kBusy;
    bool echo = false;
    using namespace hw::host;
    for (const uint8_t c :
         {kCoupling, kSync, kTriggerMode, kVdiv, kTimeBase, kDataRequest, kStop, kHostMode})
      echo = echo || code == static_cast<uint8_t>(c + kReplyOffset);
    if (!error && !echo) fail("a reply with a code the protocol does not have");
    if (error && t[at + 3] == hw::host::kRefused && applied != 0)
      fail("a refused command applied a setting");
    at = end;
  }
}

// The data frame: 0x70, N 4, the request's four bytes, its samples, the CRC.
void check_data_frame(size_t from) {
  const std::vector<uint8_t>& t = g_port.tx;
  if (t.size() < from + 8 || t[from] != HOST_START_BYTE || t[from + 1] != hw::host::kDataFrame ||
      t[from + 2] != hw::host::kDataFrameLength)
    fail("a data frame with a bad header");
  const uint32_t size =
      ((uint32_t{t[from + 3]} << 16) | (uint32_t{t[from + 4]} << 8) | t[from + 5]) >>
      hw::host::kSizeShift;
  if (t.size() != from + 7 + size + 1) fail("a data frame of the wrong length");
  if (crc8(&t[from], t.size() - from) != 0) fail("a data frame with a bad CRC");
}

// The receiver as the protocol describes it: bytes outside a frame are
// dropped until 0x5B, and a frame ends N + 3 bytes after it.
struct Framing {
  bool inside = false;
  size_t got = 0, needed = 0;
  // True when `byte` ends a frame.
  bool take(uint8_t byte) {
    if (!inside) {
      inside = byte == HOST_START_BYTE;
      got = 0;
      needed = 3;
      return false;
    }
    if (++got == 2) needed = size_t{byte} + 3;
    if (got < needed) return false;
    inside = false;
    return true;
  }
  size_t left() const { return inside ? needed - got : 0; }
};
Framing g_framing;

// An interrupt with nothing received (a transmit flag, a line error's
// leftover): the receiver must leave its frame as it was.
void spurious() {
  const size_t from = g_port.tx.size();
  const FunctionalState handed = SendHostData;
  g_port.has_rx = false;
  USART1_IRQHandler();
  if (g_port.tx.size() != from || SendHostData != handed)
    fail("an interrupt without a received byte moved the receiver");
}

void receive(uint8_t byte) {
  g_port.rx = byte;
  g_port.has_rx = true;
  const size_t from = g_port.tx.size();
  // Completed inside the interrupt: stop or busy while a capture waits.
  const bool answered_at_once = HostMode == ENABLE && Busy == TRUE && wrSRAM == 1;
  // A frame the main loop has not taken yet hides the next one's hand-over.
  const bool waiting = SendHostData == ENABLE;
  rest::take_applied();
  USART1_IRQHandler();
  check_replies(from, rest::take_applied());
  const bool ended = g_framing.take(byte);
  const bool handed = SendHostData == ENABLE || (answered_at_once && g_port.tx.size() > from);
  if (!waiting && ended != handed)
    fail(ended ? "a whole frame the receiver did not hand on" : "a frame handed on too early");
}

// The main loop's share: the frame the receiver completed, then a data
// request whose capture is done. Long read-outs are the capture's business,
// not the decoder's, and would cost this target its speed: only requests of
// up to kLongestReadOut samples are sent.
constexpr uint32_t kLongestReadOut = 256;

void serve() {
  if (SendHostData == ENABLE) {
    const size_t from = g_port.tx.size();
    rest::take_applied();
    Recive_Host_Data();
    check_replies(from, rest::take_applied());
  }
  if (HostMode == ENABLE && Host_DataRequest == TRUE) {
    if (Host_DataRequestSize <= kLongestReadOut) {
      const size_t from = g_port.tx.size();
      Transmit_DataBuf_To_Host();
      check_data_frame(from);
    }
    Host_DataRequest = FALSE;
    Busy = FALSE;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool attached = false;
  if (!attached) {
    platform::host::attach(&g_port);
    attached = true;
  }
  if (size == 0) return 0;
  rest::reset((data[0] & 1) != 0, (data[0] & 2) != 0);
  size_t first = 1;
  if (data[0] & 0x10) {
    if (size < 2) return 0;
    rest::set_screen(data[1]);
    first = 2;
  }
  const bool spurious_too = (data[0] & 0x20) != 0;
  if ((data[0] & 4) && HostMode == ENABLE) {
    // As if a data request of 100 samples were waiting for its trigger.
    Busy = TRUE;
    Host_DataRequest = TRUE;
    wrSRAM = 1;
  }
  g_port.tx.clear();

  // Kept between inputs: no allocation per input.
  static std::vector<uint8_t> stream;
  stream.clear();
  if (data[0] & 8) {
    for (size_t at = first; at + 1 < size;) {
      const uint8_t n = data[at + 1];
      const size_t avail = std::min<size_t>(n, size - at - 2);
      const size_t start = stream.size();
      stream.insert(stream.end(), {HOST_START_BYTE, data[at], n});
      stream.insert(stream.end(), data + at + 2, data + at + 2 + avail);
      stream.resize(start + 3 + n, 0);
      stream.push_back(crc8(&stream[start], 3 + n));
      at += 2 + avail;
    }
  } else {
    stream.assign(data + first, data + size);
  }
  // The settings when a session began in this input, to hold its end to.
  bool in_session = false;
  rest::Settings before{};
  for (const uint8_t b : stream) {
    const bool was_pc = HostMode == ENABLE;
    const rest::Settings now = rest::settings();
    if (spurious_too) spurious();
    receive(b);
    if (wrSRAM != 1) serve();  // the main loop is away only while a capture waits
    if (!was_pc && HostMode == ENABLE) {
      in_session = true;
      before = now;
    } else if (was_pc && HostMode != ENABLE) {
      if (in_session && !(rest::settings() == before))
        fail("leaving PC mode did not give back the settings of before the session");
      in_session = false;
    }
  }
  wrSRAM = 0;
  const bool was_pc = HostMode == ENABLE;
  serve();
  if (was_pc && HostMode != ENABLE && in_session && !(rest::settings() == before))
    fail("leaving PC mode did not give back the settings of before the session");
  // Ends a frame the input left open, so the next input starts outside one.
  for (size_t n = g_framing.left(); n > 0; --n) receive(0);
  SendHostData = DISABLE;
  rest::check_settings();
  return 0;
}
