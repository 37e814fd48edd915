// AT+MPROF and AT+MFDEF: the profile as a whole, and the factory reset.
#include <cstring>

#include "app/app.h"
#include "at/cmd_table.h"
#include "at/status.h"
#include "platform/dct.h"
#include "profile/profile.h"

namespace {

bool is_either(const char* args, const char* upper, const char* lower) {
  if (args == nullptr) return false;
  return std::strcmp(args, upper) == 0 || std::strcmp(args, lower) == 0;
}

}  // namespace

StatusCode QVCmd_MPROF(char* args, const char*, uint32_t) {
  // VD reads the image at the application section's flash address, so it shows what was last
  // saved; VG shows the RAM working copy.
  if (is_either(args, "VD", "vd")) {
    const auto* stored = reinterpret_cast<const DeviceProfile*>(dct_section_address(DCT_APP_SECTION));
    QVProfile_Print(*stored);
    return ST_OK;
  }
  if (is_either(args, "VG", "vg")) {
    QVProfile_Print(g_profile);
    return ST_OK;
  }
  if (is_either(args, "L", "l")) {
    // Drops working-copy changes not yet saved.
    QVProfile_Load();
    return ST_OK;
  }
  if (is_either(args, "S", "s")) {
    QVProfile_Save();
    // The Wi-Fi section is mirrored too, so the driver joins with what was just saved.
    QVProfile_SyncWifiConfig();
    return ST_OK;
  }
  return ST_INVALID_INPUT;
}

void QVProfile_FactoryReset() {
  QVProfile_SetDefaults();
  QVProfile_Save();
  QVS2w_StatusNotify(ST_OK, 0);
  QVApp_Reset();
}

StatusCode QVCmd_MFDEF(char* args, const char*, uint32_t) {
  if (!is_either(args, "FR", "fr")) return ST_INVALID_INPUT;
  // No return follows because the factory reset never returns.
  QVProfile_FactoryReset();
}
