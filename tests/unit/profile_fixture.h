// Common start state for the profile, serial and start-up tests: fakes reset,
// RAM profile at factory settings, output on the UART only, command mode.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "at/cmd_table.h"
#include "at/reader.h"
#include "fakes/fakes.h"
#include "net/data_mode.h"
#include "profile/profile.h"
#include "serial/serial.h"

// Runs a command handler on a modifiable copy of args.
inline StatusCode run(AtCommandHandler handler, const char* args) {
  char buffer[96];
  std::strncpy(buffer, args, sizeof(buffer) - 1);
  buffer[sizeof(buffer) - 1] = '\0';
  return handler(buffer, "", 0);
}

inline const DeviceProfile& stored_profile() {
  return *reinterpret_cast<const DeviceProfile*>(fake_dct_section(DCT_APP_SECTION));
}

class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_reset_all();
    std::memset(&g_profile, 0, sizeof(g_profile));
    QVProfile_SetDefaults();
    g_stdio_mode = 1;
    g_data_mode = 0;
    QVCmd_ResetReader();
    QVSerial_Init();
    fake_uart_clear_output();
  }

  static std::string output() { return fake_uart_output(); }

  // The 544 bytes of the stored profile image.
  static std::string stored_image() {
    return std::string(reinterpret_cast<const char*>(fake_dct_section(DCT_APP_SECTION)),
                       DCT_APP_SECTION_SIZE);
  }

  static std::string ram_image() {
    return std::string(reinterpret_cast<const char*>(&g_profile), sizeof(g_profile));
  }
};
