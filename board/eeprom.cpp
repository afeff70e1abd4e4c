/*
 * Models the EEPROM as a state machine driven by bus callbacks: address() picks the direction,
 * write() collects two address bytes and then data in page_, and read() serves bytes straight from
 * mem_. stop() moves page_ to cycle_ and schedules the event that copies it into mem_. A nonzero
 * cycle_event_ marks that cycle as running, and address() refuses the chip until it is zero again.
 */
#include "board/eeprom.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "board/output_file.h"

namespace board {

Eeprom::Eeprom(Board& b) : board_(b) { mem_.fill(0xFF); }

Eeprom::~Eeprom() {
  // The scheduled callback captures this, so it must not outlive the object.
  if (cycle_event_ != 0) board_.clock().cancel(cycle_event_);
}

void Eeprom::set_present(bool present) {
  present_ = present;
  // Drops the transfer in progress, but a write cycle already scheduled still finishes.
  if (!present) {
    state_ = State::Idle;
    page_.clear();
  }
}

void Eeprom::power_lost() {
  page_.clear();
  state_ = State::Idle;
  if (cycle_event_ == 0) return;
  board_.clock().cancel(cycle_event_);
  cycle_event_ = 0;
  for (const auto& [addr, value] : cycle_) {
    board_.trace().line("eeprom", "lost 0x%04x", addr);
    mem_[addr] = 0xFF;
  }
  cycle_.clear();
}

void Eeprom::start() {
  page_.clear();  // a repeated START instead of STOP: no write
  state_ = State::Idle;
}

void Eeprom::stop() {
  if (state_ == State::Data && !page_.empty() && present_) {
    for (const auto& [addr, value] : page_)
      board_.trace().line("eeprom", "W 0x%04x 0x%02x", addr, value);
    // cycle_ is free here: Data is reached only through address(), which refuses while a cycle
    // runs.
    cycle_ = std::move(page_);
    page_.clear();
    cycle_event_ = board_.clock().schedule_in(kWriteCycle, [this] {
      cycle_event_ = 0;
      for (const auto& [addr, value] : cycle_) mem_[addr] = value;
      cycle_.clear();
    });
  }
  state_ = State::Idle;
}

bool Eeprom::address(uint8_t byte) {
  state_ = State::Idle;
  // The low bit is the direction, so 0xA0 selects a write and 0xA1 a read.
  if (!present_ || (byte >> 1) != kAddress || cycle_event_ != 0) return false;
  state_ = (byte & 1u) ? State::Transmit : State::AddrHigh;
  return true;
}

bool Eeprom::write(uint8_t byte) {
  if (!present_) return false;
  switch (state_) {
    case State::AddrHigh:
      addr_high_ = byte;
      state_ = State::AddrLow;
      return true;
    case State::AddrLow:
      pointer_ = static_cast<uint16_t>(((addr_high_ << 8) | byte) & (kSize - 1));
      page_.clear();
      state_ = State::Data;
      return true;
    case State::Data: {
      bool replaced = false;
      // An address loaded twice keeps one entry with the newer byte, so page_ holds at most
      // kPageSize entries.
      for (auto& entry : page_)
        if (entry.first == pointer_) {
          entry.second = byte;
          replaced = true;
        }
      if (!replaced) page_.emplace_back(pointer_, byte);
      // Only the low five bits advance: after 0x003F comes 0x0020, not 0x0040.
      const uint16_t page_base = pointer_ & ~(kPageSize - 1);
      pointer_ = static_cast<uint16_t>(page_base | ((pointer_ + 1) & (kPageSize - 1)));
      return true;
    }
    default:
      return false;
  }
}

uint8_t Eeprom::read() {
  if (!present_ || state_ != State::Transmit) return 0xFF;
  const uint8_t v = mem_[pointer_];
  board_.trace().line("eeprom", "R 0x%04x 0x%02x", pointer_, v);
  pointer_ = static_cast<uint16_t>((pointer_ + 1) & (kSize - 1));
  return v;
}

void Eeprom::master_ack(bool ack) {
  // Later reads return 0xFF until the chip is addressed again.
  if (state_ == State::Transmit && !ack) state_ = State::WaitStop;
}

std::string Eeprom::open_image(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    // Only a missing file is created; one that exists but cannot be opened is reported and left
    // alone.
    if (errno != ENOENT) return "cannot open EEPROM image " + path + ": " + std::strerror(errno);
    std::array<uint8_t, kSize> blank;
    blank.fill(0xFF);
    std::string err = write_file(path, blank);
    if (!err.empty()) return err;
    mem_ = blank;
    path_ = path;
    return {};
  }
  std::array<uint8_t, kSize> data;
  const size_t n = std::fread(data.data(), 1, kSize, f);
  // One byte past kSize tells an oversized file from an exact one. mem_ and path_ are assigned
  // after all checks, so a rejected image leaves both as they were.
  const bool longer = std::fgetc(f) != EOF;
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) return "cannot read EEPROM image " + path;
  if (n != kSize || longer)
    return "EEPROM image " + path + " is not " + std::to_string(kSize) +
           " bytes long (a 24C32 holds " + std::to_string(kSize) + ")";
  mem_ = data;
  path_ = path;
  return {};
}

std::string Eeprom::write_file(const std::string& path, const std::array<uint8_t, kSize>& data) {
  const std::string e = replace_file(
      path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  return e.empty() ? e : "EEPROM image: " + e;
}

std::string Eeprom::save_image() const {
  if (path_.empty()) return "no EEPROM image was opened";
  return write_file(path_, mem_);
}

}  // namespace board
