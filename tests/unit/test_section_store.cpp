// The section store: an edit sees the stored contents and writes back what
// it changed, only when it asks to; a failed write leaves the section as it
// was; concurrent edits of one section lose nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "fakes/fakes.h"
#include "profile/section_store.h"

namespace {

// Resets every fake and reinitialises the store, so write counts and section contents start fresh
// in each test.
class SectionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_reset_all();
    section_store_init();
  }
};

// Context for patch: which byte to set, to what value, and whether to ask for a write-back.
struct Patch {
  uint32_t offset;
  uint8_t value;
  bool write;
  uint8_t seen;  // the byte at offset before the change
};

// The edit callback. It records the byte the store presented, overwrites it, and its return value
// tells the store whether to write the section back.
bool patch(void* contents, void* context) {
  auto& p = *static_cast<Patch*>(context);
  auto* bytes = static_cast<uint8_t*>(contents);
  p.seen = bytes[p.offset];
  bytes[p.offset] = p.value;
  return p.write;
}

// The last byte of each section is used, so the edit must see the whole section. The first edit
// changes its buffer but returns false. It gets UNCHANGED, and the stored byte keeps 0x42, so the
// edit works on a copy.
TEST_F(SectionStoreTest, EditWritesTheChangedSectionOnlyWhenAsked) {
  struct Case {
    DctSection section;
    uint32_t size;
  };
  for (const Case& c : {Case{DCT_APP_SECTION, DCT_APP_SECTION_SIZE},
                        Case{DCT_WIFI_CONFIG_SECTION, DCT_WIFI_CONFIG_SECTION_SIZE}}) {
    SCOPED_TRACE(c.section);
    uint8_t* stored = fake_dct_section(c.section);
    stored[c.size - 1] = 0x42;

    Patch unchanged = {c.size - 1, 0x17, false, 0};
    EXPECT_EQ(section_store_edit(c.section, patch, &unchanged, SECTION_UART_ON),
              SECTION_STORE_UNCHANGED);
    EXPECT_EQ(unchanged.seen, 0x42);
    EXPECT_EQ(fake_dct_write_count(c.section), 0u);
    EXPECT_EQ(stored[c.size - 1], 0x42);

    Patch change = {c.size - 1, 0x17, true, 0};
    EXPECT_EQ(section_store_edit(c.section, patch, &change, SECTION_UART_ON),
              SECTION_STORE_WRITTEN);
    EXPECT_EQ(fake_dct_write_count(c.section), 1u);
    EXPECT_EQ(stored[c.size - 1], 0x17);
    EXPECT_EQ(stored[0], 0xFF);  // the rest as stored
  }
}

// The failed write leaves byte 3 at its stored 0xFF instead of 0x01. A plain write fails the same
// way.
TEST_F(SectionStoreTest, FailedWriteIsReportedAndTheSectionKeepsItsContents) {
  fake_dct_fail_writes(true);
  Patch change = {3, 0x01, true, 0};
  EXPECT_EQ(section_store_edit(DCT_APP_SECTION, patch, &change, SECTION_UART_ON),
            SECTION_STORE_WRITE_FAILED);
  EXPECT_EQ(fake_dct_section(DCT_APP_SECTION)[3], 0xFF);
  EXPECT_EQ(section_store_write(DCT_WIFI_CONFIG_SECTION, "\x01", 1, SECTION_UART_ON),
            SECTION_STORE_WRITE_FAILED);
}

// The work buffer holds keys between edits no longer than an edit lasts.
TEST_F(SectionStoreTest, WorkBufferIsClearedAfterTheEdit) {
  // Filling the section with 0x5A makes a cleared buffer distinguishable from leftover contents.
  std::memset(fake_dct_section(DCT_APP_SECTION), 0x5A, DCT_APP_SECTION_SIZE);
  uint8_t* buffer = nullptr;
  // Captures the pointer the store handed to the callback, so the buffer can be inspected after
  // the edit returns.
  auto keep = [](void* contents, void* context) {
    *static_cast<uint8_t**>(context) = static_cast<uint8_t*>(contents);
    return true;
  };
  section_store_edit(DCT_APP_SECTION, keep, &buffer, SECTION_UART_ON);
  ASSERT_NE(buffer, nullptr);
  const std::vector<uint8_t> zeros(DCT_APP_SECTION_SIZE, 0);
  EXPECT_EQ(std::memcmp(buffer, zeros.data(), zeros.size()), 0);
}

// With SECTION_UART_OFF the fake sees the UART disabled during the write, and it is enabled again
// afterwards.
TEST_F(SectionStoreTest, UartIsOffDuringTheWriteOnlyWhenAsked) {
  Patch change = {0, 1, true, 0};
  section_store_edit(DCT_APP_SECTION, patch, &change, SECTION_UART_OFF);
  EXPECT_FALSE(fake_dct_uart_was_enabled());
  EXPECT_TRUE(fake_uart_enabled());
  section_store_edit(DCT_APP_SECTION, patch, &change, SECTION_UART_ON);
  EXPECT_TRUE(fake_dct_uart_was_enabled());
}

// The security section is edited in the caller's buffer.
TEST_F(SectionStoreTest, EditInTheCallersBuffer) {
  // The caller's buffer starts at zero. Reading 0x33 at 6000 afterwards shows the stored section
  // was loaded into that buffer before the callback ran.
  std::vector<uint8_t> buffer(DCT_SECURITY_SECTION_SIZE, 0);
  fake_dct_section(DCT_SECURITY_SECTION)[6000] = 0x33;
  Patch change = {6001, 0x44, true, 0};
  EXPECT_EQ(section_store_edit_in(buffer.data(), DCT_SECURITY_SECTION, patch, &change,
                                  SECTION_UART_ON),
            SECTION_STORE_WRITTEN);
  EXPECT_EQ(buffer[6000], 0x33);
  EXPECT_EQ(fake_dct_section(DCT_SECURITY_SECTION)[6001], 0x44);
  EXPECT_EQ(fake_dct_section(DCT_SECURITY_SECTION)[6000], 0x33);
}

// A three-byte image replaces bytes 0 to 2 only, and byte 3 keeps its 0xFF.
TEST_F(SectionStoreTest, WriteReplacesOnlyTheStartOfTheSection) {
  const uint8_t image[3] = {1, 2, 3};
  EXPECT_EQ(section_store_write(DCT_WIFI_CONFIG_SECTION, image, sizeof(image), SECTION_UART_ON),
            SECTION_STORE_WRITTEN);
  const uint8_t* stored = fake_dct_section(DCT_WIFI_CONFIG_SECTION);
  EXPECT_EQ(std::memcmp(stored, image, sizeof(image)), 0);
  EXPECT_EQ(stored[3], 0xFF);
}

// Two threads counting in one stored byte each: every increment is kept.
TEST_F(SectionStoreTest, ConcurrentEditsLoseNoChange) {
  fake_dct_section(DCT_APP_SECTION)[10] = 0;
  fake_dct_section(DCT_APP_SECTION)[11] = 0;
  constexpr int ROUNDS = 100;
  // Reads a little-endian counter from bytes 10 and 11, for example 0x2C and 0x01 give 300. The
  // yield between the read and the write widens the window for an unserialised edit to lose an
  // increment.
  auto count = [](void* contents, void*) {
    auto* bytes = static_cast<uint8_t*>(contents);
    const uint16_t value = uint16_t(bytes[10] | bytes[11] << 8);
    std::this_thread::yield();
    bytes[10] = uint8_t(value + 1);
    bytes[11] = uint8_t((value + 1) >> 8);
    return true;
  };
  auto worker = [&] {
    for (int i = 0; i < ROUNDS; ++i) {
      section_store_edit(DCT_APP_SECTION, count, nullptr, SECTION_UART_ON);
    }
  };
  std::thread a(worker);
  std::thread b(worker);
  a.join();
  b.join();
  const uint8_t* stored = fake_dct_section(DCT_APP_SECTION);
  EXPECT_EQ(stored[10] | stored[11] << 8, 2 * ROUNDS);
}

}  // namespace
