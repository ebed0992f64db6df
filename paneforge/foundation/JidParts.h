// One reading of an XMPP address for the whole tree (RFC 7622 order): the
// resource starts at the first "/", the local part ends at the first "@"
// before it. An address that does not read this way is nobody: it has no
// domain, no bare form, and is never taken for the server. Compiled into
// each deliverable that uses it (Paneforge, Storehold, Wirelink).
#pragma once

#include <string>

#include "TextHelpers.h"

struct JidParts {
    std::string local;     // as received; empty for a domain's own address
    std::string domain;    // ASCII letters lower-cased, a final "." dropped
    std::string resource;  // as received
};

// False (and *parts untouched) when the text is no address: an empty part
// where one is marked, a part over 1023 bytes, a character a domain or a
// local part may not hold.
FOUNDATION_LOCAL bool ParseJid(const std::string& jid, JidParts* parts);
// "local@domain" or "domain", ASCII letters lower-cased; empty when the text
// is no address.
FOUNDATION_LOCAL std::string JidBare(const std::string& jid);
