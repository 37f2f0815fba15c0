// Keeping complete IP addresses out of logs. Any thread may call these, at any time.
//
//     char buffer[48];
//     AUF_LOG(g_log, auf::LL_Debug4, "Peer %s", vtnet_pii_IPvXS(buffer, sizeof buffer, peerText));
//
// While anonymisation is on (qel::g_anonymizationEnabled, qel/pii.hpp), an IPv4 address loses its last
// byte, an IPv6 address its low 64 bits, and a text that is no address becomes "0.0.0.0". An IPv4-mapped
// address (::ffff:a.b.c.d, as a dual-stack socket holds an IPv4 peer) is treated as the IPv4 address that
// it carries, and keeps its form: "::ffff:192.0.2.7" becomes "::ffff:192.0.2.0". Only the address
// is written: a port, brackets or a scope in the text are dropped. Give a buffer of at least 46 characters,
// which the longest IPv6 text needs; a shorter one may be left empty. The buffer may be the text itself.
//
// While it is off, the text is copied as it is. Both return the buffer, or null for a null text, and (when
// off) for one that does not fit.
#pragma once

#include "qel/api.hpp"

extern "C" {

VANTREL_API char* vtnet_pii_IPvXS(char* buffer, int size, const char* text);
VANTREL_API wchar_t* vtnet_pii_IPvXW(wchar_t* buffer, int count, const wchar_t* text);
}
