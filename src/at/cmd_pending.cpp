// Handlers of commands whose areas are not built yet: each answers
// "[ERROR]\r\n" until its area provides the real handler (then its line here
// goes away).
#include "at/cmd_table.h"
#include "at/status.h"
#include "console/console.h"

namespace {
StatusCode not_built_yet(char*, const char*, uint32_t) { return ST_ERROR; }
}  // namespace

#define QV_NOT_BUILT_YET(cmd) \
  QV_HANDLER(cmd) { return not_built_yet(args, name, name_len); }

// The link-up routine runs these two: a level-3 line tells why nothing opens.
#define QV_NOT_AVAILABLE_YET(cmd)                                          \
  QV_HANDLER(cmd) {                                                        \
    QVConsole_Log("QVCmd_" #cmd " : not available in this firmware build"); \
    return not_built_yet(args, name, name_len);                            \
  }

QV_NOT_AVAILABLE_YET(SCON)  // socket connections
QV_NOT_BUILT_YET(SMGMT)    // socket channel table
QV_NOT_BUILT_YET(SSEND)    // send path and data mode
QV_NOT_BUILT_YET(SDATA)    // send path and data mode
QV_NOT_BUILT_YET(SFORM)    // receive path
QV_NOT_BUILT_YET(SOPT1)    // socket options and tests
QV_NOT_BUILT_YET(SOPT2)    // socket options and tests
QV_NOT_AVAILABLE_YET(FWEBS)  // web server control
QV_NOT_BUILT_YET(FOTA)     // firmware update mode
QV_NOT_BUILT_YET(FSOCK)    // socket options and tests
QV_NOT_BUILT_YET(SMODE)    // socket options and tests
