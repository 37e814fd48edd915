// Tests of the capture file: the pcapng blocks as written (layout, lengths,
// padding, options), the MAC of the interfaces across a reset, the ring of
// two files, and a write error that stops the capture and keeps the file
// whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_blocks.h"
#include "platform/host/capture/capture_file.h"
#include "platform/host/capture/pcapng.h"

namespace {

// The MAC given to open. OTHER_MAC differs from it, so passing it to set_mac must add a second
// pair of interface blocks.
constexpr uint8_t MAC[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t OTHER_MAC[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

// Removes any file left at the path, and at its ".1" companion (the ring's older file), from an
// earlier run, so each test reads only what it wrote itself. A failing unlink of an absent file is
// ignored.
std::string temp_path(const char* name) {
  const std::string path = testing::TempDir() + name;
  unlink(path.c_str());
  unlink((path + ".1").c_str());
  return path;
}

// A frame of length bytes whose payload starts with a 32-bit sequence number.
std::vector<uint8_t> numbered_frame(size_t length, uint32_t number) {
  std::vector<uint8_t> frame(length, 0xA5);
  // Bytes 12 and 13 are the Ethernet type field, set to IPv4 (0x0800). The sequence number follows
  // at byte 14, just after the 14-byte Ethernet header.
  frame[12] = 0x08;
  frame[13] = 0x00;
  // The number is stored least significant byte first: 0x01020304 gives bytes 14 to 17 = 04 03 02
  // 01. A frame shorter than 18 bytes keeps only the low bytes that fit, so a 14-byte frame
  // carries no number at all.
  for (int i = 0; i < 4 && 14 + i < static_cast<int>(length); ++i) frame[14 + i] = static_cast<uint8_t>(number >> (8 * i));
  return frame;
}

// The enhanced packet body holds 20 fixed bytes before the frame: interface, the two timestamp
// words, the captured length and the original length. The number then sits 14 bytes into the
// frame.
uint32_t frame_number(const CaptureBlock& packet) { return capture_u32(packet.body, 20 + 14); }

// Checks the three blocks every file starts with: a section header, then one interface description
// for the station (index 0) and one for the soft AP (index 1). Each interface block carries mac,
// the Ethernet link type, the snap length and a timestamp resolution of 10^-6, which is
// microseconds.
void expect_header(const std::vector<CaptureBlock>& blocks, const uint8_t mac[6]) {
  ASSERT_GE(blocks.size(), 3u);
  const CaptureBlock& section = blocks[0];
  ASSERT_EQ(section.type, PCAPNG_SECTION_HEADER);
  // The pcapng byte-order magic.
  EXPECT_EQ(capture_u32(section.body, 0), 0x1A2B3C4Du);
  EXPECT_EQ(capture_u16(section.body, 4), 1);  // version 1.0
  EXPECT_EQ(capture_u16(section.body, 6), 0);
  EXPECT_EQ(capture_u32(section.body, 8), 0xFFFFFFFFu);  // length not given
  EXPECT_EQ(capture_u32(section.body, 12), 0xFFFFFFFFu);
  // Section options start after 16 fixed bytes: the magic, the two version half-words and the
  // 64-bit section length.
  auto section_options = capture_options(section.body, 16);
  // rfind from position 0 can match only at the start, so this checks that the application option
  // begins with the expected name followed by a space.
  EXPECT_EQ(capture_text(section_options[PCAPNG_SHB_USERAPPL]).rfind("tarko310-sim ", 0), 0u);
  EXPECT_NE(capture_text(section_options[PCAPNG_OPT_COMMENT]).find("CLOCK_MONOTONIC microseconds"), std::string::npos);
  const char* names[] = {"station", "soft AP"};
  for (int i = 0; i < 2; ++i) {
    const CaptureBlock& interface = blocks[1 + i];
    ASSERT_EQ(interface.type, PCAPNG_INTERFACE_DESCRIPTION);
    EXPECT_EQ(capture_u16(interface.body, 0), PCAPNG_LINKTYPE_ETHERNET);
    EXPECT_EQ(capture_u16(interface.body, 2), 0);
    EXPECT_EQ(capture_u32(interface.body, 4), PCAPNG_SNAPLEN);
    // Interface options follow 8 fixed bytes: the link type, a reserved half-word and the snap
    // length.
    auto options = capture_options(interface.body, 8);
    EXPECT_EQ(capture_text(options[PCAPNG_IF_NAME]), names[i]);
    EXPECT_EQ(options[PCAPNG_IF_MACADDR], std::vector<uint8_t>(mac, mac + 6));
    EXPECT_EQ(options[PCAPNG_IF_TSRESOL], std::vector<uint8_t>{6});
  }
}

TEST(CaptureFile, HeaderNamesBothInterfacesWithTheModulesMac) {
  const std::string path = temp_path("capture-header.pcapng");
  CaptureFile capture;
  std::string error;
  // The 0 is the size bound passed to open. Every test except the ring test uses 0 and reads back
  // a single file.
  ASSERT_TRUE(capture.open(path, 0, MAC, error)) << error;
  capture.close();
  const auto blocks = capture_blocks(capture_read_file(path));
  EXPECT_EQ(blocks.size(), 3u);
  expect_header(blocks, MAC);
  // "soft AP" is 7 bytes: its option is padded to 8 (checked by capture_options).
}

TEST(CaptureFile, PacketBlocksCarryTimeDirectionLengthAndPaddedFrame) {
  struct Case {
    uint8_t interface;
    bool outbound;
    bool lost;
    size_t length;
  };
  // Lengths 60, 63, 62 and 61 need 0, 1, 2 and 3 padding bytes, so every padding width is checked.
  // 14 is a bare Ethernet header and 1514 a full-size frame. Both directions and the lost flag
  // appear across both interfaces.
  const Case cases[] = {{0, true, false, 14}, {0, false, false, 60}, {1, true, false, 61}, {1, false, true, 62},
                        {0, true, true, 63},  {1, false, false, 1514}};
  const std::string path = temp_path("capture-packets.pcapng");
  CaptureFile capture;
  std::string error;
  ASSERT_TRUE(capture.open(path, 0, MAC, error)) << error;
  const uint64_t time_us = 0x123456789ABCull;  // past 32 bits: both halves count
  uint32_t number = 0;
  for (const Case& c : cases) {
    const auto frame = numbered_frame(c.length, number++);
    // number++ runs inside the numbered_frame call, before time_us + number is evaluated. The
    // frame numbered 0 is therefore stamped time_us + 1, frame 1 gets time_us + 2, and the check
    // loop repeats the same order.
    capture.frame(c.interface, c.outbound, c.lost, time_us + number, frame.data(), frame.size());
  }
  EXPECT_EQ(capture.frames(), std::size(cases));
  capture.close();
  const auto blocks = capture_blocks(capture_read_file(path));
  ASSERT_EQ(blocks.size(), 3 + std::size(cases));
  number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("frame of " + std::to_string(c.length) + " bytes");
    const CaptureBlock& packet = blocks[3 + number];
    const auto frame = numbered_frame(c.length, number++);
    ASSERT_EQ(packet.type, PCAPNG_ENHANCED_PACKET);
    EXPECT_EQ(capture_u32(packet.body, 0), c.interface);
    // The 64-bit timestamp is stored as the high word, then the low word. For the first frame,
    // 0x123456789ABD splits into 0x1234 and 0x56789ABD, so a swapped or dropped half fails the
    // check.
    EXPECT_EQ((uint64_t{capture_u32(packet.body, 4)} << 32) | capture_u32(packet.body, 8), time_us + number);
    EXPECT_EQ(capture_u32(packet.body, 12), c.length);  // captured
    EXPECT_EQ(capture_u32(packet.body, 16), c.length);  // on the wire
    EXPECT_EQ(std::vector<uint8_t>(packet.body.begin() + 20, packet.body.begin() + 20 + c.length), frame);
    // Frame data is padded to a multiple of 4 bytes: 61 rounds up to 64, with three zero bytes
    // after the frame.
    const size_t padded = (c.length + 3) / 4 * 4;
    for (size_t i = c.length; i < padded; ++i) EXPECT_EQ(packet.body[20 + i], 0);
    // Options begin after the padded data, so a wrong padding width would misplace every option
    // read here.
    auto options = capture_options(packet.body, 20 + padded);
    const uint32_t flags = capture_u32(options[PCAPNG_EPB_FLAGS], 0);
    EXPECT_EQ(options[PCAPNG_EPB_FLAGS].size(), 4u);
    EXPECT_EQ(flags, c.outbound ? 2u : 1u);  // direction bits only
    EXPECT_EQ(options.count(PCAPNG_OPT_COMMENT), c.lost ? 1u : 0u);
    if (c.lost) {
      EXPECT_EQ(capture_text(options[PCAPNG_OPT_COMMENT]), "dropped on the link");
    }
  }
}

// Builds one block directly with pcapng_packet, with no file involved. The captured length is
// capped at PCAPNG_SNAPLEN, while the original length keeps all PCAPNG_SNAPLEN + 100 bytes.
TEST(CaptureFile, AFrameBeyondTheSnaplenIsCutAndKeepsItsLength) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> frame(PCAPNG_SNAPLEN + 100, 0x42);
  pcapng_packet(out, 1, 7, PcapngDirection::INBOUND, frame.data(), frame.size(), nullptr);
  const auto blocks = capture_blocks(out);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(capture_u32(blocks[0].body, 12), PCAPNG_SNAPLEN);
  EXPECT_EQ(capture_u32(blocks[0].body, 16), frame.size());
}

TEST(CaptureFile, ANewMacAddsInterfacesThatTheFollowingFramesName) {
  const std::string path = temp_path("capture-mac.pcapng");
  CaptureFile capture;
  std::string error;
  ASSERT_TRUE(capture.open(path, 0, MAC, error)) << error;
  const auto frame = numbered_frame(60, 0);
  capture.frame(1, true, false, 1, frame.data(), frame.size());
  capture.set_mac(MAC);  // unchanged: nothing added
  capture.set_mac(OTHER_MAC);
  capture.frame(0, true, false, 2, frame.data(), frame.size());
  capture.frame(1, false, false, 3, frame.data(), frame.size());
  capture.frame(2, false, false, 4, frame.data(), frame.size());  // no such interface: not recorded
  capture.close();
  const auto blocks = capture_blocks(capture_read_file(path));
  // Eight blocks: the three header blocks, the first frame, two new interface descriptions, and
  // two frames. The frame for interface 2 wrote nothing.
  ASSERT_EQ(blocks.size(), 8u);
  EXPECT_EQ(capture_u32(blocks[3].body, 0), 1u);
  // The section block is placed in front of the two new interface blocks so that expect_header,
  // which reads exactly that three-block shape, can check them against OTHER_MAC.
  std::vector<CaptureBlock> again = {blocks[0], blocks[4], blocks[5]};
  expect_header(again, OTHER_MAC);
  // After the MAC change, the station's frames name interface index 2 and the soft AP's frames
  // name index 3, the blocks that carry the new MAC.
  EXPECT_EQ(capture_u32(blocks[6].body, 0), 2u);
  EXPECT_EQ(capture_u32(blocks[7].body, 0), 3u);
}

TEST(CaptureFile, ABoundedCaptureIsARingOfTwoFilesThatKeepsTheNewestFrames) {
  const std::string path = temp_path("capture-ring.pcapng");
  const uint64_t bound = 2048;
  CaptureFile capture;
  std::string error;
  ASSERT_TRUE(capture.open(path, bound, MAC, error)) << error;
  const uint32_t count = 60;  // about 6 KB of frames: the ring turns twice
  for (uint32_t number = 0; number < count; ++number) {
    const auto frame = numbered_frame(80, number);
    capture.frame(0, number % 2 == 0, false, 1000 + number, frame.data(), frame.size());
  }
  EXPECT_EQ(capture.frames(), count);
  capture.close();
  const auto older = capture_read_file(path + ".1");
  const auto newer = capture_read_file(path);
  // Neither file may ever grow past the bound.
  EXPECT_LE(older.size(), bound);
  EXPECT_LE(newer.size(), bound);
  // The older file is rotated out only when the next frame's block (an 80-byte frame plus its
  // block overhead) would not fit. It therefore ends less than 200 bytes short of the bound.
  EXPECT_GT(older.size() + 200, bound) << "a file turns only when the next frame does not fit";
  std::vector<uint32_t> numbers;
  // The older file is read first, then the newer one. Together their numbers must run without a
  // gap up to the last frame sent: no frame was lost at a turn, and only the oldest frames were
  // dropped.
  for (const auto* bytes : {&older, &newer}) {
    const auto blocks = capture_blocks(*bytes);
    expect_header(blocks, MAC);  // each file stands alone
    for (size_t i = 3; i < blocks.size(); ++i) numbers.push_back(frame_number(blocks[i]));
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), count - 1);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

TEST(CaptureFile, RefusesAPathItCannotWriteOrThatIsNoRegularFile) {
  CaptureFile capture;
  std::string error;
  // The first open fails with the strerror text of ENOENT. The second, on a character device, is
  // refused by the capture's own check for a regular file.
  EXPECT_FALSE(capture.open("/nonexistent-directory/x.pcapng", 0, MAC, error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(capture.open("/dev/null", 0, MAC, error));
  EXPECT_EQ(error, "not a regular file");
  // After failed opens the capture stays inactive.
  EXPECT_FALSE(capture.active());
}

// In a child process whose files may not pass 4096 bytes, as on a full disk:
// the capture stops with one line on standard error, the file ends with its
// last whole block and later frames change nothing.
TEST(CaptureFileDeathTest, AWriteErrorStopsTheCaptureWithOneLineAndAWholeFile) {
  const std::string path = temp_path("capture-full.pcapng");
  const std::string messages = temp_path("capture-full.txt");
  constexpr rlim_t LIMIT = 4096;
  // Runs in the child process that EXPECT_EXIT forks, so the redirected stderr, the ignored signal
  // and the file-size limit never reach the test process.
  auto run = [&]() {
    FILE* log = freopen(messages.c_str(), "w", stderr);
    if (log == nullptr) _exit(3);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default kills the process. With the signal
    // ignored, the write fails with EFBIG instead, whose text is "File too large".
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{LIMIT, LIMIT};
    setrlimit(RLIMIT_FSIZE, &limit);
    CaptureFile capture;
    std::string error;
    // Exit codes 3, 4 and 5 show which step went wrong. 0 means the capture turned itself off
    // after the write error.
    if (!capture.open(path, 0, MAC, error)) _exit(4);
    // 100 frames of 150 bytes come to far more than 4096 bytes, so the limit is reached partway
    // through.
    for (uint32_t number = 0; number < 100; ++number) {
      const auto frame = numbered_frame(150, number);
      capture.frame(0, true, false, number, frame.data(), frame.size());
    }
    _exit(capture.active() ? 5 : 0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
  const auto bytes = capture_read_file(path);
  EXPECT_LE(bytes.size(), LIMIT);
  const auto blocks = capture_blocks(bytes);  // whole blocks only
  // More than ten blocks means the header and several frames were written before the limit was
  // hit.
  EXPECT_GT(blocks.size(), 10u);
  // Each block after the header holds the next number from 0 on, so the frames kept are exactly
  // the first ones, with none skipped.
  for (size_t i = 3; i < blocks.size(); ++i) EXPECT_EQ(frame_number(blocks[i]), i - 3);
  const auto text = capture_text(capture_read_file(messages));
  // The whole log is this single line, so frames sent after the stop added no further messages.
  EXPECT_EQ(text, "tarko310-sim: capture " + path + " stopped: File too large\n");
}

}  // namespace
