// AT+MHELP: lists every table entry that has a description.
#include <cstdio>
#include <cstring>

#include "at/cmd_table.h"
#include "console/console.h"

namespace {

// The label buffer is LABEL_NAME_MAX + 3 = 16 bytes, holding "AT", up to 13 name characters and
// the terminator, so "+MWIFIPS=" becomes "AT+MWIFIPS".
constexpr uint32_t LABEL_NAME_MAX = 13;

// "AT" and the name up to its "=".
void build_label(char* label, const char* name) {
  uint32_t length = 0;
  while (name[length] != '\0' && name[length] != '=' && length < LABEL_NAME_MAX) length++;
  snprintf(label, LABEL_NAME_MAX + 3, "AT%.*s", static_cast<int>(length), name);
}

}  // namespace

StatusCode QVCmd_MHELP(char*, const char*, uint32_t) {
  QVConsole_Print("Command        Description & Usage\r\n");
  // Stops at the terminating entry, whose name is null.
  for (const AtCommandEntry* entry = g_at_cmd_table; entry->name != nullptr; entry++) {
    if (entry->description == nullptr) continue;
    char label[LABEL_NAME_MAX + 3];
    build_label(label, entry->name);
    // The label is padded to 15 columns so descriptions line up under the header and above the
    // indented usage line.
    QVConsole_Print("%-15s%s\r\n", label, entry->description);
    if (entry->usage != nullptr) QVConsole_Print("               %s\r\n", entry->usage);
  }
  return ST_OK;
}
