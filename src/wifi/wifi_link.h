// The Wi-Fi link layer: link events, association state and the routines
// other areas share with the Wi-Fi commands.
#pragma once

#include <cstdint>

#include "at/status.h"

// Link-up and link-down routines, registered with the SDK at start-up; the
// SDK's network bring-up also runs the link-up routine on success.
void QVLink_UpCallback();
void QVLink_DownCallback();

// Brings the link up as the profile's Wi-Fi mode says: joins the station's
// network (finding its security type by a scan when undetermined) or starts
// the access point; ST_OK when it is already up. AT+WJOIN and the start-up
// join run it; the outcome also reaches the host as link notifications.
StatusCode QVLink_Join();

// Takes the link down: stops the web server (ST_ERROR when it refuses),
// leaves the network or stops the access point with the link-down
// notification, and clears the Wi-Fi power save. AT+WLEAVE, the reset
// routine and the WPS page run it.
StatusCode QVLink_Leave();

// Resets the link-dependent state (socket channels, data path, LEDs); with
// bring_down set it takes the interface (0 station, 1 access point) down,
// with notify set it announces the loss. Returns 0.
int32_t QVLink_Disassociate(uint32_t bring_down, uint32_t notify, uint32_t interface);

// Wi-Fi power save set by AT+MWIFIPS (RAM only): mode 0 off, 1 power save,
// 2 power save with throughput; delay is the return-to-sleep time of mode 2.
// Leaving the link clears both.
extern uint32_t g_wifi_ps_mode;
extern uint32_t g_wifi_ps_delay;

// 1 when the station or the access-point interface is up, else 0.
uint32_t QVLink_IsUp();

// Runs one WPS enrollment (mode 0 push button, 1 PIN) and stores the
// credentials it obtains; returns 0 or the SDK's nonzero WPS status.
int32_t QVLink_WpsRequest(uint8_t mode, const char* pin);

// Scans for the SSID and returns the security value of the infrastructure
// network found, or 0xFFFFFFFF when none answered or the scan cannot start.
uint32_t scan_wifi_and_get_sectype(const char* ssid, uint8_t ssid_len);
