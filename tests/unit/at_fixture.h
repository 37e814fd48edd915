// Fixture for tests that drive the console and the command interpreter
// through the fakes: factory profile, empty reader, command mode, output on
// the UART, captured by the fake.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "at/reader.h"
#include "console/console.h"
#include "fakes/fakes.h"
#include "net/data_mode.h"
#include "profile/profile.h"
#include "serial/serial.h"

class AtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_reset_all();
    QVProfile_SetDefaults();
    QVConsole_InitMutex();
    QVCmd_ResetReader();
    g_stdio_mode = 1;
    g_data_mode = 0;
    g_cur_scid = SCID_NONE;
    g_dmode_channel = 0;
    g_tx_len = 0;
  }

  // Feed bytes to the line reader; returns what the module printed.
  static std::string type(const std::string& bytes) {
    fake_uart_clear_output();
    for (char byte : bytes) QVCmd_ReadLine(static_cast<uint8_t>(byte));
    return fake_uart_output();
  }

  static std::string output() { return fake_uart_output(); }
};

inline const std::string OK_REPLY = "[OK]\r\n";
inline const std::string ERROR_REPLY = "[ERROR]\r\n";
inline const std::string INVALID_REPLY = "[ERROR: INVALID INPUT]\r\n";
