// State shared by the serial routines of this directory.
#pragma once

struct RtosMutex;

extern RtosMutex* g_stdout_mutex;  // held for one whole write
