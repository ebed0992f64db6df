// The process-wide TLS trust setting: one optional CA file (PEM) trusted
// beside the system store by every TLS client of the process (the XMPP
// session and HTTP alike). A shared library of its own, so every deliverable
// reads the same value.
#pragma once

#include <string>

#define TRUST_API __attribute__((visibility("default")))

// Empty: the system store alone.
TRUST_API void TrustSetCaFile(const std::string& path);
TRUST_API std::string TrustCaFile();
