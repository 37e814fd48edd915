// Data-path state shared by the main loop, the status printer and the socket
// service.
#include "net/data_path.h"

std::atomic<uint8_t> g_data_mode{0};
std::atomic<uint8_t> g_cur_scid{SCID_NONE};
std::atomic<uint8_t> g_dmode_channel{0};
std::atomic<uint32_t> g_tx_len{0};

// Data mode cannot be entered until the socket service provides the send
// path; a byte that arrives in data mode is dropped.
void QVS2w_DataModeInput(uint8_t) {}
