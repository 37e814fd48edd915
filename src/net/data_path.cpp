// Data-path state shared by the main loop, the status printer and the socket
// service.
#include "net/data_path.h"

std::atomic<uint8_t> g_data_mode{0};
std::atomic<uint8_t> g_cur_scid{SCID_NONE};
std::atomic<uint8_t> g_dmode_channel{0};
std::atomic<uint32_t> g_tx_len{0};
