// The AT command table. Order matters: the dispatcher takes the first entry
// whose name is a prefix of the line, and AT+MHELP lists entries in this
// order, skipping those without a description.
#include "at/cmd_table.h"

// clang-format off
const AtCommandEntry g_at_cmd_table[] = {
  {"+WJOIN",   QVCmd_WJOIN,   "WiFi Association",                    nullptr},
  {"+WLEAVE",  QVCmd_WLEAVE,  "WiFi Disassociation",                 nullptr},
  {"+WSCAN",   QVCmd_WSCAN,   "WiFi Scan",                           "=<SSID>,<BSSID>,<Channel>"},
  {"+WSET=",   QVCmd_WSET,    "WiFi Configuration",                  "=? or =<WiFiMode>,<SSID>,<BSSID>,<Channel>"},
  {"+WSEC=",   QVCmd_WSEC,    "WiFi Security Configuration",         "=? or =<WiFiMode>,<SecType>,<PreSharedKey>"},
  {"+WNET=",   QVCmd_WNET,    "Network Configuration",               "=? or =<DHCP>,<IP>,<SN>,<GW>"},
  {"+WSTAT",   QVCmd_WSTAT,   "Get Current WiFi Status",             nullptr},
  {"+WWPS=",   QVCmd_WWPS,    "WiFi WPS Association",                "=<Mode>,<PinNum>"},
  {"+WREG=",   QVCmd_WREG,    "Country Configuration",               "=? or =<Country>"},
  {"+WADNS=",  QVCmd_WADNS,   "Add DNS Server",                      "=? or =<DNSServer1>,<DNSServer2>"},
  {"+SCON=",   QVCmd_SCON,    "Socket Open/Connect",                 "=? or =<OpenTyp>,<SockTyp>,<R-IP>,<R-Port>,<L-Port>,<D-Mode>"},
  {"+SMGMT=",  QVCmd_SMGMT,   "Socket View/Close",                   "=? or =<SocketID>"},
  {"+SSEND=",  QVCmd_SSEND,   "Send Data",                           "=<SocketID>,<RemoteIP>,<RemotePort>,<SendSize>"},
  {"+SDATA",   QVCmd_SDATA,   "Return to Data Mode",                 nullptr},
  {"+SFORM=",  QVCmd_SFORM,   "Define Data Receive Header Form",     "=? or =<Format>,<Start>,<Delim>,<End>,<Cls1>,<Cls2>"},
  {"+SOPT1=",  QVCmd_SOPT1,   nullptr,                               nullptr},
  {"+SOPT2=",  QVCmd_SOPT2,   nullptr,                               nullptr},
  {"+MPROF=",  QVCmd_MPROF,   "Profile Management",                  "=<Action>"},
  {"+MFDEF=",  QVCmd_MFDEF,   "Factory Reset",                       "=FR"},
  {"+MRESET",  QVCmd_MRESET,  "Reset",                               nullptr},
  {"+MMSG=",   QVCmd_MMSG,    "Set Message Print Level",             "=? or =<Level>"},
  {"+MMAC=",   QVCmd_MMAC,    "Set MAC Address",                     "=? or =<MAC>"},
  {"+MINFO",   QVCmd_MINFO,   "Get System Information",              nullptr},
  {"+MECHO=",  QVCmd_MECHO,   "Set/Get Echo Mode",                   "=? or =<Mode>"},
  {"+MHELP",   QVCmd_MHELP,   "Print Command Description and Usage", nullptr},
  {"+MMCUPS=", QVCmd_MMCUPS,  "ToDo",                                nullptr},
  {"+MWIFIPS=", QVCmd_MWIFIPS, "Wi-Fi Power Save Mode Enable/Disable", "=? or =<Action>,<Delay> (<Delay> can be used when set 2 of <Action> parameter"},
  {"+MTXP=",   QVCmd_MTXP,    "ToDo",                                nullptr},
  {"+MCERT=",  QVCmd_MCERT,   "ToDo",                                nullptr},
  {"+MEXT1=",  QVCmd_MEXT1,   nullptr,                               nullptr},
  {"+MCWUI=",  QVCmd_MCWUI,   nullptr,                               nullptr},
  {"+USET=",   QVCmd_USET,    "UART Configuration",                  "=? or =<BR>,<Parity>,<WordL>,<StopB>,<FlowC>"},
  {"+MSPI=",   QVCmd_MSPI,    "SPI Configuration",                   "=<STDIOmode>,<Rising/Falling Edge>,<Idle Low/High>,<MSB/LSB First>"},
  {"+FPING=",  QVCmd_FPING,   "PING Test",                           "=<RepeatCnt>,<TargetIP>"},
  {"+FDNS=",   QVCmd_FDNS,    "DNS Query",                           "=<HostName>,<Timeout>"},
  {"+FWEBS=",  QVCmd_FWEBS,   "WEB Server Start/Stop",               "=? or =<Action>,<Type>"},
  {"+FOTA",    QVCmd_FOTA,    nullptr,                               nullptr},
  {"+FGPIO=",  QVCmd_FGPIO,   nullptr,                               nullptr},
  {"+FSOCK=",  QVCmd_FSOCK,   "SOCKET Extension Option",             "=<Option>,<Value>"},
  {"+FS2WEB=", QVCmd_FS2WEB,  nullptr,                               nullptr},
  {"+SMODE=",  QVCmd_SMODE,   nullptr,                               nullptr},
  {nullptr, nullptr, nullptr, nullptr},
};
// clang-format on

static_assert(sizeof(g_at_cmd_table) / sizeof(g_at_cmd_table[0]) == AT_CMD_COUNT + 1);
