// tarko310-sim: the board process, or with the hidden --firmware-child
// option the firmware process the board starts.
#include <cstdio>
#include <string>

#include "platform/host/board/board_options.h"
#include "platform/host/board/board_supervisor.h"
#include "platform/host/board/firmware_host.h"

int main(int argc, char** argv) {
  BoardOptions options;
  std::string error;
  if (!parse_board_options(argc, argv, options, error)) {
    fprintf(stderr, "tarko310-sim: %s\nTry 'tarko310-sim --help'.\n", error.c_str());
    return 2;
  }
  if (options.firmware_child) firmware_main();
  if (options.help) {
    fputs(board_help_text(), stdout);
    return 0;
  }
  if (options.version) {
    fputs(board_version_text(), stdout);
    return 0;
  }
  static Board board;
  return board.run(options);
}
