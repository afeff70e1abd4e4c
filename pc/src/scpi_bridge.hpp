// The instrument's way to the scope: the program's own link, settings
// commands (which keep the state file) and acquisition.
#pragma once

#include <chrono>

#include "scope_link.hpp"
#include "scpi_instrument.hpp"
#include "session.hpp"

namespace zelvik3::pc {

class LinkScope : public ScpiScope {
 public:
  LinkScope(const Session& s, ScopeLink& link, std::chrono::milliseconds capture_timeout)
      : s_(s), link_(link), capture_timeout_(capture_timeout) {}
  void vdiv(std::optional<int> a, std::optional<int> b) override;
  void time_base(int row) override;
  void coupling(std::uint8_t a, std::uint8_t b) override;
  void sync(std::uint8_t source) override;
  void trigger_mode(std::uint8_t mode) override;
  void stop() override;
  Acquisition acquire(const std::vector<int>& channels, std::uint32_t samples,
                      const std::optional<int> (&vdiv)[2], int time_base) override;

 private:
  const Session& s_;
  ScopeLink& link_;
  std::chrono::milliseconds capture_timeout_;
};

}  // namespace zelvik3::pc
