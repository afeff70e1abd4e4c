/*
 * Keeps one Port as the host platform's way to the board: attach replaces it, detach removes it,
 * and the board is only borrowed, so it must outlive the Port.
 */
#include "host_glue.h"

#include "platform_backend/reg.h"

using Handler = void (*)(void);
extern "C" Handler const zelvik3_host_vectors[];

namespace glue {

namespace {
class Port final : public platform::host::BusPort {
 public:
  explicit Port(board::Board& b) : b_(b) {}
  uint32_t read(uint32_t address, unsigned size) override { return b_.read(address, size); }
  void write(uint32_t address, uint32_t value, unsigned size) override { b_.write(address, value, size); }
  void set_primask(bool masked) override { b_.set_primask(masked); }
  bool primask() const override { return b_.primask(); }
  void idle() override { b_.idle(); }
  void work(uint32_t cpu_cycles) override { b_.work(cpu_cycles); }

 private:
  board::Board& b_;
};

Port* g_port = nullptr;
}  // namespace

void attach(board::Board& b) {
  delete g_port;
  g_port = new Port(b);
  platform::host::attach(g_port);
  // The board's irq number is used directly as the index, so its numbering must match the table's
  // order.
  b.set_irq_handler([](int irq) { zelvik3_host_vectors[irq](); });
}

void detach() {
  // The platform drops its pointer before the Port behind it is deleted.
  platform::host::attach(nullptr);
  delete g_port;
  g_port = nullptr;
}

}  // namespace glue
