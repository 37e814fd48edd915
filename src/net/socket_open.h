// The socket service for the link routines: the open of the stored AT+SCON
// description.
#pragma once

// Opens the socket service stored by AT+SCON with the open type "S" or
// "SO", under the same checks as AT+SCON, and stores the description again
// as AT+SCON stores it, keeping its open type; nothing when no service is
// stored or a stored field is malformed. Runs on the networking worker at
// link-up.
void QVNetwork_OpenStoredService();
