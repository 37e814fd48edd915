// The QEMU port's flash sections in persistent RAM, on the host: erased
// after power-on, kept over restarts, and a write cut off by a reset either
// completed at the next start or not there at all.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "persistent_ram.h"
#include "platform/dct.h"

extern "C" {
PersistentRam _persistent_ram_start;  // the linker script's region on the MCU
}
void port_scheduler_lock() {}
void port_scheduler_unlock() {}

namespace {

std::vector<uint8_t> section(DctSection which, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  EXPECT_EQ(dct_read_section(which, 0, bytes.data(), size), 0);
  return bytes;
}

class DctRamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&_persistent_ram_start, 0, sizeof _persistent_ram_start);  // power-on RAM
    persistent_ram_start();
  }
};

TEST_F(DctRamTest, PowerOnErasesThenWritesReplaceFromTheStartAndOutliveRestarts) {
  EXPECT_EQ(section(DCT_SECURITY_SECTION, DCT_SECURITY_SECTION_SIZE),
            std::vector<uint8_t>(DCT_SECURITY_SECTION_SIZE, 0xFF));
  EXPECT_EQ(persistent_ram().reset_cause, RESET_POWER_ON);

  const uint8_t profile[4] = {1, 2, 3, 4};
  ASSERT_EQ(wiced_dct_write_app_section(profile, sizeof profile), 0);
  const uint8_t shorter[2] = {9, 9};
  ASSERT_EQ(wiced_dct_write_app_section(shorter, sizeof shorter), 0);
  persistent_ram_set_reset_cause(RESET_SOFTWARE);
  persistent_ram_start();  // a system reset

  std::vector<uint8_t> expected(DCT_APP_SECTION_SIZE, 0xFF);
  expected[0] = 9;
  expected[1] = 9;
  expected[2] = 3;  // beyond the length: kept
  expected[3] = 4;
  EXPECT_EQ(section(DCT_APP_SECTION, DCT_APP_SECTION_SIZE), expected);
  EXPECT_EQ(std::memcmp(dct_section_address(DCT_APP_SECTION), expected.data(), expected.size()), 0);
  EXPECT_EQ(persistent_ram().reset_cause, RESET_SOFTWARE);
  EXPECT_EQ(persistent_ram().reset_count, 1u);
  // The other sections are untouched.
  EXPECT_EQ(section(DCT_WIFI_CONFIG_SECTION, DCT_WIFI_CONFIG_SECTION_SIZE),
            std::vector<uint8_t>(DCT_WIFI_CONFIG_SECTION_SIZE, 0xFF));
}

TEST_F(DctRamTest, OutOfRangeReadsAndWritesFail) {
  std::vector<uint8_t> big(DCT_APP_SECTION_SIZE + 1, 0);
  uint8_t byte = 0;
  EXPECT_NE(wiced_dct_write_app_section(big.data(), static_cast<uint32_t>(big.size())), 0);
  EXPECT_NE(dct_read_section(DCT_APP_SECTION, DCT_APP_SECTION_SIZE, &byte, 1), 0);
  EXPECT_NE(dct_read_section(static_cast<DctSection>(3), 0, &byte, 1), 0);
  EXPECT_EQ(dct_read_section(DCT_APP_SECTION, DCT_APP_SECTION_SIZE - 1, &byte, 1), 0);
  EXPECT_EQ(byte, 0xFF);
}

TEST_F(DctRamTest, AWriteCutOffByAResetIsWholeOrAbsentAfterTheRestart) {
  std::vector<uint8_t> old_contents(DCT_WIFI_CONFIG_SECTION_SIZE, 0x11);
  std::vector<uint8_t> new_contents(DCT_WIFI_CONFIG_SECTION_SIZE, 0x22);
  ASSERT_EQ(wiced_dct_write_wifi_config_section(old_contents.data(), DCT_WIFI_CONFIG_SECTION_SIZE), 0);

  // Sealed, then the reset before the copy: the restart completes it.
  dct_journal_seal(DCT_WIFI_CONFIG_SECTION, new_contents.data(), DCT_WIFI_CONFIG_SECTION_SIZE);
  persistent_ram_start();
  EXPECT_EQ(section(DCT_WIFI_CONFIG_SECTION, DCT_WIFI_CONFIG_SECTION_SIZE), new_contents);

  // Journal not complete (its bytes differ from what was sealed): dropped.
  dct_journal_seal(DCT_WIFI_CONFIG_SECTION, old_contents.data(), DCT_WIFI_CONFIG_SECTION_SIZE);
  persistent_ram().journal.data[100] ^= 0x01;
  persistent_ram_start();
  EXPECT_EQ(section(DCT_WIFI_CONFIG_SECTION, DCT_WIFI_CONFIG_SECTION_SIZE), new_contents);
  // Nor does it come back at a later start.
  persistent_ram_start();
  EXPECT_EQ(section(DCT_WIFI_CONFIG_SECTION, DCT_WIFI_CONFIG_SECTION_SIZE), new_contents);
}

}  // namespace
