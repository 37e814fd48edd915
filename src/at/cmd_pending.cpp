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

// The link-up routine runs this one: a level-3 line tells why nothing opens.
#define QV_NOT_AVAILABLE_YET(cmd)                                          \
  QV_HANDLER(cmd) {                                                        \
    QVConsole_Log("QVCmd_" #cmd " : not available in this firmware build"); \
    return not_built_yet(args, name, name_len);                            \
  }

QV_NOT_AVAILABLE_YET(FWEBS)  // web server control
