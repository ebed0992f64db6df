// File offers nobody can take: a person whose clients are all standard XMPP
// clients (they never show an offer) is found out right after the offer,
// and an offer to a person with no company client seen stops waiting after
// a day without an answer. Either way the offer is stored as not accepted
// ("7") and the chat says why. What company clients do between themselves
// is theirs: such an offer waits for its answer. The same question tells
// the sender of a recall that a standard client may still show the message.
#include <ctime>

#include "ChatWndManage.h"
#include "Deployment.h"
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
    const std::string own = wirelink_getJid();
    // Every offer still waiting: a company client of its person seen at any
    // tick of the day counts.
    ChatMsgList waiting;
    if (db->selectWaitingFileOffers(own, StoredTimeAgo(-1), waiting) != 0 || waiting.empty()) return;
    const std::string why = LocalUtf8(GetGlobalizationObj(), &CGlobalization::CChatWndManage_CallJsFunction_SetFileNotAccepted_2);
    for (auto& offer : waiting) {
        // A company client of the person, seen in this login or online
        // now, answers in its own time.
        m_pOfferProbe->NoteCompanyClients(offer->otherJid, db->GetMemberOnlineResources(offer->otherJid));
        if (offer->dateTime >= before || m_pOfferProbe->SawCompanyClient(offer->otherJid)) continue;
        ChatMsgList marked;
        if (db->setFileOffersNotAccepted(own, offer->msgFileId, before, marked) != 0) continue;
        for (auto& one : marked) {
            CAutoPtr<CChatMsg> held = one;
            PostToWindow([this, held, why] { CallJsFunction_SetFileNotAccepted(*held, why); });
        }
    }
}

void CChatWndManage::AskWhetherRecallIsSeen(const std::string& msgId, const std::string& peerJid) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db || msgId.empty() || IsGroupJid(peerJid)) return;
    m_pOfferProbe->SetRecallTold(
        [this](const std::string& id, const std::string& peer) { RecallMayStayShown(id, peer); });
    m_pOfferProbe->Ask(msgId, peerJid, db->GetMemberOnlineResources(peerJid), COfferProbe::Topic::Recall);
}

void CChatWndManage::RecallMayStayShown(const std::string& msgId, const std::string& peerJid) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", peerJid);
    JsonAddText(item, "msgid", msgId);
    JsonAddText(item, "note", LocalUtf8(GetGlobalizationObj(), &CGlobalization::CChatWndManage_CallJsFunction_SetRecallNote_1));
    PostToPage("JyDialogObj_setRecallNote", PrintAndDelete(MakeMsgList(item)));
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
