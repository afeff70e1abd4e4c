/*
 * Reads an ELF executable into memory as load segments plus a symbol list, then answers lookups by
 * name and by address. load reads the file and hands its bytes to parse, which checks the header,
 * copies the segments and collects the symbols, stopping at the first error. Each table is checked
 * against the file size before it is read, because the Reader's accessors do no checks. The image
 * copies what it keeps, so the file bytes can go afterwards. function_at depends on the sorted
 * index that parse builds last.
 */
#include "elf_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace emu {

namespace {

constexpr uint16_t kExecutable = 2;  // ET_EXEC
constexpr uint16_t kArm = 40;        // EM_ARM
constexpr uint32_t kLoad = 1;        // PT_LOAD
constexpr uint32_t kSymtab = 2;      // SHT_SYMTAB
constexpr uint8_t kFunc = 2;         // STT_FUNC
constexpr uint8_t kObject = 1;       // STT_OBJECT
constexpr uint8_t kNoType = 0;       // STT_NOTYPE

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> f) : f_(f) {}
  // Subtracts instead of adding offset and size, so a huge offset cannot wrap round and pass. u16,
  // u32 and at rely on the caller having asked this first.
  bool has(uint64_t offset, uint64_t size) const {
    return offset <= f_.size() && size <= f_.size() - offset;
  }
  uint16_t u16(uint64_t o) const { return static_cast<uint16_t>(f_[o] | f_[o + 1] << 8); }
  uint32_t u32(uint64_t o) const {
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<uint32_t>(f_[o]) | static_cast<uint32_t>(f_[o + 1]) << 8 |
           static_cast<uint32_t>(f_[o + 2]) << 16 | static_cast<uint32_t>(f_[o + 3]) << 24;
  }
  const uint8_t* at(uint64_t o) const { return f_.data() + o; }

 private:
  std::span<const uint8_t> f_;
};

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

}  // namespace

std::optional<ElfImage> ElfImage::load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  auto image = parse(bytes, error);
  if (!image) error = path + ": " + error;
  return image;
}

std::optional<ElfImage> ElfImage::parse(std::span<const uint8_t> file, std::string& error) {
  const Reader r(file);
  // 52 bytes is the whole ELF32 header, so the fixed offsets read below need no check of their
  // own. The magic is split into two literals because "\x7FE" would take the E as another hex
  // digit.
  if (!r.has(0, 52) || std::memcmp(r.at(0),
                                   "\x7F"
                                   "ELF",
                                   4) != 0) {
    error = "not an ELF file";
    return std::nullopt;
  }
  if (file[4] != 1 || file[5] != 1) {
    error = "not a 32-bit little-endian ELF file";
    return std::nullopt;
  }
  if (r.u16(18) != kArm) {
    error = "not an ARM image (machine " + std::to_string(r.u16(18)) + ")";
    return std::nullopt;
  }
  if (r.u16(16) != kExecutable) {
    error = "not a linked executable (a relocatable object?)";
    return std::nullopt;
  }
  ElfImage img;
  img.entry_ = r.u32(24);

  const uint32_t phoff = r.u32(28), shoff = r.u32(32);
  const uint16_t phentsize = r.u16(42), phnum = r.u16(44), shentsize = r.u16(46), shnum = r.u16(48);
  if (phnum == 0) {
    error = "no program headers";
    return std::nullopt;
  }
  // The loop reads up to byte 20 of an entry but steps by phentsize, so larger entries work too.
  // The product is taken in 64 bits.
  if (phentsize < 32 || !r.has(phoff, static_cast<uint64_t>(phentsize) * phnum)) {
    error = "program headers outside the file";
    return std::nullopt;
  }
  for (unsigned i = 0; i < phnum; ++i) {
    const uint64_t h = phoff + static_cast<uint64_t>(i) * phentsize;
    if (r.u32(h) != kLoad) continue;
    // The word at h + 8, the run address, is passed over: initialised data is stored in flash but
    // runs in RAM.
    const uint32_t offset = r.u32(h + 4), paddr = r.u32(h + 12), filesz = r.u32(h + 16);
    // Only the file bytes reach the chip; the rest of a segment's memory size
    // is zeroed by the start-up code at its run address.
    if (filesz == 0) continue;
    if (!r.has(offset, filesz)) {
      error = "segment at " + hex(paddr) + " runs past the end of the file";
      return std::nullopt;
    }
    // A segment may end exactly at 4 GiB: 0x100 bytes at 0xFFFFFF00 pass, 0x101 do not.
    if (static_cast<uint64_t>(paddr) + filesz > 0x100000000ull) {
      error = "segment at " + hex(paddr) + " runs past the end of the address space";
      return std::nullopt;
    }
    img.segments_.push_back({paddr, std::vector<uint8_t>(r.at(offset), r.at(offset) + filesz)});
  }
  if (img.segments_.empty()) {
    error = "no loadable bytes";
    return std::nullopt;
  }

  // The symbol table is optional (a stripped image still runs).
  if (shoff != 0 && shnum != 0) {
    if (shentsize < 40 || !r.has(shoff, static_cast<uint64_t>(shentsize) * shnum)) {
      error = "section headers outside the file";
      return std::nullopt;
    }
    for (unsigned i = 0; i < shnum; ++i) {
      const uint64_t s = shoff + static_cast<uint64_t>(i) * shentsize;
      if (r.u32(s + 4) != kSymtab) continue;
      const uint32_t off = r.u32(s + 16), size = r.u32(s + 20), link = r.u32(s + 24);
      const uint32_t entsize = r.u32(s + 36);
      // The minimum entry size covers the fields read below and also rules out 0, with which the
      // symbol loop would never advance.
      if (link >= shnum || entsize < 16 || !r.has(off, size)) {
        error = "broken symbol table";
        return std::nullopt;
      }
      const uint64_t str_hdr = shoff + static_cast<uint64_t>(link) * shentsize;
      const uint32_t str_off = r.u32(str_hdr + 16), str_size = r.u32(str_hdr + 20);
      if (!r.has(str_off, str_size)) {
        error = "broken string table";
        return std::nullopt;
      }
      // A partial entry at the end is ignored: 40 bytes of 16-byte entries give 2 symbols.
      for (uint64_t e = off; e + entsize <= static_cast<uint64_t>(off) + size; e += entsize) {
        const uint32_t name = r.u32(e), value = r.u32(e + 4), sym_size = r.u32(e + 8);
        // The low four bits hold the type, the high four the binding.
        const uint8_t type = file[e + 12] & 0xF;
        const uint16_t shndx = r.u16(e + 14);
        if (shndx == 0 || name >= str_size) continue;  // undefined, or no name
        if (type != kFunc && type != kObject && type != kNoType) continue;
        const char* p = reinterpret_cast<const char*>(r.at(str_off + name));
        // The search for the terminator stops at the end of the string table, so an unterminated
        // last name stays in bounds.
        const size_t len = strnlen(p, str_size - name);
        std::string n(p, len);
        if (n.empty() || n[0] == '$') continue;  // mapping symbols
        const bool fn = type == kFunc;
        // Bit 0 of a function's value marks Thumb code: 0x08000101 becomes 0x08000100. Data
        // symbols keep their value, since a byte may lie at an odd address.
        img.symbols_.push_back({std::move(n), fn ? value & ~1u : value, sym_size, fn});
      }
    }
  }
  for (size_t i = 0; i < img.symbols_.size(); ++i)
    if (img.symbols_[i].function) img.functions_.push_back(i);
  std::sort(img.functions_.begin(), img.functions_.end(),
            [&](size_t a, size_t b) { return img.symbols_[a].address < img.symbols_[b].address; });
  return img;
}

// An exact match wins even after a mangled candidate was seen. Otherwise the first symbol that
// starts with _Z, the length and the name, with something after it, is returned; for overloads
// that means the first in the table. Names inside a namespace or class (_ZN...) are found by their
// full mangled name.
const Symbol* ElfImage::find(std::string_view name) const {
  const std::string mangled = "_Z" + std::to_string(name.size()) + std::string(name);
  const Symbol* loose = nullptr;
  for (const Symbol& s : symbols_) {
    if (s.name == name) return &s;
    if (!loose && s.name.size() > mangled.size() && s.name.compare(0, mangled.size(), mangled) == 0)
      loose = &s;
  }
  return loose;
}

// Starts at the last function at or below the address and walks down. A symbol of size 0 covers
// one byte and is otherwise skipped, so a label at 0x110 inside a function at 0x100 of size 0x40
// does not hide it from address 0x120. The first sized function that does not reach the address
// ends the search.
const Symbol* ElfImage::function_at(uint32_t address) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [&](uint32_t a, size_t i) { return a < symbols_[i].address; });
  while (it != functions_.begin()) {
    --it;
    const Symbol& s = symbols_[*it];
    if (address < s.address + std::max<uint32_t>(s.size, 1)) return &s;
    if (s.size != 0) return nullptr;
  }
  return nullptr;
}

}  // namespace emu
