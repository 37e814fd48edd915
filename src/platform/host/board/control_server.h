// The control socket: a Unix stream socket where test tools and people read
// and drive the board's pins and state, one text command per line and one
// answer line each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/host/board/poll_set.h"

class Board;

// Longest command line accepted (without its line end).
constexpr size_t CONTROL_LINE_MAX = 255;

// The answer line (without line end) to one command line. An answer quotes
// the client's words only through host_echo() (host_text.h).
std::string control_execute(Board& board, std::string_view line);

class ControlServer {
 public:
  bool open(const std::string& path, std::string& error);
  void close();
  void collect(PollSet& poll_set, Board& board);

 private:
  struct Client {
    int fd = -1;
    std::string input;
    std::string output;
    bool skipping_long_line = false;
  };
  void accept_client();
  void read_client(Client& client, Board& board);
  void handle_line(Client& client, Board& board, std::string_view line);
  void flush_client(Client& client);
  void close_client(Client& client);

  std::string path_;
  int listen_fd_ = -1;
  std::vector<Client> clients_;
};
