// The weather of the radio world on the board's side: the control commands
// "link" (link conditions of an access point or the soft AP) and "fault"
// (stall, resume, reset, half-close, drop datagrams).
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/board/world_board.h"
#include "platform/host/radio/world.h"
#include "platform/host/radio/world_link.h"

constexpr const char* CONTROL_LINK_USAGE =
    "link AP|softap [clear|KEY=VALUE...] (keys: latency_ms jitter_ms rate_kbps loss_percent segment_bytes "
    "rssi_loss)";
constexpr const char* CONTROL_FAULT_USAGE = LINK_FAULT_USAGE;

std::string control_link(Board& board, const WorldControlArgs& args);
std::string control_fault(Board& board, const WorldControlArgs& args);

// Shared with the scripted events: sets the link of an access point (index)
// or of the soft AP (-1) from KEY=VALUE words, or clears it; false with a
// reason, nothing changed.
bool link_board_apply(WorldRegisters& w, int32_t ap, const WorldControlArgs& words, std::string& reason);
// Scripted events ([[event]] in the world file), run by the board's loop:
// start the clocks, fire what is due (logged on standard error), and the
// time of the next one (0: none waiting for a time).
void world_events_start(const WorldRegisters& w, const std::string& source, uint64_t now);
void world_events_tick(Board& board, uint64_t now);
uint64_t world_events_next_wakeup_ms(const WorldRegisters& w);

// Records a fault from its words (target, kind, [N]); false with a reason.
bool link_board_fault(WorldRegisters& w, const WorldControlArgs& words, std::string& answer);
