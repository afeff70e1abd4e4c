#include "host_glue.h"

#include "Processing_and_output.h"
#include "platform_backend/reg.h"

using Handler = void (*)(void);
extern "C" Handler const zelvik3_host_vectors[];

// Bounds of the firmware's globals (firmware_state.ld); weak, so a link
// without that script still links and simply has nothing to reset.
extern "C" {
extern unsigned char __zelvik3_fw_data_start[] __attribute__((weak));
extern unsigned char __zelvik3_fw_data_end[] __attribute__((weak));
extern unsigned char __zelvik3_fw_bss_start[] __attribute__((weak));
extern unsigned char __zelvik3_fw_bss_end[] __attribute__((weak));
}

namespace glue {

namespace {
class Port final : public platform::host::BusPort {
 public:
  explicit Port(board::Board& b) : b_(b) {}
  uint32_t read(uint32_t address, unsigned size) override { return b_.read(address, size); }
  void write(uint32_t address, uint32_t value, unsigned size) override {
    b_.write(address, value, size);
  }
  void set_primask(bool masked) override { b_.set_primask(masked); }
  bool primask() const override { return b_.primask(); }
  void set_basepri(uint8_t priority) override { b_.set_basepri(priority); }
  uint8_t basepri() const override { return b_.basepri(); }
  void idle() override { b_.idle(); }
  void spin(uint64_t cycles) override { b_.spin(cycles); }

 private:
  board::Board& b_;
};

Port* g_port = nullptr;

// Byte by byte and uninstrumented: under AddressSanitizer the globals carry
// poisoned red zones between them, which belong to the image all the same.
[[gnu::no_sanitize_address]] void copy_bytes(volatile unsigned char* to,
                                             const volatile unsigned char* from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

[[gnu::no_sanitize_address]] void zero_bytes(volatile unsigned char* to, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = 0;
}

size_t data_size() {
  return __zelvik3_fw_data_start
             ? static_cast<size_t>(__zelvik3_fw_data_end - __zelvik3_fw_data_start)
             : 0;
}

// The initialised globals as the program loaded them, before any firmware
// code ran (the firmware's one constructor writes only zero-initialised ones).
unsigned char* power_on_image() {
  static unsigned char* image = [] {
    auto* copy = new unsigned char[data_size() + 1];
    copy_bytes(copy, __zelvik3_fw_data_start, data_size());
    return copy;
  }();
  return image;
}

[[gnu::constructor]] void take_power_on_image() { power_on_image(); }
}  // namespace

void reset_firmware_state() {
  copy_bytes(__zelvik3_fw_data_start, power_on_image(), data_size());
  if (__zelvik3_fw_bss_start)
    zero_bytes(__zelvik3_fw_bss_start,
               static_cast<size_t>(__zelvik3_fw_bss_end - __zelvik3_fw_bss_start));
  // The firmware's one constructor: the channel records' non-zero fields.
  Reset_Channel_Records();
}

void attach(board::Board& b) {
  delete g_port;
  g_port = new Port(b);
  platform::host::attach(g_port);
  b.set_irq_handler([](int irq) { zelvik3_host_vectors[irq](); });
}

void detach() {
  platform::host::attach(nullptr);
  delete g_port;
  g_port = nullptr;
}

}  // namespace glue
