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

// The answer line (without line end) to one command line.
std::string control_execute(Board& board, std::string_view line);

// A word of the command line as an answer may repeat it: itself when it is
// printable ASCII, "<unprintable>" otherwise, so that no control byte of the
// client's line reaches the answer line.
std::string control_echo(std::string_view word);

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
