// The AT command table searched by the dispatcher and listed by AT+MHELP.
#pragma once

#include <cstdint>

#include "at/status.h"

// Handler calling convention: (text after the command name, modifiable;
// table name; name length) -> status code printed by the dispatcher.
using AtCommandHandler = StatusCode (*)(char* args, const char* name, uint32_t name_len);

struct AtCommandEntry {
  const char* name;
  AtCommandHandler handler;
  const char* description;
  const char* usage;
};

// 41 commands followed by an all-empty terminating entry.
constexpr uint32_t AT_CMD_COUNT = 41;
extern const AtCommandEntry g_at_cmd_table[AT_CMD_COUNT + 1];

#define QV_HANDLER(cmd) StatusCode QVCmd_##cmd(char* args, const char* name, uint32_t name_len)

QV_HANDLER(WJOIN);
QV_HANDLER(WLEAVE);
QV_HANDLER(WSCAN);
QV_HANDLER(WSET);
QV_HANDLER(WSEC);
QV_HANDLER(WNET);
QV_HANDLER(WSTAT);
QV_HANDLER(WWPS);
QV_HANDLER(WREG);
QV_HANDLER(WADNS);
QV_HANDLER(SCON);
QV_HANDLER(SMGMT);
QV_HANDLER(SSEND);
QV_HANDLER(SDATA);
QV_HANDLER(SFORM);
QV_HANDLER(SOPT1);
QV_HANDLER(SOPT2);
QV_HANDLER(MPROF);
QV_HANDLER(MFDEF);
QV_HANDLER(MRESET);
QV_HANDLER(MMSG);
QV_HANDLER(MMAC);
QV_HANDLER(MINFO);
QV_HANDLER(MECHO);
QV_HANDLER(MHELP);
QV_HANDLER(MMCUPS);
QV_HANDLER(MWIFIPS);
QV_HANDLER(MTXP);
QV_HANDLER(MCERT);
QV_HANDLER(MEXT1);
QV_HANDLER(MCWUI);
QV_HANDLER(USET);
QV_HANDLER(MSPI);
QV_HANDLER(FPING);
QV_HANDLER(FDNS);
QV_HANDLER(FWEBS);
QV_HANDLER(FOTA);
QV_HANDLER(FGPIO);
QV_HANDLER(FSOCK);
QV_HANDLER(FS2WEB);
QV_HANDLER(SMODE);
