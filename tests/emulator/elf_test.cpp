// The ELF loader and the runner's checks of an image, on files built here
// byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "elf_image.h"
#include "image_runner.h"

namespace {

// The defaults describe a valid 32-bit little-endian ARM executable, so a test names only the
// fields it wants different. Designated initialisers must follow the declaration order here.
struct ElfLayout {
  uint8_t elf_class = 1, data = 1;
  uint16_t type = 2, machine = 40;
  uint32_t vaddr = 0x08000000, paddr = 0x08000000;
  std::vector<uint8_t> bytes = {1, 2, 3, 4};
  uint32_t extra_memsz = 0;                                 // zero-filled tail of the segment
  uint32_t cut = 0;                                         // bytes cut off the end of the file
  std::vector<std::pair<std::string, uint32_t>> functions;  // symbol table
};

// Stores the low byte first, in place. The vector must already reach past the last byte written,
// as nothing here grows it.
void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = v & 0xFF;
  f[at + 1] = v >> 8;
}
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = (v >> (8 * i)) & 0xFF;
}

// Lays out the 52-byte ELF header, one 32-byte program header, the segment's bytes from offset 84
// and, if functions are given, the symbol sections. Header fields are patched in once the offsets
// they need are known.
std::vector<uint8_t> build(const ElfLayout& s) {
  std::vector<uint8_t> f(52 + 32, 0);
  std::memcpy(f.data(),
              "\x7F"
              "ELF",
              4);
  f[4] = s.elf_class;
  f[5] = s.data;
  f[6] = 1;
  put16(f, 16, s.type);
  put16(f, 18, s.machine);
  put32(f, 20, 1);
  // Entry point with bit 0 set, which marks Thumb code.
  put32(f, 24, s.paddr | 1);
  put32(f, 28, 52);  // phoff
  put16(f, 40, 52);
  put16(f, 42, 32);
  put16(f, 44, 1);
  put16(f, 46, 40);
  // One PT_LOAD.
  const size_t data_at = f.size();
  put32(f, 52, 1);
  put32(f, 56, static_cast<uint32_t>(data_at));
  put32(f, 60, s.vaddr);
  put32(f, 64, s.paddr);
  put32(f, 68, static_cast<uint32_t>(s.bytes.size()));
  // The size in memory may exceed the size in the file: 3 bytes with extra_memsz 100 give 103, and
  // the loader has to tell the two apart.
  put32(f, 72, static_cast<uint32_t>(s.bytes.size()) + s.extra_memsz);
  for (uint8_t byte : s.bytes) f.push_back(byte);
  if (!s.functions.empty()) {
    // .strtab, .symtab and three section headers (null, symtab, strtab).
    std::vector<uint8_t> strtab(1, 0), symtab(16, 0);
    // Both tables start with their mandatory null entry, so the first name sits at string offset
    // 1. The offset is taken before the name is appended: after the 22 characters of
    // _Z17Platform_LoopPassv and its terminator, the next name starts at 24.
    for (const auto& [name, addr] : s.functions) {
      std::vector<uint8_t> e(16, 0);
      put32(e, 0, static_cast<uint32_t>(strtab.size()));
      put32(e, 4, addr | 1);
      // The size of four bytes sets the range in which function_at finds the symbol.
      put32(e, 8, 4);
      e[12] = 0x12;  // global function
      // Any nonzero section index marks the symbol as defined; zero would make it undefined.
      put16(e, 14, 1);
      strtab.insert(strtab.end(), name.begin(), name.end());
      strtab.push_back(0);
      symtab.insert(symtab.end(), e.begin(), e.end());
    }
    // Each table's offset is the file size just before it is appended, so these steps must stay in
    // this order.
    const uint32_t sym_at = static_cast<uint32_t>(f.size());
    f.insert(f.end(), symtab.begin(), symtab.end());
    const uint32_t str_at = static_cast<uint32_t>(f.size());
    f.insert(f.end(), strtab.begin(), strtab.end());
    const uint32_t sh_at = static_cast<uint32_t>(f.size());
    f.resize(f.size() + 3 * 40, 0);
    put32(f, sh_at + 40 + 4, 2);  // SHT_SYMTAB
    put32(f, sh_at + 40 + 16, sym_at);
    put32(f, sh_at + 40 + 20, static_cast<uint32_t>(symtab.size()));
    // Links the symbol table to section 2, the string table that holds its names.
    put32(f, sh_at + 40 + 24, 2);
    put32(f, sh_at + 40 + 36, 16);
    put32(f, sh_at + 80 + 4, 3);  // SHT_STRTAB
    put32(f, sh_at + 80 + 16, str_at);
    put32(f, sh_at + 80 + 20, static_cast<uint32_t>(strtab.size()));
    put32(f, 32, sh_at);
    put16(f, 48, 3);
  }
  // Cutting comes last, so the headers still promise the full size. With cut = 2 the file has 86
  // bytes while the segment claims to end at 88.
  f.resize(f.size() - s.cut);
  return f;
}

struct BadCase {
  const char* name;
  ElfLayout layout;
  const char* error;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadElf : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadElf, IsRefusedWithAReason) {
  const BadCase& c = GetParam();
  std::string error;
  EXPECT_FALSE(emu::ElfImage::parse(build(c.layout), error));
  EXPECT_EQ(error, c.error);
}

// Each case breaks one property of the default layout, so the expected message can have only that
// cause. The lambda turns the name into the test's suffix, which must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, BadElf,
    ::testing::Values(
        BadCase{"elf64", {.elf_class = 2}, "not a 32-bit little-endian ELF file"},
        BadCase{"big_endian", {.data = 2}, "not a 32-bit little-endian ELF file"},
        BadCase{"x86", {.machine = 3}, "not an ARM image (machine 3)"},
        BadCase{"object", {.type = 1}, "not a linked executable (a relocatable object?)"},
        BadCase{"truncated", {.cut = 2}, "segment at 0x08000000 runs past the end of the file"},
        BadCase{"empty_segment", {.bytes = {}}, "no loadable bytes"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ElfImage, NotAnElfFile) {
  std::string error;
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_FALSE(emu::ElfImage::parse(text, error));
  EXPECT_EQ(error, "not an ELF file");
  // The error string still holds the previous message, so this also shows that load replaces it.
  EXPECT_FALSE(emu::ElfImage::load("/nonexistent/Zelvik3.elf", error));
  EXPECT_EQ(error, "cannot read /nonexistent/Zelvik3.elf");
}

TEST(ElfImage, SegmentsLandAtTheirLoadAddressWithTheirFileBytesOnly) {
  // Initialised data: runs in RAM, stored in flash; the zeroed tail is not stored.
  std::string error;
  auto img = emu::ElfImage::parse(
      build({.vaddr = 0x20000000, .paddr = 0x08000400, .bytes = {9, 8, 7}, .extra_memsz = 100}),
      error);
  ASSERT_TRUE(img) << error;
  ASSERT_EQ(img->segments().size(), 1u);
  // The address is paddr, not vaddr.
  EXPECT_EQ(img->segments()[0].address, 0x08000400u);
  EXPECT_EQ(img->segments()[0].bytes, (std::vector<uint8_t>{9, 8, 7}));
}

TEST(ElfImage, FindsFunctionsByPlainOrMangledNameAndByAddress) {
  std::string error;
  auto img = emu::ElfImage::parse(
      build({.functions = {{"_Z17Platform_LoopPassv", 0x08000100}, {"main", 0x08000200}}}), error);
  ASSERT_TRUE(img) << error;
  const emu::Symbol* s = img->find("Platform_LoopPass");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name, "_Z17Platform_LoopPassv");
  EXPECT_EQ(s->address, 0x08000100u);  // Thumb bit removed
  // A leading part of a function's name is not a match; the whole plain name is needed.
  EXPECT_EQ(img->find("Platform_Loop"), nullptr);
  // main covers 0x08000200 to 0x08000203, so this is its last byte and 0x08000204 is already
  // outside.
  ASSERT_NE(img->function_at(0x08000203), nullptr);
  EXPECT_EQ(img->function_at(0x08000203)->name, "main");
  EXPECT_EQ(img->function_at(0x08000204), nullptr);
}

// Unlike BadCase, these layouts parse without error; the refusal comes from ImageRunner::create.
struct RunnerCase {
  const char* name;
  ElfLayout layout;
  const char* error;
};
void PrintTo(const RunnerCase& c, std::ostream* os) { *os << c.name; }

class RunnerRefuses : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(RunnerRefuses, ImageThatCannotRun) {
  const RunnerCase& c = GetParam();
  std::string error;
  auto img = emu::ElfImage::parse(build(c.layout), error);
  // Must be an ASSERT, because img is dereferenced below.
  ASSERT_TRUE(img) << error;
  board::Board b;
  EXPECT_FALSE(emu::ImageRunner::create(b, *img, error));
  EXPECT_EQ(error, c.error);
}

// The past_flash segment starts inside flash but its 4 bytes end at 0x08010001, two beyond the
// last address. In the last two cases the bytes are a vector table, stack pointer then reset
// vector, low byte first. The stack case has a valid odd reset vector, 0x08000009, so only its
// stack pointer is wrong; the reset case has a good stack pointer, 0x20000400, and an even reset
// address.
INSTANTIATE_TEST_SUITE_P(
    Images, RunnerRefuses,
    ::testing::Values(
        RunnerCase{"outside_memory",
                   {.vaddr = 0x30000000, .paddr = 0x30000000},
                   "segment at 0x30000000 (4 bytes) lies outside flash (0x08000000-0x0800FFFF) and "
                   "RAM (0x20000000-0x20004FFF)"},
        RunnerCase{"past_flash",
                   {.vaddr = 0x0800FFFE, .paddr = 0x0800FFFE},
                   "segment at 0x0800FFFE (4 bytes) lies outside flash (0x08000000-0x0800FFFF) and "
                   "RAM (0x20000000-0x20004FFF)"},
        RunnerCase{"stack_not_in_ram",
                   {.bytes = {0x00, 0x00, 0x00, 0x10, 0x09, 0x00, 0x00, 0x08}},
                   "the vector table's initial stack pointer 0x10000000 is not a word in RAM"},
        RunnerCase{"reset_in_arm_state",
                   {.bytes = {0x00, 0x04, 0x00, 0x20, 0x08, 0x00, 0x00, 0x08}},
                   "the reset vector 0x08000008 is not a Thumb address in flash"}),
    [](const auto& i) { return std::string(i.param.name); });

// SADD16 belongs to the DSP extension, which a Cortex-M3 lacks. Only the check's verdict is
// visible here, with its error text shown on failure.
TEST(CortexM3Model, RejectsSadd16) {
  std::string error;
  EXPECT_TRUE(emu::cortex_m3_model_ok(error)) << error;
}

}  // namespace
