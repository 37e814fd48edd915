// Pieces of the virtual Wi-Fi driver shared by its files (host side only).
#pragma once

#include <cstdint>

#include "platform/host/radio/world.h"
#include "platform/wifi_config.h"

// Why a join attempt on an access point failed.
enum class JoinFailure { NONE, NOT_FOUND, SECURITY_MISMATCH, WRONG_KEY };

struct MediumSegment;

// The access point a station with these settings joins now (the strongest
// matching infrastructure network in range): one of the world, or a module AP
// of the medium at index ap_count + slot, whose epoch goes to epoch. -1 with
// the reason when none fits.
int32_t radio_find_ap(const WorldRegisters& w, const MediumSegment* medium, const WifiStoredAp& settings,
                      JoinFailure* failure, uint32_t* epoch);
const char* radio_join_failure_text(JoinFailure failure);

// True while the station or the access-point interface is up.
bool radio_any_interface_up();

// The driver thread starts with the first use of the Wi-Fi seam; it also
// resets what the module reports about itself in the world block.
void radio_start_driver();
void radio_wake_driver();
// Run by the driver thread: a scan that wifi_scan_start queued.
void radio_run_pending_scan();
// Radio settings back to their start values (a fresh chip).
void radio_settings_reset();
// The index of the access point the station is joined to (link up only).
bool radio_joined_ap(int32_t* ap);
// The current RSSI of an access point of the world or the medium.
int16_t radio_ap_rssi(int32_t index);
// The station interface is up (joined, or rejoining after a loss).
bool radio_station_up();
