// Loading a link table of the world file (world_link.h).
#pragma once

#include <toml++/toml.h>

#include "platform/host/radio/world_link.h"

// Loads a [ap.link] or [softap.link] table; false with the line and reason.
bool link_load_table(const toml::table& table, LinkSettings& settings, int64_t* line, std::string* reason);
