// Chat message records: reading received elements and rows, building the
// element to send.
#include "ChatMsg.h"

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "StoreStatement.h"
#include "JidParts.h"
#include "MessageBody.h"
#include "TextHelpers.h"

namespace {

std::string BareAddress(const std::string& address) { return JidBare(address); }

// The body the session and the router read too.
std::string DefaultBody(const gloox::Tag& stanza) { return MessageBody(stanza); }

// Writes the child's text into field when the child is present.
void ReadChild(const gloox::Tag* parent, const char* name, std::string& field) {
    if (!parent) return;
    if (const gloox::Tag* child = parent->findChild(name)) field = child->cdata();
}

// Digits at [at, at + n) as a number; -1 when any is no digit.
int Digits(const std::string& text, size_t at, size_t n) {
    int value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Whether the fixed places of a stamp hold a date and time that exist.
bool SoundStamp(const std::string& stamp) {
    const int year = Digits(stamp, 0, 4), month = Digits(stamp, 5, 2), day = Digits(stamp, 8, 2);
    const int hour = Digits(stamp, 11, 2), minute = Digits(stamp, 14, 2), second = Digits(stamp, 17, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// "YYYY-MM-DDThh:mm:ss..." as "YYYY/MM/DD hh:mm:ss", characters at fixed
// places (the company's server writes its local time); a value too short
// to hold them, or one that names no real time ("9999-99-99T99:99:99Z",
// letters), counts as absent: the history is sorted and shown by this text.
std::string CompanyStamp(const std::string& stamp) {
    if (stamp.size() < 19 || !SoundStamp(stamp)) return std::string();
    std::string out;
    out.reserve(19);
    out.append(stamp, 0, 4).append("/").append(stamp, 5, 2).append("/").append(stamp, 8, 2);
    out.append(" ").append(stamp, 11, 2).append(":").append(stamp, 14, 2).append(":");
    out.append(stamp, 17, 2);
    return out;
}

// A standard delay stamp in UTC as local time: "CCYY-MM-DDThh:mm:ss[.fff]"
// with "Z" or "+hh:mm"/"-hh:mm" (urn:xmpp:delay), or "CCYYMMDDThh:mm:ss"
// (the older jabber:x:delay); empty when it is neither or no real time.
std::string UtcStampAsLocal(const std::string& stamp) {
    std::string normal;  // as "YYYY-MM-DDThh:mm:ss"
    size_t rest = 0;
    if (stamp.size() >= 17 && stamp[8] == 'T' && Digits(stamp, 0, 8) >= 0) {
        normal = stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + "T" + stamp.substr(9, 8);
        rest = 17;
    } else if (stamp.size() >= 19) {
        normal = stamp.substr(0, 19);
        rest = 19;
    }
    if (normal.empty() || normal[4] != '-' || normal[7] != '-' || normal[10] != 'T' || normal[13] != ':' ||
        normal[16] != ':' || !SoundStamp(normal))
        return std::string();
    if (rest < stamp.size() && stamp[rest] == '.') {
        ++rest;
        while (rest < stamp.size() && stamp[rest] >= '0' && stamp[rest] <= '9') ++rest;
    }
    long offset = 0;  // seconds east of UTC
    if (rest < stamp.size() && (stamp[rest] == '+' || stamp[rest] == '-')) {
        if (stamp.size() < rest + 6 || stamp[rest + 3] != ':') return std::string();
        const int hours = Digits(stamp, rest + 1, 2), minutes = Digits(stamp, rest + 4, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::string();
        offset = (stamp[rest] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
    }
    struct tm utc {};
    utc.tm_year = Digits(normal, 0, 4) - 1900;
    utc.tm_mon = Digits(normal, 5, 2) - 1;
    utc.tm_mday = Digits(normal, 8, 2);
    utc.tm_hour = Digits(normal, 11, 2);
    utc.tm_min = Digits(normal, 14, 2);
    utc.tm_sec = std::min(Digits(normal, 17, 2), 59);
    const time_t when = timegm(&utc) - offset;
    struct tm local {};
    if (!localtime_r(&when, &local)) return std::string();
    char out[32];
    if (strftime(out, sizeof out, "%Y/%m/%d %H:%M:%S", &local) != 19) return std::string();
    return out;
}

}  // namespace

std::string StanzaSentTime(const gloox::Tag& stanza) {
    // A delay stamp names its zone; the company's attribute is the server's
    // local time without one, wrong by the zones' difference wherever the
    // client's zone is another, so it counts only when there is no stamp.
    std::string time;
    if (const gloox::Tag* delay = stanza.findChild("delay", "xmlns", "urn:xmpp:delay"))
        time = UtcStampAsLocal(delay->findAttribute("stamp"));
    if (time.empty())
        if (const gloox::Tag* legacy = stanza.findChild("x", "xmlns", "jabber:x:delay"))
            time = UtcStampAsLocal(legacy->findAttribute("stamp"));
    if (time.empty()) time = CompanyStamp(stanza.findAttribute("timestamp"));
    return time;
}

namespace {

// The one element of a stored XML text; null when it is not one.
std::unique_ptr<gloox::Tag> ElementOf(const std::string& xml) {
    struct Handler : gloox::TagHandler {
        void handleTag(gloox::Tag* tag) override {
            if (!parsed) parsed.reset(tag->clone());
        }
        std::unique_ptr<gloox::Tag> parsed;
    } handler;
    gloox::Parser parser(&handler);
    std::string copy = xml;
    if (parser.feed(copy) >= 0) return nullptr;  // a parse error at that place
    return std::move(handler.parsed);
}

bool IsMediaKind(const std::string& kind) { return kind == "filetrans" || kind == "image" || kind == "microtalk"; }

}  // namespace

bool IsSameMessage(const CChatMsg& stored, const CChatMsg& received) {
    // A recall empties the row's text and element: a copy of the recalled
    // message (same sender and id) is that message, and its text stays gone.
    if (stored.extend3 == "2") return true;
    // A text the row still holds as it came needs no second read of its
    // element (every message of a login's offline hand-over is checked).
    if (!IsMediaKind(received.msgType) && stored.msgType == received.msgType && stored.body == received.body)
        return true;
    // What the stored message came as: a download renames the file it
    // keeps, the element it was read from still names the offered one.
    const CChatMsg* as = &stored;
    std::unique_ptr<CChatMsg> reread;
    if (!stored.xmlFull.empty()) {
        if (std::unique_ptr<gloox::Tag> element = ElementOf(stored.xmlFull)) {
            if (dynamic_cast<const CGroupChatMsg*>(&stored))
                reread = std::make_unique<CGroupChatMsg>();
            else
                reread = std::make_unique<CChatMsg>();
            reread->praseXmlTag(*element);
            // The kind of a typeless text is the reader's to say.
            if (reread->msgType.empty() || reread->msgType == "normal") reread->msgType = stored.msgType;
            as = reread.get();
        }
    }
    if (as->msgType != received.msgType || as->body != received.body) return false;
    if (!IsMediaKind(received.msgType)) return true;
    return as->msgFileName == received.msgFileName && as->msgFileSize == received.msgFileSize &&
           as->msgFileId == received.msgFileId;
}

namespace {

// When the message was sent, as far as the element says; else now.
std::string StanzaTime(const gloox::Tag& stanza) {
    std::string time = StanzaSentTime(stanza);
    return time.empty() ? GetNowTimeString() : time;
}

// State of an offer received and not fetched yet.
const std::string kOfferState = "0";

const char* const kCardKeys[] = {"N",  "MT", "IPH", "AD", "WK",  "HE",  "ADF",
                                 "WKF", "OTF", "PG", "OT", "ADE", "WKE", "OTE"};

// Payloads shared by one-to-one and group messages.
bool ReadCommonPayload(CChatMsg& msg, const gloox::Tag& stanza, const std::string& t) {
    if (t == "filetrans_result") {
        if (const gloox::Tag* p = stanza.findChild("filetrans_result")) {
            ReadChild(p, "id", msg.msgFileId);
            ReadChild(p, "name", msg.msgFileName);
            ReadChild(p, "size", msg.msgFileSize);
            ReadChild(p, "date", msg.msgFileDate);
            ReadChild(p, "result", msg.msgFileState);
        }
        return true;
    }
    if (t == "image") {
        if (const gloox::Tag* p = stanza.findChild("image")) {
            ReadChild(p, "id", msg.msgFileId);
            ReadChild(p, "name", msg.msgFileName);
            ReadChild(p, "size", msg.msgFileSize);
            ReadChild(p, "date", msg.msgFileDate);
            ReadChild(p, "excelstr", msg.extend4);
            msg.msgFileState = kOfferState;
        }
        return true;
    }
    if (t == "microtalk") {
        if (const gloox::Tag* p = stanza.findChild("microtalk")) {
            ReadChild(p, "id", msg.msgFileId);
            ReadChild(p, "size", msg.msgFileSize);
            ReadChild(p, "filepath", msg.msgFilePath);
            ReadChild(p, "filename", msg.msgFileName);
            msg.msgFileState = kOfferState;
        }
        return true;
    }
    if (t == "vcard") {
        const gloox::Tag* list = stanza.findChild("vcardlist");
        const gloox::Tag* card = list ? list->findChild("vcard") : nullptr;
        if (card) {
            std::string text;
            for (const char* key : kCardKeys) {
                const gloox::Tag* item = card->findChild(key);
                if (!item) continue;
                std::string value = item->cdata();
                if (value.empty()) continue;
                text.append(key).append(":").append(value).append(",");
            }
            if (!text.empty()) text.pop_back();
            msg.body = text;
        }
        return true;
    }
    if (t == "cancel_chat_re") {
        ReadChild(&stanza, "msgid", msg.msgFileId);
        ReadChild(&stanza, "status", msg.msgFileState);
        return true;
    }
    if (t == "cancel_chat") {
        ReadChild(&stanza, "msgid", msg.msgFileId);
        return true;
    }
    return false;
}

}  // namespace

// ---- CChatMsg ------------------------------------------------------------------

CChatMsg::~CChatMsg() = default;

void CChatMsg::praseXmlTag(const gloox::Tag& stanza) {
    const std::string t = stanza.findAttribute("type");
    otherJid = BareAddress(stanza.findAttribute("from"));
    toJid = BareAddress(stanza.findAttribute("to"));
    fromJid = otherJid;
    extend2 = stanza.findAttribute("id");
    if (t == "server_res") {
        msgType = t;
        return;
    }
    ReadChild(&stanza, "name", name);
    ReadChild(&stanza, "toname", toName);
    msgType = t;
    body = DefaultBody(stanza);
    state = 0;
    dateTime = StanzaTime(stanza);
    ReadChild(&stanza, "isautosendmsg", isautosendmsg);
    ReadChild(&stanza, "fontstyle", extend5);

    if (t == "filetrans") {
        if (const gloox::Tag* p = stanza.findChild("filetrans")) {
            ReadChild(p, "id", msgFileId);
            ReadChild(p, "name", msgFileName);
            ReadChild(p, "size", msgFileSize);
            ReadChild(p, "date", msgFileDate);
            msgFileState = kOfferState;
        }
    } else if (t == "cancel_file_re") {
        ReadChild(&stanza, "status", msgFileState);
        ReadChild(&stanza, "fileid", msgFileId);
        ReadChild(&stanza, "filename", msgFileName);
        ReadChild(&stanza, "filesize", msgFileSize);
    } else if (t == "cancel_file") {
        ReadChild(&stanza, "fileid", msgFileId);
        ReadChild(&stanza, "filename", msgFileName);
        ReadChild(&stanza, "filesize", msgFileSize);
    } else {
        ReadCommonPayload(*this, stanza, t);
    }

    dateTimeNum = 0;
    xmlFull = stanza.xml();
    extend1.clear();
    extend3.clear();
}

void CChatMsg::praseSqlite(sqlite3_stmt* row) {
    id = ColumnText(row, 0);
    otherJid = ColumnText(row, 1);
    toJid = ColumnText(row, 2);
    fromJid = ColumnText(row, 3);
    name = ColumnText(row, 4);
    toName = ColumnText(row, 5);
    msgType = ColumnText(row, 6);
    body = ColumnText(row, 7);
    state = sqlite3_column_int(row, 8);
    dateTime = ColumnText(row, 9);
    msgFileName = ColumnText(row, 10);
    msgFileSize = ColumnText(row, 11);
    msgFileDate = ColumnText(row, 12);
    msgFileId = ColumnText(row, 13);
    msgFilePath = ColumnText(row, 14);
    msgFileState = ColumnText(row, 15);
    dateTimeNum = sqlite3_column_int64(row, 16);
    xmlFull = ColumnText(row, 17);
    extend1 = ColumnText(row, 18);
    extend2 = ColumnText(row, 19);
    extend3 = ColumnText(row, 20);
    extend4 = ColumnText(row, 21);
    extend5 = ColumnText(row, 22);
}

gloox::Tag* CChatMsg::chatMake_Chat(SELF_TOOLKIT::CAutoPtr<CChatMsg> msg) {
    gloox::Tag* tag = new gloox::Tag("message");
    if (!msg) return tag;
    tag->addAttribute("from", msg->fromJid);
    tag->addAttribute("to", msg->toJid);
    tag->addAttribute("type", msg->msgType);
    tag->addAttribute("id", msg->extend2);
    new gloox::Tag(tag, "body", msg->body);
    new gloox::Tag(tag, "name", msg->name);
    new gloox::Tag(tag, "toname", msg->toName);
    if (!msg->isautosendmsg.empty()) new gloox::Tag(tag, "isautosendmsg", msg->isautosendmsg);
    if (!msg->extend5.empty()) new gloox::Tag(tag, "fontstyle", msg->extend5);
    return tag;
}

// ---- CGroupChatMsg ---------------------------------------------------------------

CGroupChatMsg::~CGroupChatMsg() = default;

void CGroupChatMsg::praseXmlTag(const gloox::Tag& stanza) {
    const std::string t = stanza.findAttribute("type");
    otherJid = BareAddress(stanza.findAttribute("from"));
    groupJid = otherJid;
    extend2 = stanza.findAttribute("id");
    toJid = BareAddress(stanza.findAttribute("to"));
    if (t == "error" || t == "server_res" || t == "client_res") {
        msgType = t;
        return;
    }
    ReadChild(&stanza, "name", name);
    ReadChild(&stanza, "toname", toName);
    ReadChild(&stanza, "user", fromJid);
    ReadChild(&stanza, "fontstyle", extend5);
    ReadChild(&stanza, "groupname", groupName);
    if (toName.empty()) toName = groupName;
    msgType = t;
    body = DefaultBody(stanza);
    state = 0;
    dateTime = StanzaTime(stanza);

    if (t == "filetrans") {
        if (const gloox::Tag* p = stanza.findChild("filetrans")) {
            // Absent children read as empty texts here.
            auto child = [p](const char* n) {
                const gloox::Tag* c = p->findChild(n);
                return c ? c->cdata() : std::string();
            };
            msgFileId = child("id");
            msgFileName = child("name");
            msgFileSize = child("size");
            msgFileDate = child("date");
        }
        if (!dateTime.empty())
            msgFileDate = dateTime;
        else if (msgFileDate.empty())
            msgFileDate = GetNowTimeString();
        msgFileState = kOfferState;
    } else if (t == "group_info_update") {
        const gloox::Tag* type = stanza.findChild("type");
        if (type && type->cdata() == "update_nick") {
            msgType = "update_nick";
            ReadChild(&stanza, "newname", msgFileName);
            ReadChild(&stanza, "newjid", msgFileSize);
            ReadChild(&stanza, "oldname", msgFileDate);
            name = msgFileDate;
            ReadChild(&stanza, "oldjid", msgFileId);
        }
    } else if (t == "filetrans_result" || t == "image" || t == "microtalk" || t == "vcard" ||
               t == "cancel_chat_re" || t == "cancel_chat") {
        ReadCommonPayload(*this, stanza, t);
    }

    dateTimeNum = 0;
    xmlFull = stanza.xml();
    extend1.clear();
    extend3.clear();
}

void CGroupChatMsg::praseXmlSystemTag(const gloox::Tag& stanza) {
    otherJid = BareAddress(stanza.findAttribute("from"));
    groupJid = otherJid;
    groupName = stanza.findAttribute("groupname");
    msgType = "group_system";
    msgFileName = stanza.findAttribute("type");
    toName = stanza.findAttribute("name");
    name = stanza.findAttribute("createname");
    toJid = BareAddress(stanza.findAttribute("to"));
    extend1 = stanza.findAttribute("changjid");
}

void CGroupChatMsg::praseSqlite(sqlite3_stmt* row) {
    id = ColumnText(row, 0);
    groupJid = ColumnText(row, 1);
    groupName = ColumnText(row, 2);
    otherJid = ColumnText(row, 3);
    toJid = ColumnText(row, 4);
    fromJid = ColumnText(row, 5);
    name = ColumnText(row, 6);
    toName = ColumnText(row, 7);
    msgType = ColumnText(row, 8);
    body = ColumnText(row, 9);
    xmlFull = ColumnText(row, 10);
    state = sqlite3_column_int(row, 11);
    dateTime = ColumnText(row, 12);
    msgFileName = ColumnText(row, 13);
    msgFileSize = ColumnText(row, 14);
    msgFileDate = ColumnText(row, 15);
    msgFileId = ColumnText(row, 16);
    msgFilePath = ColumnText(row, 17);
    msgFileState = ColumnText(row, 18);
    dateTimeNum = sqlite3_column_int64(row, 19);
    extend1 = ColumnText(row, 20);
    extend2 = ColumnText(row, 21);
    extend3 = ColumnText(row, 22);
    extend4 = ColumnText(row, 23);
    extend5 = ColumnText(row, 24);
}
