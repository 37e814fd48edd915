// The Wi-Fi link layer: link events, association state and the routines
// other areas share with the Wi-Fi commands.
#pragma once

#include <cstdint>

// Link-up and link-down routines, registered with the SDK at start-up; the
// SDK's network bring-up also runs the link-up routine on success.
void QVLink_UpCallback();
void QVLink_DownCallback();

// Resets the link-dependent state (socket channels, data path, LEDs); with
// bring_down set it takes the interface (0 station, 1 access point) down,
// with notify set it announces the loss. Returns 0.
int32_t QVLink_Disassociate(uint32_t bring_down, uint32_t notify, uint32_t interface);

// 1 when the station or the access-point interface is up, else 0.
uint32_t QVLink_IsUp();

// Runs one WPS enrollment (mode 0 push button, 1 PIN) and stores the
// credentials it obtains; returns 0 or the SDK's nonzero WPS status.
int32_t QVLink_WpsRequest(uint8_t mode, const char* pin);

// Scans for the SSID and returns the security value of the infrastructure
// network found, or 0xFFFFFFFF when none answered or the scan cannot start.
uint32_t scan_wifi_and_get_sectype(const char* ssid, uint8_t ssid_len);
