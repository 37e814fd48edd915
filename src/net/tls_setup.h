// TLS contexts of the socket channels.
#pragma once

#include "platform/net.h"

// Client context; nullptr (logged) on failure.
NetTlsContext* QVNetwork_TlsClientContext();
// Server context with the certificate and private key stored by AT+MCERT in
// the DCT security section; nullptr (logged) on failure.
NetTlsContext* QVNetwork_TlsServerContext();
