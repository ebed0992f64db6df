// File offers nobody can take: a person whose clients are all standard XMPP
// clients (they never show an offer) is found out right after the offer,
// and an offer left without an answer for a day stops waiting. Either way
// the offer is stored as not accepted ("7") and the chat says why.
#include <ctime>

#include "ChatWndManage.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "globalization.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// How long an offer waits for its answer.
constexpr time_t kOfferWaitSeconds = 24 * 3600;

std::string LocalUtf8(CGlobalization* g, std::wstring (CGlobalization::*text)() const) {
    if (g) return WideToUtf8((g->*text)());
    CLocalization_zh_cn fallback;
    return WideToUtf8((fallback.*text)());
}

// A stored time (local, "%Y/%m/%d %H:%M:%S") that many seconds ago.
std::string StoredTimeAgo(time_t seconds) {
    const time_t then = time(nullptr) - seconds;
    struct tm local {};
    char text[32] = "";
    if (!localtime_r(&then, &local) || strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local) == 0) return "";
    return text;
}

}  // namespace

void CChatWndManage::AskWhetherPeerTakesFiles(const std::string& fileId, const std::string& peerJid) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db || fileId.empty()) return;
    m_pOfferProbe->Ask(fileId, peerJid, db->GetMemberOnlineResources(peerJid));
}

void CChatWndManage::OfferCannotBeReceived(const std::string& fileId, const std::string& peerJid) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    // Only an offer that still waits: an answer or a withdrawal meanwhile
    // stands.
    ChatMsgList marked;
    if (db->setFileOffersNotAccepted(wirelink_getJid(), fileId, "", marked) != 0) return;
    const std::string why = LocalUtf8(GetGlobalizationObj(), &CGlobalization::CChatWndManage_CallJsFunction_SetFileNotAccepted_1);
    for (auto& offer : marked) {
        if (!offer || offer->otherJid != peerJid) continue;
        CAutoPtr<CChatMsg> held = offer;
        PostToWindow([this, held, why] { CallJsFunction_SetFileNotAccepted(*held, why); });
    }
}

void CChatWndManage::ExpireWaitingOffers() {
    CAutoPtr<COADatabase> db = GetDatabase();
    const std::string before = StoredTimeAgo(kOfferWaitSeconds);
    if (!db || before.empty()) return;
    ChatMsgList marked;
    if (db->setFileOffersNotAccepted(wirelink_getJid(), "", before, marked) != 0 || marked.empty()) return;
    const std::string why = LocalUtf8(GetGlobalizationObj(), &CGlobalization::CChatWndManage_CallJsFunction_SetFileNotAccepted_2);
    for (auto& offer : marked) {
        CAutoPtr<CChatMsg> held = offer;
        PostToWindow([this, held, why] { CallJsFunction_SetFileNotAccepted(*held, why); });
    }
}

void CChatWndManage::CallJsFunction_SetFileNotAccepted(const CChatMsg& offer, const std::string& why) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", offer.otherJid);
    JsonAddText(item, "fileid", offer.msgFileId);
    JsonAddText(item, "filename", offer.msgFileName);
    JsonAddText(item, "filesize", offer.msgFileSize);
    JsonAddText(item, "filestate", "7");
    JsonAddText(item, "note", why);
    PostToPage("JyDialogObj_setFileResultMessage", PrintAndDelete(MakeMsgList(item)));
}
