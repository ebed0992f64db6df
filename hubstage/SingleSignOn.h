// Opening the OA web system's pages without a second login: the home page
// with a one-time ticket (or an old server's token) fetched over XMPP, and
// single OA links joined to the OA web address.
//
// Forms that would put the user's credential into an address (the empty
// ticket form and the old token form) are spoken only when the jy.cfg
// setting "oa_sso_legacy" is "1" and the OA address is https; otherwise the
// OA address opens without credentials and the user logs in there.
#pragma once

#include <string>

namespace sso {

// jy.cfg ("SYS") keys of the settings this code reads.
constexpr const char* kLegacySetting = "oa_sso_legacy";        // "1": old forms allowed
constexpr const char* kLegacyKeySetting = "oa_sso_legacy_key"; // the token cipher's key text
constexpr const char* kDefaultLegacyKey = "Rw7tQm3x";

// What decides the home page's address.
struct HomeRequest {
    std::string base;        // the OA web address (scheme, host, port; no trailing "/")
    std::string ticket;      // the reply's ticket or token; empty when none was fetched
    int ssoVersion = 0;      // the server's "sso_version"
    std::string credential;  // the stored credential text (base64)
    bool legacyAllowed = false;
    std::string legacyKey = kDefaultLegacyKey;
};

// The home page's address.
std::string BuildHomeAddress(const HomeRequest& request);

// Three-key DES in ECB over plain padded with zero bytes to a multiple of 8
// (none when it is one), under the 8 bytes of keyText followed by 16 zero
// bytes (a longer key text is cut at 8 bytes, a shorter one zero-filled).
std::string TokenCipher(const std::string& plain, const std::string& keyText);

// The address an OA link opens: joined to base when it names a path of the
// OA system, else the link itself. Empty when nothing is to be opened.
std::string ResolveOaLink(const std::string& base, const std::string& link);

// "123" -> 123; anything that does not start with digits -> 0.
int DecimalOf(const std::string& text);

}  // namespace sso

// The OA web address ("error": not reachable) and the stored credential
// text are the ones the bus keeps in the program state.

// "openQ7FirstXML": asks the server for a ticket or token (the reply comes
// back as "openQ7FirstPage" through the organisation manager, which accepts
// only the reply to this request's id), or opens the home page without one.
void RequestOaTicket();
// "openQ7FirstPage": opens the home page with ticket ("" when none).
void OpenQ7FirstPage(const std::string& ticket);
// "opend_q7_msg": opens one OA link (null: only the OA login error shows).
void OpenOaLink(const char* link);
