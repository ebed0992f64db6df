// Deployment addresses: the user domain is the domain of the session's JID;
// each company component lives at "<component>." followed by the user domain
// ("group.", "notice.", "filetrans.") unless jy.cfg's "SYS" object names it
// under "<component>_domain". Every group test of the tree goes through
// IsGroupJid.
#pragma once

#include <string>

// The domain part of a JID ("a@b/c" -> "b", "b/c" -> "b"), lower-cased;
// empty when the text is no address (JidParts.h).
std::string JidDomain(const std::string& jid);
// The domain of the session's JID; empty before a login.
std::string GetUserDomain();
// The configured domain of a component, else "<component>." + user domain;
// empty while neither is known.
std::string GetComponentDomain(const std::string& component);
std::string GetGroupDomain();
// The transfer component ("filetrans." + user domain unless configured).
std::string GetTransferDomain();
// The placeholder "to" of picture upload requests: "picture@" + user
// domain unless jy.cfg's "SYS" names it under "picture_jid".
std::string GetPictureUploadJid();
// True when the JID's domain is the group component's domain. A member
// whose name merely contains "group" is a person.
bool IsGroupJid(const std::string& jid);
// The server's own addresses: an empty address or the user domain (no user
// part, any resource ignored). Another sub-domain of the user domain is not
// the server: users may control addresses there. False for everything while
// the user domain is unknown, except the empty address.
bool IsServerOwnAddress(const std::string& jid);
// The component's own address (GetComponentDomain; no user part, any
// resource ignored).
bool IsComponentAddress(const std::string& jid, const std::string& component);

// Where the own JID comes from (default: the session library). Null puts
// the default back; tests and tools without a session set their own.
typedef std::string (*OwnJidSource)();
void SetOwnJidSource(OwnJidSource source);
