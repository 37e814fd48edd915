// An example host firmware for the Tarko310 module, as a customer's MCU
// would run it: it waits for the module's banner, selects the UART, joins
// the network, opens a TCP client channel in data mode to the server given
// on its command line ("IP:PORT") and sends a numbered telemetry line every
// second. Every few lines it leaves data mode with "+++", asks for the link
// status (AT+WSTAT) and goes back with AT+SDATA. A closed channel
// ([DISCONNECT n]) is reopened; after a lost link ([Link-Down Event]) it
// waits for the module's rejoin ([Link-Up Event]) and reopens. What it does
// goes to the console.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"

namespace {

constexpr uint32_t TELEMETRY_PERIOD_MS = 1000;
constexpr uint32_t LINES_BETWEEN_STATUS = 5;
constexpr uint32_t SELECT_WAIT_MS = 3000;   // a selected module does not restart
constexpr uint32_t COMMAND_WAIT_MS = 5000;
constexpr uint32_t JOIN_WAIT_MS = 30000;
constexpr uint32_t OPEN_WAIT_MS = 10000;    // a connect fails within about 5 s
constexpr uint32_t ESCAPE_WAIT_MS = 4000;   // the escape answers after 1 s of silence
constexpr uint32_t RETRY_PAUSE_MS = 1000;
constexpr uint32_t REJOIN_WAIT_MS = 20000;  // then join anew
constexpr size_t LINE_MAX = 128;

enum class Step { BANNER, SELECT, CHECK, JOIN, OPEN, DATA, ESCAPE, STATUS, RESUME, WAIT_LINK, PAUSE };
enum class Status { NONE, OK, ERROR };

struct Host {
  Step step = Step::BANNER;
  Step after_pause = Step::CHECK;
  uint32_t deadline = 0;
  Status status = Status::NONE;
  bool link_up = false;
  bool connected = false;     // [CONNECT n] seen for the channel being opened
  int channel = -1;
  uint32_t sequence = 0;      // the next telemetry line's number
  uint32_t lines_in_data = 0; // since the last status query
  uint32_t next_line_ms = 0;
  char server_ip[16] = "127.0.0.1";
  unsigned server_port = 7000;
};

Host s_host;
char s_line[LINE_MAX];
size_t s_line_length = 0;

void send_text(const char* text) { module_uart_write(text, std::strlen(text)); }

void command(const char* text, Step next, uint32_t wait_ms) {
  s_host.status = Status::NONE;
  send_text(text);
  send_text("\r");
  s_host.step = next;
  s_host.deadline = board_now_ms() + wait_ms;
}

void pause_then(Step next, uint32_t ms) {
  s_host.step = Step::PAUSE;
  s_host.after_pause = next;
  s_host.deadline = board_now_ms() + ms;
}

void open_channel() {
  char text[64];
  std::snprintf(text, sizeof text, "AT+SCON=O,TCN,%s,%u,,1", s_host.server_ip, s_host.server_port);
  s_host.connected = false;
  console_line("opening a TCP channel to %s:%u", s_host.server_ip, s_host.server_port);
  command(text, Step::OPEN, OPEN_WAIT_MS);
}

void join() {
  console_line("joining the network");
  command("AT+WJOIN", Step::JOIN, JOIN_WAIT_MS);
}

bool in_channel_step() {
  return s_host.step == Step::OPEN || s_host.step == Step::DATA || s_host.step == Step::ESCAPE ||
         s_host.step == Step::STATUS || s_host.step == Step::RESUME;
}

// The channel went away: reopen it once the link allows.
void channel_lost() {
  s_host.channel = -1;
  s_host.connected = false;
  if (s_host.link_up) {
    pause_then(Step::OPEN, RETRY_PAUSE_MS);
  } else {
    s_host.step = Step::WAIT_LINK;
    s_host.deadline = board_now_ms() + REJOIN_WAIT_MS;
  }
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// One line from the module: status lines, events, the banner, AT+WSTAT's row.
void on_line(const char* line) {
  if (std::strstr(line, "(Orvane Co.Ltd)") != nullptr) {
    if (s_host.step == Step::BANNER) {
      console_line("module is up: %s", line);
      send_text("\r");  // a factory module takes the first byte as its interface choice
      s_host.step = Step::SELECT;
      s_host.deadline = board_now_ms() + SELECT_WAIT_MS;
    } else if (s_host.step == Step::SELECT) {
      console_line("UART selected, module restarted");
      command("AT", Step::CHECK, COMMAND_WAIT_MS);
    } else {
      console_line("module restarted");
      s_host.link_up = false;
      s_host.channel = -1;
      command("AT", Step::CHECK, COMMAND_WAIT_MS);
    }
  } else if (std::strcmp(line, "[OK]") == 0) {
    s_host.status = Status::OK;
  } else if (starts_with(line, "[ERROR")) {
    s_host.status = Status::ERROR;
    console_line("module answered %s", line);
  } else if (std::strcmp(line, "[Link-Up Event]") == 0) {
    s_host.link_up = true;
    console_line("link up");
    if (s_host.step == Step::WAIT_LINK) pause_then(Step::OPEN, 0);
  } else if (std::strcmp(line, "[Link-Down Event]") == 0) {
    console_line("link lost");
    s_host.link_up = false;
    if (in_channel_step() || s_host.step == Step::PAUSE) channel_lost();
  } else if (starts_with(line, "[CONNECT ")) {
    s_host.channel = static_cast<int>(std::strtol(line + 9, nullptr, 16));
    s_host.connected = true;
  } else if (starts_with(line, "[DISCONNECT ")) {
    console_line("channel %ld closed", std::strtol(line + 12, nullptr, 16));
    if (in_channel_step()) channel_lost();
  } else if (starts_with(line, "STA/") || starts_with(line, "AP/") || starts_with(line, "Down/")) {
    console_line("status %s", line);
  }
}

void take_module_output() {
  uint8_t byte = 0;
  while (module_uart_read(byte)) {
    if (byte == '\n') {
      s_line[s_line_length] = '\0';
      if (s_line_length > 0 && s_line[s_line_length - 1] == '\r') s_line[s_line_length - 1] = '\0';
      on_line(s_line);
      s_line_length = 0;
    } else if (s_line_length + 1 < LINE_MAX) {
      s_line[s_line_length++] = static_cast<char>(byte);
    }
  }
}

void send_telemetry(uint32_t now) {
  char text[64];
  std::snprintf(text, sizeof text, "telemetry seq=%lu uptime_ms=%lu\r\n", static_cast<unsigned long>(s_host.sequence),
                static_cast<unsigned long>(now));
  send_text(text);
  console_line("sent seq=%lu", static_cast<unsigned long>(s_host.sequence));
  ++s_host.sequence;
  ++s_host.lines_in_data;
  s_host.next_line_ms = now + TELEMETRY_PERIOD_MS;
}

// What the current step does on its own: answers, time-outs, the period.
void run_step(uint32_t now) {
  const bool expired = static_cast<int32_t>(now - s_host.deadline) >= 0;
  switch (s_host.step) {
    case Step::BANNER:
      break;
    case Step::SELECT:
      if (expired) command("AT", Step::CHECK, COMMAND_WAIT_MS);  // already selected
      break;
    case Step::CHECK:
      if (s_host.status == Status::OK) {
        join();
      } else if (s_host.status == Status::ERROR || expired) {
        command("AT", Step::CHECK, COMMAND_WAIT_MS);
      }
      break;
    case Step::JOIN:
      if (s_host.status == Status::OK) {
        s_host.link_up = true;
        console_line("joined");
        open_channel();
      } else if (s_host.status == Status::ERROR || expired) {
        console_line("join failed, trying again");
        pause_then(Step::JOIN, RETRY_PAUSE_MS);
      }
      break;
    case Step::OPEN:
      if (s_host.status == Status::OK && s_host.connected) {
        console_line("channel %d open, data mode", s_host.channel);
        s_host.step = Step::DATA;
        s_host.lines_in_data = 0;
        s_host.next_line_ms = now;
      } else if (s_host.status == Status::ERROR) {
        if (!s_host.link_up) {
          channel_lost();
        } else {
          pause_then(Step::OPEN, RETRY_PAUSE_MS);
        }
      } else if (expired) {
        console_line("no answer to the open, trying again");
        pause_then(Step::OPEN, RETRY_PAUSE_MS);
      }
      break;
    case Step::DATA:
      if (static_cast<int32_t>(now - s_host.next_line_ms) < 0) break;
      if (s_host.lines_in_data >= LINES_BETWEEN_STATUS) {
        // "+++" and a second of silence: the module answers [OK] in command mode.
        s_host.status = Status::NONE;
        send_text("+++");
        s_host.step = Step::ESCAPE;
        s_host.deadline = now + ESCAPE_WAIT_MS;
      } else {
        send_telemetry(now);
      }
      break;
    case Step::ESCAPE:
      if (s_host.status == Status::OK) {
        command("AT+WSTAT", Step::STATUS, COMMAND_WAIT_MS);
      } else if (expired) {
        console_line("escape not answered, staying in data mode");
        s_host.step = Step::DATA;
        s_host.lines_in_data = 0;
      }
      break;
    case Step::STATUS:
      if (s_host.status != Status::NONE || expired) command("AT+SDATA", Step::RESUME, COMMAND_WAIT_MS);
      break;
    case Step::RESUME:
      if (s_host.status == Status::OK) {
        console_line("back in data mode");
        s_host.step = Step::DATA;
        s_host.lines_in_data = 0;
      } else if (s_host.status == Status::ERROR || expired) {
        channel_lost();
      }
      break;
    case Step::WAIT_LINK:
      if (expired) join();  // the module did not rejoin by itself
      break;
    case Step::PAUSE:
      if (!expired) break;
      if (s_host.after_pause == Step::OPEN) {
        open_channel();
      } else if (s_host.after_pause == Step::JOIN) {
        join();
      } else {
        command("AT", Step::CHECK, COMMAND_WAIT_MS);
      }
      break;
  }
}

// "IP:PORT" anywhere on the command line names the server; without one
// (or without semihosting) it is 127.0.0.1:7000.
void read_server(const char* line) {
  for (const char* word = line; *word != '\0';) {
    const size_t length = std::strcspn(word, " ");
    const char* colon = static_cast<const char*>(std::memchr(word, ':', length));
    if (colon != nullptr && static_cast<size_t>(colon - word) < sizeof s_host.server_ip) {
      std::memcpy(s_host.server_ip, word, colon - word);
      s_host.server_ip[colon - word] = '\0';
      s_host.server_port = static_cast<unsigned>(std::strtoul(colon + 1, nullptr, 10));
    }
    word += length;
    while (*word == ' ') ++word;
  }
}

}  // namespace

[[noreturn]] void host_main() {
  read_server(board_command_line());
  console_line("example host program, server %s:%u; waiting for the module", s_host.server_ip, s_host.server_port);
  for (;;) {
    take_module_output();
    run_step(board_now_ms());
    board_idle();
  }
}
