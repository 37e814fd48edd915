// The board's end of the SPI host link: a Unix stream socket where one SPI
// master client at a time exchanges bytes with the module. The board relays
// the master's bytes to the running firmware and its answers back, and
// answers for a module that is not running (framing in spi_wire.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/board/board_registers.h"
#include "platform/host/board/poll_set.h"
#include "platform/host/serial/traffic_log.h"

class SpiLink {
 public:
  bool open(const std::string& path, std::string& error);
  void close();
  bool is_open() const { return listen_fd_ >= 0; }

  // The board's end of the socket pair of a firmware that just started.
  void firmware_started(int fd);
  // The firmware process has ended: what it answered still reaches the
  // master, every other byte it was given is answered as lost.
  void firmware_ended();

  void collect(PollSet& poll_set, const BoardRegisters& registers);

  bool client_present() const { return client_fd_ >= 0; }
  // The traffic log records the master's bytes and the module's answers.
  void set_log(TrafficLog* log) { log_ = log; }
  uint64_t exchanges() const { return exchanges_; }

 private:
  void accept_client(const BoardRegisters& registers);
  void drop_client();
  void read_client();
  void push_to_firmware();
  void read_firmware();
  void take_messages(const char* data, size_t length);
  void flush_client();
  void answer_lost(uint64_t count);
  void report(uint8_t status);

  TrafficLog* log_ = nullptr;
  std::string path_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  int firmware_fd_ = -1;
  std::string to_firmware_;    // master bytes the firmware has not taken yet
  std::string to_client_;      // messages the master has not read yet
  std::string partial_;        // first byte of a message from the firmware
  uint64_t outstanding_ = 0;   // bytes given to the firmware, not yet answered
  uint64_t discard_ = 0;       // answers owed to a client that has left
  uint64_t exchanges_ = 0;
};
