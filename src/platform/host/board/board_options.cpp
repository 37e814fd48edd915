/*
 * Turns the simulator's command line into a BoardOptions record and supplies its help and version
 * texts. parse_board_options walks argv once, splits "--name=value" forms, and hands each value to
 * a checker. The checkers are parse_uart for the serial endpoint, parse_mac for the MAC address
 * and parse_number_option for bounded integers. Each checker either writes into the options or
 * leaves a message in error, and the first failure stops the walk. One rule that spans several
 * options is checked after every argument has been seen, so the order of options on the line does
 * not matter for it.
 */
#include "platform/host/board/board_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build_settings.h"
#include "platform/host/radio/medium.h"

namespace {

// Accepts exactly six two-digit hex fields separated by colons, such as "02:00:5e:10:20:30".
// Rejects the all-zero address and any address whose first byte has its low (group) bit set; for
// example "01:00:5e:00:00:01" fails because 0x01 & 0x01 is 1. The mac array is written before
// those two checks, so it may hold rejected bytes when false is returned.
bool parse_mac(const std::string& text, uint8_t mac[6]) {
  // sscanf's %x needs unsigned int targets; each field is copied into a byte afterwards.
  unsigned value[6];
  // Catches any character after the sixth field. If one is present, sscanf returns 7 instead of 6
  // and the text is rejected.
  char tail = 0;
  // The length of 17 (six pairs plus five colons) together with "%2x" rules out one-digit fields
  // and extra characters before the count is even checked.
  if (text.size() != 17 ||
      sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &value[0], &value[1], &value[2], &value[3],
             &value[4], &value[5], &tail) != 6) {
    return false;
  }
  bool all_zero = true;
  for (int i = 0; i < 6; ++i) {
    // "%2x" reads at most two hex digits, so each value is at most 0xFF and fits in uint8_t.
    mac[i] = static_cast<uint8_t>(value[i]);
    all_zero = all_zero && mac[i] == 0;
  }
  // The first byte's low bit marks a group address, so only addresses with that bit clear are
  // accepted.
  return !all_zero && (mac[0] & 0x01) == 0;  // a unicast address
}

// HOST:PORT after a prefix, with an optional ",telnet" on tcp and connect.
bool parse_uart(const std::string& text, BoardOptions& options) {
  // "pty" and "stdio" must match the whole text and take no address. They change only the endpoint
  // kind, leaving tcp_host, tcp_port and uart_telnet as earlier options set them.
  if (text == "pty") {
    options.uart = UartEndpointKind::PTY;
    return true;
  }
  if (text == "stdio") {
    options.uart = UartEndpointKind::STDIO;
    return true;
  }
  // telnet_option records whether ",telnet" may follow the address. TCP and CONNECT allow it;
  // RFC2217 does not.
  struct Prefix {
    const char* text;
    UartEndpointKind kind;
    bool telnet_option;
  };
  // The three prefixes differ from their first letter on, so at most one of them can match a given
  // text.
  static constexpr Prefix PREFIXES[] = {{"tcp:", UartEndpointKind::TCP, true},
                                        {"connect:", UartEndpointKind::CONNECT, true},
                                        {"rfc2217:", UartEndpointKind::RFC2217, false}};
  const Prefix* prefix = nullptr;
  for (const Prefix& candidate : PREFIXES) {
    // rfind with position 0 succeeds only when the text starts with the candidate prefix.
    if (text.rfind(candidate.text, 0) == 0) prefix = &candidate;
  }
  if (prefix == nullptr) return false;
  // Works on a copy so that stripping ",telnet" leaves the caller's text intact for the error
  // message.
  std::string address = text;
  constexpr const char* TELNET_SUFFIX = ",telnet";
  // The length must be strictly greater than the suffix's, so a bare ",telnet" does not count as a
  // suffix. It then falls through to the prefix and port checks and fails there.
  const bool telnet = address.size() > strlen(TELNET_SUFFIX) &&
                      address.compare(address.size() - strlen(TELNET_SUFFIX), std::string::npos, TELNET_SUFFIX) == 0;
  // A Telnet suffix on "rfc2217:" is rejected.
  if (telnet && !prefix->telnet_option) return false;
  if (telnet) address.resize(address.size() - strlen(TELNET_SUFFIX));
  const size_t start = strlen(prefix->text);
  // The last colon separates the port, so the host part may itself contain colons. For example,
  // "tcp:::1:80" gives host "::1" and port 80.
  const size_t colon = address.rfind(':');
  // The prefix's own colon sits at start - 1. A colon at or before start therefore means there is
  // either no colon after the prefix or an empty host, as in "tcp::5000". The npos test catches
  // the case of no colon at all, because npos is larger than start.
  if (colon <= start || colon == std::string::npos) return false;
  std::string port = address.substr(colon + 1);
  char* end = nullptr;
  long number = strtol(port.c_str(), &end, 10);
  // An empty port, trailing characters or a value outside 0..65535 fails. Port 0 is let through
  // for "tcp:" and "rfc2217:", where the help text says it picks a free port.
  if (port.empty() || *end != '\0' || number < 0 || number > 65535) return false;
  // The board connects to a port that is there, not to "any free port".
  if (prefix->kind == UartEndpointKind::CONNECT && number == 0) return false;
  // Options are written only after every check has passed, so a rejected value leaves the earlier
  // endpoint settings unchanged.
  options.uart = prefix->kind;
  options.uart_telnet = telnet;
  options.tcp_host = address.substr(start, colon - start);
  options.tcp_port = static_cast<uint16_t>(number);
  return true;
}

// A decimal value of an option within [min, max].
bool parse_number_option(const std::string& option, const std::string& value, long min, long max, long& number,
                         std::string& error) {
  // number is written even when the check fails. Callers read it only on success.
  char* end = nullptr;
  number = strtol(value.c_str(), &end, 10);
  // Rejects an empty value, text left after the digits, and values outside the inclusive bounds.
  // For example, "--rssi" with "0" and bounds -120 and -1 yields: bad --rssi value '0' (-120 to
  // -1).
  if (value.empty() || *end != '\0' || number < min || number > max) {
    error = "bad " + option + " value '" + value + "' (" + std::to_string(min) + " to " + std::to_string(max) + ")";
    return false;
  }
  return true;
}

}  // namespace

// Returns false at the first bad argument, leaving options partly filled and error set. A later
// occurrence of an option overwrites an earlier one. It never sets help or version by itself from
// defaults; the caller decides what to do with those flags.
bool parse_board_options(int argc, char** argv, BoardOptions& options, std::string& error) {
  // Starts at 1 because argv[0] is the program name.
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    std::string value;
    bool has_inline_value = false;
    size_t equals = option.find('=');
    // Only arguments starting with "--" are split at their first '='. So "-h=x" stays whole and is
    // reported as unknown, while "--flash=a=b" gives the value "a=b".
    if (option.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
      has_inline_value = true;
    }
    // When the value was given inline, uses it. Otherwise it consumes the next argument by
    // advancing i, so the outer loop skips it. When no argument is left, it fails with "needs a
    // value".
    auto take_value = [&]() {
      if (has_inline_value) return true;
      if (i + 1 >= argc) {
        error = "option " + option + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    // Flag options ignore any inline value, so "--help=anything" still sets help.
    if (option == "--help" || option == "-h") {
      options.help = true;
    } else if (option == "--version") {
      options.version = true;
    } else if (option == "--stay-after-eof") {
      options.stay_after_eof = true;
    } else if (option == "--eof-quiet-ms") {
      long number = 0;
      // The range runs from 0 up to ten minutes in milliseconds.
      if (!take_value() || !parse_number_option(option, value, 0, 600000, number, error)) return false;
      options.eof_quiet_ms = static_cast<uint32_t>(number);
    } else if (option == "--firmware-child") {
      options.firmware_child = true;
    } else if (option == "--ignore-rts") {
      options.ignore_rts = true;
    } else if (option == "--uart-strict") {
      options.uart_strict = true;
    } else if (option == "--wait-host") {
      options.wait_host = true;
    } else if (option == "--uart") {
      if (!take_value()) return false;
      if (!parse_uart(value, options)) {
        error = "bad --uart value '" + value + "' (pty, stdio, tcp:HOST:PORT[,telnet], connect:HOST:PORT[,telnet] or rfc2217:HOST:PORT)";
        return false;
      }
    } else if (option == "--uart-pace") {
      if (!take_value()) return false;
      // Only the exact words "on" and "off" are accepted.
      if (value != "on" && value != "off") {
        error = "bad --uart-pace value '" + value + "' (on or off)";
        return false;
      }
      options.uart_pace = value == "on";
    } else if (option == "--update-ms") {
      long number = 0;
      // The minimum is 1 ms and the maximum is one day (86400000 ms). The value fits in uint32_t.
      if (!take_value() || !parse_number_option(option, value, 1, 86400000, number, error)) return false;
      options.update_ms = static_cast<uint32_t>(number);
    } else if (option == "--uart-link" || option == "--flash" || option == "--control" || option == "--spi" ||
               option == "--uart-log" || option == "--pcap") {
      if (!take_value()) return false;
      // These six path-like options share one branch and reject an empty value. Because take_value
      // accepts "--flash=", that case reaches this check.
      if (value.empty()) {
        error = "option " + option + " needs a non-empty value";
        return false;
      }
      // The chain maps the option name to its field. "--control" is the only name left in this
      // branch, so it is the final fallback.
      std::string& target = option == "--uart-link"  ? options.uart_link
                            : option == "--flash"    ? options.flash
                            : option == "--spi"      ? options.spi
                            : option == "--uart-log" ? options.uart_log
                            : option == "--pcap"     ? options.pcap
                                                     : options.control;
      target = value;
    } else if (option == "--pcap-max") {
      long number = 0;
      // The bound of 65536 MiB is the range the help text documents for --pcap-max.
      if (!take_value() || !parse_number_option(option, value, 1, 65536, number, error)) return false;
      options.pcap_max_mb = static_cast<uint32_t>(number);
    } else if (option == "--world") {
      if (!take_value()) return false;
      if (value.empty()) {
        error = "option --world needs a non-empty value";
        return false;
      }
      options.world = value;
    } else if (option == "--medium") {
      if (!take_value()) return false;
      // The name is checked by medium_name_problem. A non-empty returned text is the reason for
      // rejecting the name.
      const char* problem = medium_name_problem(value);
      if (*problem != '\0') {
        // Only the first 64 characters of the offending value are quoted, which keeps the message
        // short for a long argument.
        error = "bad --medium value '" + value.substr(0, 64) + "': " + problem;
        return false;
      }
      options.medium = value;
    } else if (option == "--rssi") {
      long number = 0;
      // Bounds -120 to -1 fit in int16_t. Zero and positive values are rejected.
      if (!take_value() || !parse_number_option(option, value, -120, -1, number, error)) return false;
      options.rssi = static_cast<int16_t>(number);
    } else if (option == "--low-port-offset") {
      long number = 0;
      // The maximum of 64511 keeps port+N for module ports below 1024 within 16 bits: 1023 + 64511
      // = 65534. The minimum of 0 means the command line cannot set the header's -1 default, which
      // stands for "choose automatically".
      if (!take_value() || !parse_number_option(option, value, 0, 64511, number, error)) return false;
      options.low_port_offset = static_cast<int32_t>(number);
    } else if (option == "--mac") {
      if (!take_value()) return false;
      // mac_given is set only after parse_mac succeeds. A rejected address therefore leaves the
      // flag unchanged, even though parse_mac may already have written bytes into options.mac.
      if (!parse_mac(value, options.mac)) {
        error = "bad --mac value '" + value + "' (a unicast address XX:XX:XX:XX:XX:XX)";
        return false;
      }
      options.mac_given = true;
    } else {
      // Quotes the argument as given, including any "=value", rather than the split option name.
      error = "unknown option '" + std::string(argv[i]) + "'";
      return false;
    }
  }
  // Checked after the loop, so "--uart-link" may come before or after "--uart pty". It must end up
  // paired with the PTY endpoint.
  if (!options.uart_link.empty() && options.uart != UartEndpointKind::PTY) {
    error = "--uart-link needs --uart pty";
    return false;
  }
  return true;
}

// Returns a pointer to a string literal with static storage. The caller must not free it.
const char* board_help_text() {
  return R"HELP(Usage: tarko310-sim [OPTION]...
Runs the Tarko310 firmware on a virtual board. A host program drives it
through the serial endpoint exactly as a host MCU drives the module's UART.

Options:
  --uart pty             Serial endpoint on a pseudo-terminal (default). The
                         slave path is printed on standard error as the line
                         "tarko310-sim: uart <path>". Raw mode, no echo.
  --uart-link PATH       With --uart pty: also make PATH a symlink to the
                         slave; it is removed when the simulator exits.
  --uart tcp:HOST:PORT   Serial endpoint on a TCP listening socket (raw bytes,
                         e.g. pyserial "socket://HOST:PORT"). Port 0 picks a
                         free port; the line "tarko310-sim: uart tcp:HOST:PORT"
                         tells which. One client at a time: a second client
                         waits in the listen queue until the first leaves.
  --uart tcp:HOST:PORT,telnet
                         As tcp, with Telnet framing for a client that
                         negotiates (a telnet program, an emulator's telnet
                         serial port): the board offers binary both ways,
                         suppress-go-ahead and echo (the module echoes),
                         answers or refuses each option, drops every other
                         command and any malformed sequence, takes IAC IAC
                         as the data byte 0xFF and doubles 0xFF it sends;
                         no negotiation byte reaches the firmware. Without
                         ",telnet" every byte value passes untouched.
  --uart connect:HOST:PORT[,telnet]
                         The board connects out to HOST:PORT, e.g. an
                         emulator's serial port listening there (QEMU
                         "-serial tcp:HOST:PORT,server=on"). When the far
                         side is not up yet or closes, the board tries again
                         after a short back-off (0.1 s, doubling up to 1 s);
                         the module runs on meanwhile as with its cable
                         unplugged: what it sends then is lost, as on an
                         open line. Standard error has one line per change:
                         "uart connect:HOST:PORT connected", "... not
                         connected (REASON), retrying". --wait-host powers
                         the module on at the first connection. ",telnet" as
                         for tcp, with this side as the telnet client.
  --uart rfc2217:HOST:PORT
                         Serial endpoint on a TCP listening socket speaking
                         the Telnet COM port option (RFC 2217), e.g. pyserial
                         "rfc2217://HOST:PORT": the client sets its line
                         settings (compared with the module's, see
                         --uart-strict), its RTS drives the module's CTS,
                         the module's RTS is its CTS (modem-state
                         notifications), it may purge the buffers and
                         suspend the module's output; 0xFF in data is
                         doubled both ways. A client that leaves is seen at
                         once whatever the flow control (its suspension
                         ends with it; bytes it sent that RTS still held
                         back are lost with it). Otherwise as tcp.
  --uart stdio           Serial endpoint on standard input and output; a
                         terminal is put in raw mode and restored on exit.
                         Ctrl-] quits. When the input is not a terminal and
                         ends (a pipe or a file), the simulator ends once the
                         firmware has read all of it and has written nothing
                         for --eof-quiet-ms since its last output and since
                         it read the last input byte. Such input waits
                         until the firmware has set up its UART (also after
                         a reset), so a script may send at once; typed input
                         that arrives before is lost, as on the module.
  --eof-quiet-ms MS      With --uart stdio: how long the firmware must be
                         silent after the end of the input (counted from its
                         last output and from the last input byte it read)
                         before the simulator ends (default 1000).
  --stay-after-eof       With --uart stdio: at the end of the input stop
                         reading and run on until a signal ends the simulator
                         (e.g. to go on through the control socket).
  --uart-pace on|off     Serial timing (default on): bytes cross the UART at
                         the module's line settings, both ways: one byte
                         takes (start + data + parity + stop bits) / baud,
                         e.g. 10 bits at 8N1, 11 at 8E1, and the firmware's
                         transmit routine takes that time. The rate is the
                         one the UART's divider really produces from the
                         baud rate set (60 MHz / 16 / divider): rates below
                         about 916 overflow the divider and come out as
                         another rate, rates above 3750000 (and 0) stop the
                         UART (nothing passes). Off: bytes pass as fast as
                         both sides take them (for fast test runs); with no
                         byte time to look at RTS in, the host's bytes queue
                         on the line (64 KB at most) and a full ring holds
                         the host back once that queue is full too.
  --uart-strict          Where the endpoint shows the host's line settings (a
                         PTY: its rate and stop bits; the kernel forces 8
                         data bits without parity on a PTY), bytes between
                         disagreeing ends do not pass cleanly: each byte is
                         a frame of its own, sampled by the receiver at its
                         own settings (wrong bytes, 0x00 and framing-error
                         bytes, dropped bytes). Without it a disagreement is
                         only logged, as "uart: host 115200 8N1, module 9600
                         8N1" when the ends fall out of agreement and "uart:
                         host and module agree (9600 8N1)" when they are
                         back. A fresh PTY starts at 115200 baud; standard
                         input and raw TCP never disagree.
  --uart-log FILE        Traffic log, appended to FILE: every byte crossing
                         the UART and the SPI link, one line per burst,
                         "<us> <dir> <bytes>" (us: CLOCK_MONOTONIC in
                         microseconds; dir: h>m host to module, m>h module to
                         host, spi>m and m>spi on the SPI link; printable
                         bytes as they are, a backslash doubled, others as
                         \xHH), and "<us> * <event>" for each firmware start
                         and end, module and host line settings, RTS and CTS
                         changes and (dis)agreement of the two ends. Each
                         line is written at once, so the bytes the firmware
                         sent before a crash are in the file.
  --pcap FILE            Packet capture (pcapng, for Wireshark and tshark):
                         every frame the module sends or receives, on its
                         two interfaces "station" and "soft AP" (each with
                         the module's MAC; a MAC changed by a reset adds
                         the pair again), with the direction flag set and
                         microsecond times of the --uart-log clock. A frame
                         the link drops (its loss, a fault, a full queue) is
                         recorded once, as sent by its sender, with the
                         comment "dropped on the link", and never as
                         received.
                         FILE is created or emptied; a path that cannot be
                         written stops the start with exit status 2. The
                         capture runs on across resets. A write error (a
                         full disk) stops it with one line on standard
                         error; the module runs on. See also "capture"
                         below and tools/timeline.py. Frames flow only on
                         the lwIP network stack (a build with
                         TARKO_NET_STACK=lwip: make lwip-build); on the
                         host-socket stack a capture holds its interfaces
                         and no frames.
  --pcap-max MB          Bound a capture file to MB MiB (1 to 65536): when
                         the next frame would pass it, FILE is renamed
                         FILE.1 (replacing an older FILE.1) and a new FILE
                         begins, so at most twice MB are kept, the newest
                         frames last. Default: no bound.
  --flash FILE           Flash file holding the configuration sections
                         (default ./tarko310-flash.bin; created on the first
                         write). Its directory must exist and be writable:
                         otherwise the start stops with exit status 2.
  --control PATH         Control socket (Unix stream socket) at PATH.
  --spi PATH             The module's SPI slave as a Unix stream socket at
                         PATH, for one SPI master client at a time (see "SPI
                         link" below; tools/spi_master.py is such a master).
  --update-ms MS         How long the boot loader's firmware-update mode lasts
                         before it starts the firmware again (default 60000).
  --mac XX:XX:XX:XX:XX:XX
                         The Wi-Fi chip's own MAC address (default: a locally
                         administered address derived from the absolute path
                         of the flash file, so each flash file keeps its own).
                         A valid unicast MAC stored in the Wi-Fi configuration
                         section takes precedence.
  --world FILE           Radio world (TOML): access points, their networks,
                         the conditions of their links, scripted events and
                         the radio's timing ("fast" or "field"); see
                         docs/radio-world.md. Default:
                         the built-in world, where the factory profile joins
                         "TarkoAP". A bad file stops the start with
                         FILE:LINE: reason.
  --medium NAME          Share a radio medium with every other simulator
                         started with the same NAME (1 to 32 letters, digits,
                         '-', '_', '.', not starting with '.'): each module's
                         soft AP, while it is up, is an access point in the
                         others' worlds, which they scan and join (DHCP from
                         the AP module, traffic between the modules). A
                         medium that cannot be joined, or that shrinks or
                         is overwritten later, is left with one line on
                         standard error: the module goes on alone. See
                         docs/radio-world.md.
  --rssi DBM             The RSSI (-120 to -1) at which the other members of
                         the medium hear this module's soft AP (default -50).
  --low-port-offset N    Module ports below 1024 on loopback addresses are
                         carried at port+N on the host. Default: 0 (bound
                         directly) when the simulator may bind them, else
                         10000.
  --ignore-rts           Model a host that ignores RTS: input is taken at any
                         time and a full receive ring overwrites its oldest
                         bytes, as the receive DMA does on silicon. By
                         default the host honours RTS: while RTS is high no
                         byte is taken from the endpoint (unpaced: beyond the
                         queue on the line) and nothing is lost.
                         The receive ring fills until it is really full, so
                         RTS rises 30 bytes before full whenever the firmware
                         falls behind the line, busy or not.
  --wait-host            Power the module on only once a client holds the
                         endpoint (PTY slave opened, TCP client connected),
                         so the client sees the power-on output. An RFC 2217
                         client must also have opened its port: the module
                         powers on at its first purge of the client-to-module
                         buffer (pyserial's last step in opening a port,
                         after it has emptied what it received), or after a
                         second in which a client that purges nothing sent
                         no byte.
  -h, --help             Show this text.
  --version              Show the version of the simulator and its firmware.

One simulator per path: the flash file, the control and SPI sockets and the
PTY link are claimed with a lock file beside each (PATH.lock, removed on
exit). A second simulator given a path in use stops at once with exit status
2 and names the process that holds it; it neither shares the flash file nor
takes the socket over.

Serial bytes pass unchanged both ways: no CR/LF translation, no echo.
While no client holds the endpoint (PTY slave closed, no TCP client, connect:
not connected), the module's output is discarded, so the module never blocks
on it. A PTY that no client has held for a second is looked at every 200 ms
(an idle simulator costs little CPU): a new client's first bytes may wait that
long, and are not lost.

Resets: a system reset, a pin reset ("reset" below), a watchdog reset or a
crash of the firmware restarts it as a fresh process; the endpoint (PTY path
and a TCP connection), the flash file, the GPIO input levels and the
reset cause survive. Output the firmware wrote before a reset is delivered.
Bytes the host sent that the firmware had not yet received when it reset, and
bytes the host sends while no firmware runs, are lost, as a real UART loses
them. Bytes that arrive after the restart wait until the firmware starts its
UART.

Hardware watchdog: a firmware that does not refresh it for 29440 ms is
killed and restarted with reset cause "watchdog".

SPI link (--spi): every byte the master writes is one exchange; the module
answers every exchange, in order, and reports its two lines, data-ready
(GPIO 13: clock while it is high) and drop (GPIO 9: falls when the module
dropped a received byte). Everything the module sends is a 2-byte message
(status, data):
  status bit 7  1: the answer to one exchange, data = the byte the module
                shifted out; 0: a line report, data = 0, sent when the
                client connects and whenever a line changes
  status bit 0  data-ready level        status bit 1  drop line level
  status bit 2  no firmware ran this exchange (reset, boot loader): the
                byte was lost, data = 0xFF
The link and its client survive resets. Bytes a master sends while the
firmware starts wait until the firmware has set up its SPI slave.

Function button (GPIO 2, reads 0 while pressed): see the "button" control
commands. Firmware-update mode: the firmware hands over to the boot loader
and stops; the board logs "boot loader: firmware update mode, network
TARKO_OTA_<MAC>"; no firmware runs (serial and SPI input is lost) until
"update leave" or the update time (--update-ms) has passed, then the
firmware starts with reset cause "boot-loader".

Flash file layout (one file, gaps and absent bytes read as erased 0xFF):
  0x0000  application section     544 bytes
  0x0400  Wi-Fi config section    830 bytes
  0x0800  security section       6160 bytes
Each section write replaces the file atomically (new file, fsync, rename),
so a kill at any instant leaves the old or the new section, never a mix.

Control protocol (--control): one command per line, one answer line each,
"OK ..." or "ERROR <reason>". Several clients may connect at once.
  help                 OK commands: <list>
  leds                 OK link=on|off data=on|off   (lit = pin driven low;
                       link LED GPIO 11, data-mode LED GPIO 12)
  gpio get N           OK gpio N mode=input|output|unset level=0|1
                       (outputs: the driven level; others: the level the
                       firmware reads)
  gpio set N 0|1       OK gpio N input=0|1   (level driven onto the pin from
                       outside, e.g. GPIO 2, the button, reads 0 pressed)
  gpio release N       OK gpio N input=none  (stop driving: the pull decides)
  rts                  OK rts=high|low
  cts                  OK cts=high|low   (the module's CTS input)
  cts high|low         OK cts=high|low
  resets               OK count=N cause=power-on|software|watchdog|pin|crash|
                       boot-loader
                       (count: resets since the simulator started)
  reset                OK count=N cause=pin   (pin reset: restart now)
  freeze MS            OK frozen ms=MS   (stop the firmware for MS ms, as a
                       hung CPU; the watchdog keeps counting)
  status               OK state=running|stopped pid=N uptime_ms=N
  world                OK aps=N followed by one entry per access point
                       (" I=BSSID/\"SSID\"/in|out/RSSI"; the medium's module
                       APs follow the file's with "/module" added)
  ap AP [in|out|rssi DBM|wps pbc|pin [MS]|wps close]
                       show or change access point AP (index or BSSID;
                       a module AP: in|out and rssi for this module only)
  assoc                OK sta=... ap=... : the module's association,
                       addresses and radio settings
  services             OK low_ports=... and where each listening service
                       of the module is reached on the host
  link AP|softap [clear|KEY=VALUE...]
                       OK link ap=I|softap latency_ms=.. jitter_ms=..
                       rate_kbps=.. loss_percent=.. segment_bytes=..
                       rssi_loss=on|off: show, set or clear the conditions
                       of the link to access point AP (or of the soft AP)
  fault [TARGET KIND]  TARGET all|port=P|peer=A.B.C.D:P, KIND stall|resume|
                       reset|halfclose|drop N: a fault on the module's
                       matching connections or datagrams; alone: OK faults=N
                       and the recent faults with their hits
  button               OK button=pressed|released queued=N (presses to come)
  button press         OK button=pressed    (held until released)
  button release       OK button=released
  button presses N [GAP_MS [HOLD_MS]]
                       OK button presses=N gap_ms=G hold_ms=H: N presses
                       (1 to 100), one every GAP_MS (default 300, at most
                       60000), each held HOLD_MS (default 150, below GAP_MS);
                       replaces a sequence still running. The firmware polls
                       every 100 ms and acts 500 ms after the last press.
  spi                  OK spi client=yes|no ready=0|1 drop=0|1 mode=off|
                       cpolN-cphaN-msb|lsb exchanges=N
  capture              OK capture=off, or OK capture=on file=FILE frames=N
  capture FILE         start a capture to FILE (as --pcap, with --pcap-max):
                       OK capture=on file=FILE frames=0; ERROR when FILE
                       cannot be written or a capture is running
  capture stop         OK capture=off file=FILE frames=N (the frames in the
                       capture; OK capture=off when none ran)
  update               OK update=on network=TARKO_OTA_<MAC> remaining_ms=N,
                       or OK update=off
  update leave         OK update=off   (the firmware starts again)
  netstat              OK malformed=N sta=up|down sta.sent=N sta.received=N
                       sta.arp=N sta.dhcp=N sta.dns=N sta.dropped=N and the
                       drops by cause (sta.malformed= .ethertype= .down=
                       .loss= .queue= .busy= .fault= .unrouted=), then the
                       same for ap: the frames of the module's interfaces
                       (the lwIP build; all 0 with the host-socket stack)
Anything else: "ERROR unknown command: <word>"; a line longer than 255
characters: "ERROR line too long". An answer that repeats a word of the
command line shows it only when it is printable ASCII, else as
"<unprintable>".

Standard error carries one line per firmware start:
  tarko310-sim: firmware started (count=N cause=X)
)HELP";
}

// Adjacent literal concatenation requires TARKO_VERSION from build_settings.h to expand to a
// string literal. The result ends with a newline, so the caller can print it as is.
const char* board_version_text() { return "tarko310-sim " TARKO_VERSION "\n"; }
