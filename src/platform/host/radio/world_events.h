// Scripted events of the world file ([[event]]): loading and checking them.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/radio/world.h"
#include "platform/host/radio/world_link_toml.h"

// Loads the [[event]] tables into w.events (after the access points, which
// the actions name); false with the line and reason.
bool world_events_load(const toml::node& node, WorldRegisters& w, int64_t* line, std::string* reason);
// Checks an action line as the board would run it; false with a reason.
bool world_event_action_valid(const WorldRegisters& w, std::string_view action, std::string* reason);
