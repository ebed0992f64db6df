#include "SingleSignOn.h"

#include <gloox/tag.h>
#include <mbedtls/des.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "Browser.h"
#include "ConfigFile.h"
#include "ItemInfoWnd.h"
#include "ItemInfoWndManage.h"
#include "LoginErrorTexts.h"
#include "MainWnd.h"
#include "OrgManager.h"
#include "PageFrames.h"
#include "PageWindows.h"
#include "PanelModes.h"
#include "ProgramFiles.h"
#include "ProgramState.h"
#include "SelfToolkit.h"
#include "ShellHelpers.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "globalization.h"
#include "hook.h"

namespace {

constexpr const char* kTicketPage = "/norvik/pc2q7.jsp?openMethod=index&ticket=";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads text as sscanf reads it with the link formats below (literal
// characters, a space for any run of white space, "%[^c]" and "%s"): the
// number of fields read, -1 when the text ends before the first one.
int ScanFields(const std::string& text, const char* format, std::vector<std::string>& fields) {
    fields.clear();
    size_t pos = 0;
    int count = 0;
    auto ended = [&] { return count == 0 ? -1 : count; };
    for (const char* f = format; *f;) {
        if (IsSpace(*f)) {
            while (pos < text.size() && IsSpace(text[pos])) ++pos;
            ++f;
        } else if (f[0] == '%' && f[1] == '[' && f[2] == '^' && f[3] && f[4] == ']') {
            if (pos >= text.size()) return ended();
            size_t start = pos;
            while (pos < text.size() && text[pos] != f[3]) ++pos;
            if (pos == start) return count;
            fields.push_back(text.substr(start, pos - start));
            ++count;
            f += 5;
        } else if (f[0] == '%' && f[1] == 's') {
            while (pos < text.size() && IsSpace(text[pos])) ++pos;
            if (pos >= text.size()) return ended();
            size_t start = pos;
            while (pos < text.size() && !IsSpace(text[pos])) ++pos;
            fields.push_back(text.substr(start, pos - start));
            ++count;
            f += 2;
        } else {
            if (pos >= text.size()) return ended();
            if (text[pos] != *f) return count;
            ++pos;
            ++f;
        }
    }
    return count;
}

void ReplaceFirst(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The path of a parsed link: a second parse when it still begins with "/",
// the space back in place, "//" made "/".
std::string FixPath(const std::string& marked, const char* againFormat, int fieldsWanted, std::string path) {
    if (!path.empty() && path[0] == '/') {
        std::vector<std::string> again;
        path = ScanFields(marked, againFormat, again) == fieldsWanted ? again.back() : std::string();
    }
    ReplaceFirst(path, "DOTSPLIT", " ");
    size_t at;
    while ((at = path.find("//")) != std::string::npos) path.replace(at, 2, "/");
    return path;
}

// A path of the OA system joined to the OA address: with exactly one "/"
// between them (pasting a bare name on would change the host).
std::string Join(const std::string& base, const std::string& path) {
    if (!path.empty() && path[0] == '/') return base + path;
    return base + "/" + path;
}

bool LegacyAllowed() { return GetSysConfig(sso::kLegacySetting) == "1"; }

std::string LegacyKey() {
    std::string key = GetSysConfig(sso::kLegacyKeySetting);
    return key.empty() ? sso::kDefaultLegacyKey : key;
}

// "linkQ7Status": "0" or empty when the OA login succeeded.
std::string OaLoginStatus() { return wirelink_getServerInfo("linkQ7Status"); }
bool OaLoginFailed(const std::string& status) { return !status.empty() && status != "0"; }

void CountUse(const char* counter) { hook_RunHookMsg("hook_Operation_statistics", counter, nullptr); }

bool SendOaRequest(const char* queryNs, const char* organizationNs) {
    SELF_TOOLKIT::CAutoPtr<COrgManage> org = OrgManager();
    if (!org) {
        SELF_TRACE(1, "oa: no organisation manager; the sign-on request is not sent");
        return false;
    }
    std::string id = wirelink_getPackId();
    gloox::Tag* iq = new gloox::Tag("iq");
    iq->addAttribute("type", "get");
    iq->addAttribute("id", id);
    gloox::Tag* query = new gloox::Tag(iq, "query");
    query->setXmlns(queryNs);
    gloox::Tag* organization = new gloox::Tag(query, "organization");
    organization->setXmlns(organizationNs);
    // Handed over before sending, so that a quick reply finds it awaited.
    org->ExpectReply(id);
    if (wirelink_sendTag(iq) != 0) {
        SELF_TRACE(1, "oa: no session; the sign-on request is not sent");
        return false;
    }
    return true;
}

}  // namespace

namespace sso {

int DecimalOf(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    long long value = 0;
    for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 1000000000) break;
    }
    return int(negative ? -value : value);
}

std::string TokenCipher(const std::string& plain, const std::string& keyText) {
    unsigned char key[24] = {0};
    memcpy(key, keyText.data(), keyText.size() < 8 ? keyText.size() : 8);
    std::string padded = plain;
    if (padded.size() % 8) padded.append(8 - padded.size() % 8, '\0');
    mbedtls_des3_context ctx;
    mbedtls_des3_init(&ctx);
    mbedtls_des3_set3key_enc(&ctx, key);
    std::string out(padded.size(), '\0');
    for (size_t i = 0; i < padded.size(); i += 8)
        mbedtls_des3_crypt_ecb(&ctx, reinterpret_cast<const unsigned char*>(padded.data() + i),
                               reinterpret_cast<unsigned char*>(&out[i]));
    mbedtls_des3_free(&ctx);
    return out;
}

std::string BuildHomeAddress(const HomeRequest& r) {
    if (!r.ticket.empty() && r.ssoVersion >= 1)
        return r.base + "/norvik/login/sso?ticket=" + UrlEncode(r.ticket) + "&from=jypc";
    // The other two forms carry a password equivalent in the address: only
    // for old servers, by setting, and never over plain http.
    const bool legacy = r.legacyAllowed && r.base.compare(0, 8, "https://") == 0;
    if (!legacy) return r.base;
    if (r.ticket.empty()) return r.base + kTicketPage + UrlEncode(r.credential);
    std::string decoded;
    hubstage::Base64Decode(r.credential, decoded);
    const std::string cipher = TokenCipher(decoded + "," + r.ticket, r.legacyKey);
    const std::string encoded =
        hubstage::Base64Encode(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size());
    return r.base + kTicketPage + UrlEncode(encoded);
}

std::string ResolveOaLink(const std::string& base, const std::string& link) {
    // The first space would end the path field: kept through a marker.
    std::string marked = link;
    ReplaceFirst(marked, " ", "DOTSPLIT");
    std::vector<std::string> fields;
    const int c = ScanFields(marked, "%[^:]://%[^:]: %[^/]/%s", fields);
    if (c == 4) return base + "/" + FixPath(marked, "%[^:]://%[^:]: %[^/]//%s", 4, fields[3]);
    if (c == 2) {
        // No port.
        const int n = ScanFields(marked, "%[^:]://%[^/]/%s", fields);
        std::string path = n == 3 ? FixPath(marked, "%[^:]://%[^/]//%s", 3, fields[2]) : std::string();
        return base + "/" + path;
    }
    if (c == 0) return Join(base, link);
    if (c == 1) {
        size_t slash = link.find('/');
        return Join(base, slash == std::string::npos ? link : link.substr(slash));
    }
    // Any other shape is opened as it is, when it is a web address.
    return IsBrowsableUrl(link) ? link : std::string();
}

}  // namespace sso

namespace {

// No OA address from the server: nothing to open, and the user hears why.
bool TellNoOaAddress() {
    if (!ProgramState().OaWebBase().empty()) return false;
    PostTextBox(WideToUtf8(ProgramTexts().Hubstage_RequestOaTicket_1()));
    return true;
}

}  // namespace

void RequestOaTicket() {
    if (TellNoOaAddress()) return;
    if (OaLoginFailed(OaLoginStatus())) {
        OpenOaLink(nullptr);
        return;
    }
    if (sso::DecimalOf(wirelink_getServerInfo("sso_version")) >= 1) {
        SendOaRequest(orgsync::kTicketNs, orgsync::kTicketNs);
    } else if (sso::DecimalOf(wirelink_getServerInfo("func_version")) < 6) {
        OpenQ7FirstPage(std::string());
    } else {
        SendOaRequest(orgsync::kOfficeAutoNs, "jabber:iq:getoatoken");
    }
}

void OpenQ7FirstPage(const std::string& ticket) {
    CountUse("openQ7FirstSize");
    const std::string base = ProgramState().OaWebBase();
    if (base == "error") {
        // Shown by the hidden main window: this runs on the session or the
        // renderer thread, where a modal box would stall or not show.
        PostTextBox(WideToUtf8(ProgramTexts().Hubstage_OpenQ7FirstPage_1()));
        return;
    }
    if (TellNoOaAddress()) return;
    // The person card is closed on its own thread.
    if (SELF_TOOLKIT::CAutoPtr<CItemInfoWndManage> card = ItemInfoManager()) card->DismissCard();
    sso::HomeRequest request;
    request.base = base;
    request.ticket = ticket;
    request.ssoVersion = sso::DecimalOf(wirelink_getServerInfo("sso_version"));
    request.credential = ProgramState().Credential();
    request.legacyAllowed = LegacyAllowed();
    request.legacyKey = LegacyKey();
    OpenUrlInBrowser(sso::BuildHomeAddress(request));
}

void OpenOaLink(const char* link) {
    CountUse("openQ7MsgSzie");
    const std::string status = OaLoginStatus();
    if (OaLoginFailed(status)) {
        std::wstring error = Utf8ToWide(GetLoginErrorText(status, GetProgramLanguageCode()));
        if (SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = ProgramState().Tray())
            tray->ShowBalloon(ProgramTexts().Hubstage_MainCallbackFunc_1(error));
        return;
    }
    if (!link) return;
    std::string address = sso::ResolveOaLink(ProgramState().OaWebBase(), link);
    if (address.empty()) {
        SELF_TRACE(1, "oa: a link that is not an OA path nor a web address refused");
        return;
    }
    OpenUrlInBrowser(address);
}
