// Handlers of commands whose areas are not built yet: each answers
// "[ERROR]\r\n" until its area provides the real handler (then its line here
// goes away).
#include "at/cmd_table.h"
#include "at/status.h"

namespace {
StatusCode not_built_yet(char*, const char*, uint32_t) { return ST_ERROR; }
}  // namespace

#define QV_NOT_BUILT_YET(cmd) \
  QV_HANDLER(cmd) { return not_built_yet(args, name, name_len); }

QV_NOT_BUILT_YET(WJOIN)    // Wi-Fi association
QV_NOT_BUILT_YET(WLEAVE)   // Wi-Fi association
QV_NOT_BUILT_YET(WSCAN)    // Wi-Fi scan and status
QV_NOT_BUILT_YET(WSET)     // Wi-Fi settings
QV_NOT_BUILT_YET(WSEC)     // Wi-Fi settings
QV_NOT_BUILT_YET(WNET)     // Wi-Fi settings
QV_NOT_BUILT_YET(WSTAT)    // Wi-Fi scan and status
QV_NOT_BUILT_YET(WWPS)     // WPS association
QV_NOT_BUILT_YET(WREG)     // Wi-Fi settings
QV_NOT_BUILT_YET(WADNS)    // Wi-Fi settings
QV_NOT_BUILT_YET(SCON)     // socket connections
QV_NOT_BUILT_YET(SMGMT)    // socket channel table
QV_NOT_BUILT_YET(SSEND)    // send path and data mode
QV_NOT_BUILT_YET(SDATA)    // send path and data mode
QV_NOT_BUILT_YET(SFORM)    // receive path
QV_NOT_BUILT_YET(SOPT1)    // socket options and tests
QV_NOT_BUILT_YET(SOPT2)    // socket options and tests
QV_NOT_BUILT_YET(MMAC)     // radio management
QV_NOT_BUILT_YET(MWIFIPS)  // radio management
QV_NOT_BUILT_YET(MTXP)     // radio management
QV_NOT_BUILT_YET(FPING)    // ping and DNS query
QV_NOT_BUILT_YET(FDNS)     // ping and DNS query
QV_NOT_BUILT_YET(FWEBS)    // web server control
QV_NOT_BUILT_YET(FOTA)     // firmware update mode
QV_NOT_BUILT_YET(FGPIO)    // GPIO control
QV_NOT_BUILT_YET(FSOCK)    // socket options and tests
QV_NOT_BUILT_YET(FS2WEB)   // serial-to-web demo
QV_NOT_BUILT_YET(SMODE)    // socket options and tests

// The Wi-Fi link layer reports no interface up yet: the stack's 0.0.0.0.
void QVLink_InterfaceAddresses(uint32_t, uint32_t* ip, uint32_t* gateway) {
  *ip = 0;
  *gateway = 0;
}
