// The boot loader's service entries beside the flash configuration table.
#pragma once

// Hands the module to the boot loader's firmware-update mode. The boot loader
// decides when the application starts again; the call returns only when the
// boot loader refuses to take over.
void bootloader_enter_update_mode();
