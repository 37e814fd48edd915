// Command-line options of tarko310-sim.
#pragma once

#include <cstdint>
#include <string>

// CONNECT: the board connects out to HOST:PORT (a listening emulator).
enum class UartEndpointKind { PTY, TCP, RFC2217, CONNECT, STDIO };

struct BoardOptions {
  UartEndpointKind uart = UartEndpointKind::PTY;
  std::string tcp_host;
  uint16_t tcp_port = 0;
  bool uart_telnet = false;  // tcp or connect with ",telnet": Telnet framing, no COM port option
  std::string uart_link;
  std::string flash = "tarko310-flash.bin";
  std::string control;
  std::string spi;                // SPI master socket path; empty: none
  std::string uart_log;           // traffic log file; empty: none
  std::string pcap;               // packet capture file; empty: none
  uint32_t pcap_max_mb = 0;       // bound of a capture file in MiB; 0: none
  uint32_t update_ms = 60000;     // how long the boot loader's update mode lasts
  bool mac_given = false;
  uint8_t mac[6] = {};
  bool ignore_rts = false;
  bool uart_pace = true;   // bytes cross the UART at its line rate
  bool uart_strict = false;  // a host whose line settings disagree gets corrupted bytes
  bool wait_host = false;  // power on once a client holds the endpoint
  std::string world;            // radio world file; empty: the built-in world
  int32_t low_port_offset = -1; // -1: 0 when ports below 1024 may be bound, else 10000
  std::string medium;           // shared radio medium; empty: the module is alone
  int16_t rssi = -50;           // the soft AP's RSSI as other members hear it
  // --uart stdio: at the end of input that is not a terminal, end once the
  // firmware has written nothing for this long; or keep running.
  uint32_t eof_quiet_ms = 1000;
  bool stay_after_eof = false;
  bool firmware_child = false;  // hidden: this process is the firmware
  bool help = false;
  bool version = false;
};

// Returns false with a message in error when the command line is wrong.
bool parse_board_options(int argc, char** argv, BoardOptions& options, std::string& error);

const char* board_help_text();
const char* board_version_text();
