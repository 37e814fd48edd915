// Tests of the traffic log's line form and of its file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/host/serial/traffic_log.h"

namespace {

TEST(TrafficLog, LinesShowPrintableBytesAndEscapeTheRest) {
  const uint8_t bytes[] = {'A', 'T', '\\', '\r', '\n', 0x00, 0xFF, ' '};
  EXPECT_EQ(traffic_line(1234567, "h>m", bytes, sizeof bytes), "1234567 h>m AT\\\\\\x0d\\x0a\\x00\\xff \n");
}

TEST(TrafficLog, EveryBurstAndEventReachesTheFileAtOnce) {
  const std::string path = testing::TempDir() + "traffic-log-test.txt";
  unlink(path.c_str());
  TrafficLog log;
  std::string error;
  ASSERT_TRUE(log.open(path, error)) << error;
  std::string burst(300, 'x');
  log.bytes("m>h", reinterpret_cast<const uint8_t*>(burst.data()), burst.size());
  log.event("rts %s", "high");
  // Nothing is buffered: the file holds the lines before the log closes.
  std::ifstream file(path);
  std::string line;
  std::string bytes_seen;
  int lines = 0;
  while (std::getline(file, line)) {
    ++lines;
    std::istringstream fields(line);
    std::string time, direction, rest;
    fields >> time >> direction >> rest;
    EXPECT_GT(std::stoull(time), 0u);
    if (direction == "m>h") bytes_seen += rest;
    if (direction == "*") {
      EXPECT_EQ(line.substr(line.find('*')), "* rts high");
    }
  }
  EXPECT_EQ(bytes_seen, burst);
  EXPECT_EQ(lines, 4);  // 300 bytes on lines of 128, and the event
  log.close();
  unlink(path.c_str());
}

}  // namespace
