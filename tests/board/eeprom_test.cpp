/*
 * Drives the EEPROM model directly through the bus events it would receive (START, address, data
 * bytes, acknowledge, STOP) and compares its array, address counter and trace with what is
 * expected. The fixture's helpers build whole transfers from those events; a write reaches the
 * array only once the board's clock has been advanced past the write cycle, so tests either
 * advance it or check the refusal in between. Some tests bypass the bus and fill the array
 * directly. The last two cover the image file behind the array.
 */
#include "board/eeprom.h"

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "clocked.h"

namespace {

using Bytes = std::vector<uint8_t>;

class EepromTest : public ::testing::Test {
 protected:
  // A page write as the bus delivers it: address 0xA0, two address bytes, data, STOP.
  void write_bytes(uint16_t addr, const Bytes& data) {
    // ASSERT_TRUE leaves only this helper, not the calling test: after a refused address no STOP
    // is sent and the test carries on.
    e_.start();
    ASSERT_TRUE(e_.address(0xA0));
    ASSERT_TRUE(e_.write(static_cast<uint8_t>(addr >> 8)));
    ASSERT_TRUE(e_.write(static_cast<uint8_t>(addr)));
    for (uint8_t d : data) EXPECT_TRUE(e_.write(d));
    e_.stop();
  }
  // Random read: address write, repeated START, read acknowledged but the last.
  Bytes read_bytes(uint16_t addr, size_t n) {
    e_.start();
    EXPECT_TRUE(e_.address(0xA0));
    e_.write(static_cast<uint8_t>(addr >> 8));
    e_.write(static_cast<uint8_t>(addr));
    e_.start();
    EXPECT_TRUE(e_.address(0xA1));
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
      out.push_back(e_.read());
      // Acknowledges every byte but the last: for n = 3 the calls pass true, true, false.
      e_.master_ack(i + 1 < n);
    }
    e_.stop();
    return out;
  }
  void finish_write() { b_.clock().advance(board::Eeprom::kWriteCycle); }
  std::string temp_path(const char* name) {
    return ::testing::TempDir() + std::to_string(::getpid()) + "_" + name;
  }

  // The board is declared first because the trace and the EEPROM are both constructed from it, and
  // it must outlive them.
  board::Board b_;
  test::TraceFile trace_{b_};
  board::Eeprom e_{b_};
};

struct PageCase {
  uint16_t start;
  size_t count;
  std::vector<uint16_t> lands;  // where byte i (value i + 1) ends up; later bytes win
};

class PageWriteTest : public EepromTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageWriteTest, BytesWrapInsideTheirPage) {
  Bytes data;
  for (size_t i = 0; i < GetParam().count; ++i) data.push_back(static_cast<uint8_t>(i + 1));
  write_bytes(GetParam().start, data);
  finish_write();
  // Starts from a blank array, so the comparison over every address also catches a byte written
  // where none belongs.
  std::array<uint8_t, board::Eeprom::kSize> want;
  want.fill(0xFF);
  // Applied in sending order, so for 33 bytes from 0x0010 the value 33 replaces the 1 stored there
  // first.
  for (size_t i = 0; i < GetParam().lands.size(); ++i)
    want[GetParam().lands[i]] = static_cast<uint8_t>(i + 1);
  for (size_t a = 0; a < want.size(); ++a) ASSERT_EQ(e_.contents()[a], want[a]) << "address " << a;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageWriteTest,
    ::testing::Values(PageCase{0x0000, 1, {0x0000}},
                      PageCase{0x001E, 4, {0x001E, 0x001F, 0x0000, 0x0001}},
                      PageCase{0x0FFF, 2, {0x0FFF, 0x0FE0}},
                      // 33 bytes from 0x0010: the 33rd lands on the first again.
                      PageCase{0x0010, 33, {0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016,
                                            0x0017, 0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D,
                                            0x001E, 0x001F, 0x0000, 0x0001, 0x0002, 0x0003, 0x0004,
                                            0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000A, 0x000B,
                                            0x000C, 0x000D, 0x000E, 0x000F, 0x0010}},
                      // The four upper address bits are not decoded.
                      PageCase{0xF123, 1, {0x0123}}));

TEST_F(EepromTest, DoesNotAnswerDuringTheFiveMillisecondWriteCycle) {
  write_bytes(0x0002, {0x40});
  EXPECT_TRUE(e_.writing());
  e_.start();
  EXPECT_FALSE(e_.address(0xA0));
  EXPECT_EQ(e_.contents()[0x0002], 0xFF);  // not in the array before the cycle ends
  // Stops one clock unit short of the end; the advance by 1 below completes exactly 5 ms, which
  // pins the boundary from both sides.
  b_.clock().advance(board::ms(5) - 1);
  e_.start();
  EXPECT_FALSE(e_.address(0xA1));
  b_.clock().advance(1);
  EXPECT_EQ(read_bytes(0x0002, 1), Bytes{0x40});
  EXPECT_NE(trace_.text().find(" eeprom W 0x0002 0x40\n"), std::string::npos);
  EXPECT_NE(trace_.text().find(" eeprom R 0x0002 0x40\n"), std::string::npos);
}

TEST_F(EepromTest, SequentialReadRunsAcrossPagesAndWrapsAtTheEnd) {
  e_.contents()[0x0FFE] = 0x11;
  e_.contents()[0x0FFF] = 0x22;
  e_.contents()[0x0000] = 0x33;
  // The third byte comes from 0x0000, after 0x0FFF, and leaves the counter one past it.
  EXPECT_EQ(read_bytes(0x0FFE, 3), (Bytes{0x11, 0x22, 0x33}));
  EXPECT_EQ(e_.address_counter(), 0x0001);
}

TEST_F(EepromTest, ARepeatedStartInsteadOfStopWritesNothing) {
  e_.start();
  ASSERT_TRUE(e_.address(0xA0));
  e_.write(0x00);
  e_.write(0x05);
  e_.write(0x77);
  // START arrives where STOP would have committed the byte 0x77, so that byte is dropped and the
  // chip answers at once.
  e_.start();
  EXPECT_TRUE(e_.address(0xA1));  // no write cycle began
  EXPECT_EQ(e_.read(), 0xFF);     // the current address, 0x0005, still blank
  e_.master_ack(false);
  e_.stop();
  EXPECT_FALSE(e_.writing());
}

TEST_F(EepromTest, AnAbsentChipAcknowledgesNothing) {
  e_.set_present(false);
  e_.start();
  EXPECT_FALSE(e_.address(0xA0));
  EXPECT_FALSE(e_.write(0x00));
  e_.set_present(true);
  e_.start();
  // A refused address does not use up the START: 0xA0 is accepted right after it.
  EXPECT_FALSE(e_.address(0xA2));  // another address
  EXPECT_TRUE(e_.address(0xA0));
}

TEST_F(EepromTest, MissingImageIsCreatedBlankAndSavedBack) {
  const std::string path = temp_path("eeprom_new.bin");
  // A file left by an earlier run would be loaded instead of created.
  std::remove(path.c_str());
  ASSERT_EQ(e_.open_image(path), "");
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const Bytes blank((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(blank, Bytes(4096, 0xFF));
  e_.contents()[1] = 0x49;
  ASSERT_EQ(e_.save_image(), "");
  // A second EEPROM has its own array, so 0x49 can only reach it through the file.
  board::Eeprom again(b_);
  ASSERT_EQ(again.open_image(path), "");
  EXPECT_EQ(again.contents()[1], 0x49);
  EXPECT_EQ(again.contents()[0], 0xFF);
  std::remove(path.c_str());
}

TEST_F(EepromTest, ImageOfTheWrongSizeIsRefusedAndLeftAlone) {
  const std::string path = temp_path("eeprom_short.bin");
  {
    // The inner scope closes the stream, so all 100 bytes are on disk before the image is opened.
    std::ofstream out(path, std::ios::binary);
    out << std::string(100, 'x');
  }
  // A value other than the blank 0xFF shows whether the refused open touched the array.
  e_.contents()[0] = 0x12;
  const std::string err = e_.open_image(path);
  EXPECT_NE(err.find("4096"), std::string::npos) << err;
  EXPECT_EQ(e_.contents()[0], 0x12);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            std::string(100, 'x'));
  std::remove(path.c_str());
}

}  // namespace
