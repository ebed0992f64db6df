// Counts and pages of stored conversations and OA messages, in both windows:
// the history window's operations and their twins on the chat window. All
// of them only read the store; conversations come 20 to a page, OA messages
// as many as the store's history page holds.
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

#include "ChatHistoryWndManage.h"
#include "ChatWndManage.h"
#include "Deployment.h"
#include "OaTypeGroups.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "UserFolders.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// Used both to turn counts into page numbers and to cut the picture pages, so the two stay in
// step. Message pages are cut by the store, which is given a page number but no page size, so
// changing this value alone would not change how many messages it returns.
constexpr int kConversationPage = 20;

// Rounds up, so a partly filled last page counts as a page: 40 at 20 per page gives 2, 41 gives 2
// plus 1 for the remainder, so 3. The guard also keeps a page size of zero from reaching the
// division.
int PagesOf(int count, int perPage) {
    if (count <= 0 || perPage <= 0) return 0;
    return count / perPage + (count % perPage ? 1 : 0);
}

// Both numbers go out as JSON strings, unlike the "count" of a conversation object, which is a
// JSON number. The count is written as passed, so a caller that wants failures to read as zero
// clamps it first, as OaCountText does.
std::string CountText(int count, int perPage) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "count", std::to_string(count));
    JsonAddText(item, "pages", std::to_string(PagesOf(count, perPage)));
    return PrintAndDelete(MakeMsgList(item));
}

// The file a message's picture is shown from: its thumbnail in the user's
// picture folder when that exists, else the stored folder and name.
std::string FilePathOf(const CChatMsg& m, const std::string& imgFolder) {
    // Folder and file name are joined without a separator, here and in the fallback below, so both
    // folder strings have to end with their own. The file system is asked only for image messages
    // that have a file name, and only when a picture folder is known.
    if (m.msgType == "image" && !imgFolder.empty() && !m.msgFileName.empty()) {
        std::string thumb = imgFolder + ThumbnailNameOf(m.msgFileName);
        if (IsFileExistW(Utf8ToWide(thumb))) return thumb;
    }
    return m.msgFilePath + m.msgFileName;
}

// The photo location of a member row, remembered while the row's photo
// fields and the photo file (size and time) stay the same: working it out
// touches the file system and the store each time, and every page of a
// conversation shows the same few senders.
std::string RememberedPhotoPath(CMemberInfo* m, COADatabase* db) {
    // One remembered result with the four values it was worked out from. A lookup counts as a hit
    // only when all four still match.
    struct Entry {
        std::string extend2, extend3;
        off_t size = -1;
        int64_t mtime = 0;
        std::string result;
    };
    // Guards the cache, which is shared by all callers in the process. It is held for the lookup
    // and for the store but not while the path is worked out, so two threads may work out the same
    // row at once; the later one then overwrites the entry.
    static std::mutex lock;
    // The database pointer is part of the key, so the same jid read through two database objects
    // gets two entries. It serves as an identity here and is not followed through the cache.
    static std::map<std::pair<COADatabase*, std::string>, Entry> cache;
    std::string file = m->extend2;
    const size_t scheme = file.find("file:///");
    if (scheme != std::string::npos) file.erase(scheme, 8);
    if (file.empty() || file[0] != '/') file.insert(file.begin(), '/');
    struct stat st {};
    // When the file can't be examined, the cache is neither read nor filled. The location is then
    // worked out on each call, and a photo that turns up later is noticed at once.
    const bool there = stat(file.c_str(), &st) == 0;
    // Whole nanoseconds, so two writes within one second can still be told apart: 2 s and 5 ns
    // give 2000000005. The cast comes before the multiplication so that the product is computed in
    // 64 bits whatever the width of the seconds field.
    const int64_t mtime = there ? int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0;
    const auto key = std::make_pair(db, m->jid);
    if (there) {
        std::lock_guard<std::mutex> g(lock);
        auto it = cache.find(key);
        if (it != cache.end() && it->second.extend2 == m->extend2 && it->second.extend3 == m->extend3 &&
            it->second.size == st.st_size && it->second.mtime == mtime)
            return it->second.result;
    }
    // Runs without the lock because it is the slow part; holding the lock here would make every
    // other photo lookup wait for the file system and the store.
    std::string result = CCommonWnd::GetPhotoPath(m, db);
    if (there) {
        std::lock_guard<std::mutex> g(lock);
        // The whole table is dropped rather than its oldest entries, and the new entry goes in
        // afterwards, so it holds at most 4096 entries. The cost of a clear is that later lookups
        // work their paths out again.
        if (cache.size() >= 4096) cache.clear();  // bounded: a directory can be large
        // Size and time are those read before the path was worked out. If the file changes in
        // between, the entry carries the old values, the next call finds a mismatch and the path
        // is worked out again.
        cache[key] = Entry{m->extend2, m->extend3, st.st_size, mtime, result};
    }
    return result;
}

// Sender photos of one answer: each sender is looked up once.
class PhotoCache {
public:
    // The database is borrowed, not owned, so it has to outlive this object. One object is meant
    // for one answer: nothing here notices a photo that changes later.
    explicit PhotoCache(COADatabase* db) : m_db(db) {}
    // Puts in a photo the caller has already worked out, so that Of does not ask the store for
    // that jid. It has to be called before the first Of for the jid to save anything.
    void Know(const std::string& jid, const std::string& photo) { m_photos[jid] = photo; }
    // Returns a reference into the map. Later insertions don't move the entries of a std::map, so
    // it stays valid as long as this object does. A jid without a member row is stored with an
    // empty string, so repeated messages from an unknown sender cost one query, not one each.
    const std::string& Of(const std::string& jid) {
        auto it = m_photos.find(jid);
        if (it != m_photos.end()) return it->second;
        CAutoPtr<CMemberInfo> m = m_db->selectMemberFistInfoWithJid(jid);
        return m_photos[jid] = m ? RememberedPhotoPath(m.get(), m_db) : std::string();
    }

private:
    COADatabase* m_db;
    std::map<std::string, std::string> m_photos;
};

// The message objects of the history window (one-to-one and group).
cJSON* HistoryMessage(const CChatMsg& m, bool oneToOne, const std::string& photo, const std::string& imgFolder) {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "id", m.id);
    JsonAddText(o, "itemid", m.fromJid);
    // In a one-to-one conversation a "cancel_file_re" message shows the receiver's name in place
    // of the sender's. The same rule is repeated in ChatMessage and WriteChatMessage and has to
    // stay alike in all three.
    JsonAddText(o, "name", oneToOne && m.msgType == "cancel_file_re" ? m.toName : m.name);
    JsonAddText(o, "time", m.dateTime);
    JsonAddText(o, "photo", photo);
    JsonAddText(o, "msgtype", m.msgType);
    JsonAddText(o, "content", m.body);
    JsonAddText(o, "fileid", m.msgFileId);
    JsonAddText(o, "filename", m.msgFileName);
    JsonAddText(o, "filesize", m.msgFileSize);
    JsonAddText(o, "filestate", m.msgFileState);
    JsonAddText(o, "fontstyle", m.extend5);
    JsonAddText(o, "filepath", FilePathOf(m, imgFolder));
    JsonAddText(o, "msgstatus", m.extend3);
    JsonAddText(o, "msgid", m.extend2);
    return o;
}

// Selects which fields a chat window message carries. "datetime" and "msgid" belong to OneToOne
// alone, "fontstyle" and "msgstatus" are left out for Picture, and "excelstr" is left out for
// Group.
enum class ChatVariant { OneToOne, Group, Picture };

// The message objects of the chat window.
cJSON* ChatMessage(const CChatMsg& m, ChatVariant variant, const std::string& photo, const std::string& imgFolder) {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "id", m.id);
    JsonAddText(o, "itemid", m.fromJid);
    JsonAddText(o, "name", variant == ChatVariant::OneToOne && m.msgType == "cancel_file_re" ? m.toName : m.name);
    JsonAddText(o, "time", m.dateTime);
    JsonAddText(o, "photo", photo);
    JsonAddText(o, "msgtype", m.msgType);
    JsonAddText(o, "content", m.body);
    JsonAddText(o, "fileid", m.msgFileId);
    JsonAddText(o, "filename", m.msgFileName);
    JsonAddText(o, "filesize", m.msgFileSize);
    if (variant != ChatVariant::Picture) JsonAddText(o, "fontstyle", m.extend5);
    // A stored extend3 of "-1" wins over the file state: with extend3 "-1" and msgFileState "2",
    // the page gets "-1". Any other extend3 leaves the stored state as it is.
    JsonAddText(o, "filestate", m.extend3 == "-1" ? std::string("-1") : m.msgFileState);
    JsonAddText(o, "filepath", FilePathOf(m, imgFolder));
    if (variant == ChatVariant::OneToOne) JsonAddText(o, "datetime", m.msgFileDate);
    if (variant != ChatVariant::Picture) JsonAddText(o, "msgstatus", m.extend3);
    if (variant == ChatVariant::OneToOne) JsonAddText(o, "msgid", m.extend2);
    // Tells only whether extend4 holds anything, not what it holds. The value is the text "true"
    // or "false", not a JSON boolean.
    if (variant != ChatVariant::Group) JsonAddText(o, "excelstr", m.extend4.empty() ? "false" : "true");
    return o;
}

// The same object written straight into the answer's text (the long pages).
void WriteChatMessage(PageJsonWriter& w, const CChatMsg& m, ChatVariant variant, const std::string& photo,
                      const std::string& imgFolder) {
    w.BeginObject();
    w.Text("id", m.id);
    w.Text("itemid", m.fromJid);
    w.Text("name", variant == ChatVariant::OneToOne && m.msgType == "cancel_file_re" ? m.toName : m.name);
    w.Text("time", m.dateTime);
    w.Text("photo", photo);
    w.Text("msgtype", m.msgType);
    w.Text("content", m.body);
    w.Text("fileid", m.msgFileId);
    w.Text("filename", m.msgFileName);
    w.Text("filesize", m.msgFileSize);
    w.Text("fontstyle", m.extend5);
    // Both branches are views, so no temporary string is made per message. The view points into
    // the message, which outlives this call.
    w.Text("filestate", m.extend3 == "-1" ? std::string_view("-1") : std::string_view(m.msgFileState));
    w.Text("filepath", FilePathOf(m, imgFolder));
    if (variant == ChatVariant::OneToOne) w.Text("datetime", m.msgFileDate);
    w.Text("msgstatus", m.extend3);
    if (variant == ChatVariant::OneToOne) {
        w.Text("msgid", m.extend2);
        w.Text("excelstr", m.extend4.empty() ? "false" : "true");
    }
    w.EndObject();
}

// The conversation object every page answer starts from.
cJSON* Conversation(const std::string& itemid, const std::string& name, int count, const std::string& photo,
                    const std::string& msgtype, const std::string& sign) {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "itemid", itemid);
    JsonAddText(o, "name", name);
    JsonAddText(o, "online", "1");
    cJSON_AddNumberToObject(o, "count", count);
    JsonAddText(o, "photo", photo);
    JsonAddText(o, "msgtype", msgtype);
    JsonAddText(o, "sign", sign);
    return o;
}

// Replaces an existing item; cJSON does not add one when the key is missing. It therefore relies
// on Conversation having put "count" there already. The value is the number of messages in this
// answer, not the total for the conversation.
void SetCount(cJSON* conversation, size_t count) {
    cJSON_ReplaceItemInObjectCaseSensitive(conversation, "count", cJSON_CreateNumber(double(count)));
}

// Pictures grouped by day ("body" of the picture answers).
template <class List>
void AddDayGroups(cJSON* body, const List& pictures, ChatVariant variant, const std::string& photo,
                  const std::string& imgFolder) {
    cJSON* group = nullptr;
    cJSON* images = nullptr;
    std::string day;
    // Hangs the finished day into the body. Clearing the group marks that none is open, which
    // makes the last call below harmless for an empty list.
    auto close = [&] {
        if (!group) return;
        cJSON_AddItemToObject(group, "images", images);
        cJSON_AddItemToArray(body, group);
        group = nullptr;
    };
    for (auto& p : pictures) {
        // The test for an open group comes first, so IsSameDay is not asked about the empty day
        // the loop starts with.
        if (!group || !CChatWndManage::IsSameDay(day, p->dateTime)) {
            close();
            group = cJSON_CreateObject();
            // The group's date is the full time of its first picture, and the pictures that follow
            // are compared with that same value.
            JsonAddText(group, "imagesdate", p->dateTime);
            images = cJSON_CreateArray();
            day = p->dateTime;
        }
        cJSON_AddItemToArray(images, ChatMessage(*p, variant, photo, imgFolder));
    }
    // The loop closes a day only when the next one begins, so the last day is still open here and
    // would be missing from the answer without this call.
    close();
}

std::string OaCountText(COADatabase* db, const std::string& ignored, const std::string& type,
                        const std::string& lower, const std::string& upper, const std::string& keyword,
                        const std::string& selector) {
    // The store takes the selector before the keyword, the reverse of this function's own
    // parameters. All are strings, so the compiler would not notice a swap.
    int n = db->SelectOaMsgCountWithStatus(ignored, type, lower, upper, selector, keyword);
    if (n < 0) n = 0;  // a failed count reads as none
    return CountText(n, db->GetCountPerPageInHistory());
}

}  // namespace

// ============================================================ history window
std::string CChatHistoryWndManage::HistoryCountText(const std::string& jid, const std::string& kind, bool group,
                                                    const std::string& lower, const std::string& upper,
                                                    const std::string& keyword) {
    CAutoPtr<COADatabase> db = GetDatabase();
    // An empty string means that there is no database. It is distinct from an answer with a zero
    // count, which is still a JSON text.
    if (!db) return std::string();
    int n = group ? db->selectGroupMsgCountWithGroupJid(jid, kind, lower, upper, keyword)
                  : db->selectChatMsgCountWithOtherJid(jid, kind, lower, upper, keyword);
    return CountText(n, kConversationPage);
}

std::string CChatHistoryWndManage::HistoryRecordsText(const std::string& jid, const std::string& lower,
                                                      const std::string& upper, int page,
                                                      const std::string& keyword) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return std::string();
    std::string name, msgtype, photo;
    RecentlyMsgList recent;
    // The conversation's name is looked for in three places, and the first that has it wins: the
    // recent conversations, then the group row or the member row, depending on the jid. If none
    // has it, the first message read below supplies it.
    db->selectJyRecentlyMsg("itemid", jid, recent);
    bool resolved = true;
    if (!recent.empty()) {
        name = recent.front()->name;
        msgtype = recent.front()->msgtype;
    } else if (IsGroupJid(jid)) {
        if (CAutoPtr<CGroupInfo> g = db->selectGroupWithGroupId(jid)) {
            name = g->name;
            msgtype = "groupchat";
            photo = g->ext2;
        } else {
            // Remembers that neither name nor type is known, so that both can be filled in from
            // the messages once they are read.
            resolved = false;
        }
    } else if (CAutoPtr<CMemberInfo> m = db->selectMemberFistInfoWithJid(jid)) {
        name = m->name;
        msgtype = "chat";
        photo = m->extend2;
    } else {
        resolved = false;
    }
    std::string sign;
    MemberInfoList rows;
    db->selectMemberInfo(rows, jid);
    if (!rows.empty()) sign = rows.front()->mood;

    cJSON* conversation = Conversation(jid, name, page, photo, msgtype, sign);
    ChatMsgList messages;
    // A page below 1 does not reach the store. As after a failed read, the answer then has no
    // "body" at all, while a successful read without messages has an empty one.
    if (page >= 1 && db->selectChatMsgWithOtherJid(messages, jid, "all", lower, upper, page, keyword) == 0) {
        SetCount(conversation, messages.size());
        // The conversation object already exists by now, so the blank name and type are replaced
        // in place. The type follows from the form of the jid alone.
        if (!resolved && !messages.empty()) {
            cJSON_ReplaceItemInObjectCaseSensitive(conversation, "name",
                                                   cJSON_CreateString(messages.front()->name.c_str()));
            const char* type = IsGroupJid(jid) ? "groupchat" : "chat";
            cJSON_ReplaceItemInObjectCaseSensitive(conversation, "msgtype", cJSON_CreateString(type));
        }
        const std::string img = ImgFolder();
        cJSON* body = cJSON_CreateArray();
        for (auto& m : messages) cJSON_AddItemToArray(body, HistoryMessage(*m, true, photo, img));
        cJSON_AddItemToObject(conversation, "body", body);
    }
    return PrintAndDelete(MakeMsgList(conversation));
}

void CChatHistoryWndManage::GetHistoryRecords(const std::string& jid, const std::string& lower,
                                              const std::string& upper, int page, const std::string& keyword) {
    std::string text = HistoryRecordsText(jid, lower, upper, page, keyword);
    // The text is empty only when there was no database; the page is then not called at all. A
    // failed read still posts the conversation without its messages.
    if (!text.empty()) PostToPage("JyObject_setHistoryMessage", text);
}

std::string CChatHistoryWndManage::GroupHistoryRecordsText(const std::string& jid, const std::string& kind,
                                                           const std::string& lower, const std::string& upper,
                                                           int page, const std::string& keyword) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return std::string();
    // Nothing is looked up about the group: name, photo and signature go out blank, and so does
    // the photo of each message below.
    cJSON* conversation = Conversation(jid, "", page, "", "groupchat", "");
    GroupChatMsgList messages;
    if (page >= 1 && db->selectGroupMsgWithGroupJid(messages, jid, kind, lower, upper, page, keyword) == 0) {
        SetCount(conversation, messages.size());
        const std::string img = ImgFolder();
        cJSON* body = cJSON_CreateArray();
        for (auto& m : messages) cJSON_AddItemToArray(body, HistoryMessage(*m, false, "", img));
        cJSON_AddItemToObject(conversation, "body", body);
    }
    return PrintAndDelete(MakeMsgList(conversation));
}

// ------------------------------------------------------------ OA messages
std::string CChatHistoryWndManage::OaMsgTypesText() {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return std::string();
    cJSON* array = cJSON_CreateArray();
    for (const std::string& type : GetHistoryOaTypeCodes()) {
        // The excluded type is tested first, so no count is run for it. Each remaining type costs
        // one count query, and a negative result drops the type just as zero does.
        if (type == "941746" || db->SelectOaMsgCountWithMsgType(type) < 1) continue;
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "typeid", type);
        cJSON_AddItemToArray(array, item);
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", array);
    return PrintAndDelete(root);
}

std::string CChatHistoryWndManage::OaMessageCountText(const std::string& ignored, const std::string& type,
                                                      const std::string& lower, const std::string& upper,
                                                      const std::string& keyword, const std::string& selector) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return std::string();
    return OaCountText(db.get(), ignored, type, lower, upper, keyword, selector);
}

std::string CChatHistoryWndManage::OaMessageRecordsText(const std::string& ignored, const std::string& type,
                                                        const std::string& lower, const std::string& upper,
                                                        const std::string& keyword, const std::string& selector,
                                                        int page) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return std::string();
    OaMsgList list;
    // A failed read answers with a list built from no item, while a successful read without
    // messages gives an item with an empty "body", so the page can tell the two apart.
    if (db->SelectOaMsgWithStatus(list, ignored, type, lower, upper, selector, keyword, page) != 0)
        return PrintAndDelete(MakeMsgList(nullptr));
    // Taken once before the loop, so all rows are shortened against the same moment even if
    // midnight passes while the answer is built.
    const std::string now = GetNowTimeString();
    const std::string domain = GetUserDomain();
    cJSON* body = cJSON_CreateArray();
    for (auto& m : list) {
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "itemid", m->messageid);
        JsonAddText(o, "content", m->content);
        JsonAddText(o, "datetime", ShortenSameDayTime(m->createtime, now));
        JsonAddText(o, "messagetype", m->messagetype);
        JsonAddText(o, "timestamp", m->timestamp);
        JsonAddText(o, "fromname", m->sendname);
        JsonAddText(o, "unreadmsg", m->status);
        // The store keeps the bare member id, so the jid is put together here: id "17" becomes
        // "17@" followed by the user's domain.
        JsonAddText(o, "fromjid", m->sendmemberid + "@" + domain);
        JsonAddText(o, "messagelink", m->messagelink);
        cJSON_AddItemToArray(body, o);
    }
    cJSON* item = cJSON_CreateObject();
    cJSON_AddItemToObject(item, "body", body);
    return PrintAndDelete(MakeMsgList(item));
}

// ============================================================ chat window
std::string CChatWndManage::HistoryCountText(const std::string& jid, const std::string& kind, bool group,
                                             const std::string& lower, const std::string& upper,
                                             const std::string& keyword) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return std::string();
    int n = group ? db->selectGroupMsgCountWithGroupJid(jid, kind, lower, upper, keyword)
                  : db->selectChatMsgCountWithOtherJid(jid, kind, lower, upper, keyword);
    return CountText(n, kConversationPage);
}

PageAnswer CChatWndManage::GetHistoryCount(const std::string& jid, const std::string& kind,
                                                      const std::string& lower, const std::string& upper,
                                                      const std::string& keyword) {
    return PageAnswer::Text(HistoryCountText(jid, kind, false, lower, upper, keyword));
}

PageAnswer CChatWndManage::GetGroupHistoryCount(const std::string& jid,
                                                           const std::string& kind, const std::string& lower,
                                                           const std::string& upper, const std::string& keyword) {
    return PageAnswer::Text(HistoryCountText(jid, kind, true, lower, upper, keyword));
}

// Looks up the conversation first, then takes one of two paths: pictures are built as a cJSON tree
// grouped by day, messages are written straight as text. The kind matters for messages only, since
// the picture path asks the store for "image" itself. An unknown group, or a member without a
// recent conversation, ends in a list without a conversation.
std::string CChatWndManage::HistoryRecordsText(const std::string& jid, const std::string& kind,
                                               const std::string& lower, const std::string& upper, int page,
                                               const std::string& keyword, bool group, bool pictures) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return std::string();
    const std::string img = GetThumbnailPath();
    cJSON* conversation = nullptr;
    std::string peerPhoto;
    if (group) {
        CAutoPtr<CGroupInfo> g = db->selectGroupWithGroupId(jid);
        if (!g) return PrintAndDelete(MakeMsgList(nullptr));
        conversation = Conversation(g->groupID, g->name, page, g->ext2, "groupchat", pictures ? "" : g->mood);
    } else {
        RecentlyMsgList recent;
        db->selectJyRecentlyMsg("itemid", jid, recent);
        if (recent.empty()) return PrintAndDelete(MakeMsgList(nullptr));
        // Every row of the member at once: the first for the photo, the main
        // post's for the signature.
        MemberInfoList rows;
        db->selectMemberInfo(rows, jid);
        // This pointer and the next borrow from the rows and are used only inside this block,
        // while the list is alive. Without a "Main" row the signature stays empty; it does not
        // fall back to the first row.
        CMemberInfo* first = rows.empty() ? nullptr : rows.front().get();
        CMemberInfo* main = nullptr;
        for (auto& r : rows)
            if (r->posttype == "Main") {
                main = r.get();
                break;
            }
        peerPhoto = first ? RememberedPhotoPath(first, db.get()) : std::string();
        conversation = Conversation(jid, recent.front()->name, page, peerPhoto, recent.front()->msgtype,
                                    main ? main->mood : std::string());
    }
    if (pictures) {
        cJSON* body = cJSON_CreateArray();
        // Attached before the page is checked, so a picture answer has a "body" even when the page
        // is below 1 or the read fails. Message answers leave it out in those cases.
        cJSON_AddItemToObject(conversation, "body", body);
        if (page >= 1) {
            const std::string photo = group ? std::string() : peerPhoto;
            // The store lists every picture: a page shows its own twenty,
            // as the count's pages say.
            auto pageOf = [&](auto& list) {
                // With 45 pictures, page 2 starts at 20 and shows 20, page 3 starts at 40 and
                // shows the remaining 5, and page 4 is held at 45 and shows none. The check for
                // page >= 1 above has to stay, because page - 1 would otherwise go negative and
                // turn into a huge unsigned number.
                const size_t from = std::min(list.size(), size_t(page - 1) * kConversationPage);
                auto first = std::next(list.begin(), long(from));
                auto last = std::next(first, long(std::min(list.size() - from, size_t(kConversationPage))));
                // The parameter is a reference, so decltype names a reference type; removing the
                // reference gives the list type itself, which can be built from two iterators.
                // This lets one lambda serve both list types.
                std::remove_reference_t<decltype(list)> shown(first, last);
                SetCount(conversation, shown.size());
                AddDayGroups(body, shown, ChatVariant::Picture, photo, img);
            };
            if (group) {
                GroupChatMsgList list;
                if (db->selectGroupMsgWithGroupJid(list, jid, "image", lower, upper, page, keyword) == 0) pageOf(list);
            } else {
                ChatMsgList list;
                if (db->selectChatMsgWithOtherJid(list, jid, "image", lower, upper, page, keyword) == 0) pageOf(list);
            }
        }
        return PrintAndDelete(MakeMsgList(conversation));
    }
    // Pages of messages: each sender's row and photo once, the text written
    // straight (a page is asked for on every scroll of the chat).
    const cJSON* c = conversation;
    // Reads a text back from the conversation object, with an empty string when the key is missing
    // or not text. It returns a copy but reads through the object, so it must not be called after
    // the cJSON_Delete below.
    auto field = [&](const char* key) {
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(c, key);
        return std::string(cJSON_IsString(v) ? v->valuestring : "");
    };
    PhotoCache photos(db.get());
    if (!group) photos.Know(jid, peerPhoto);  // the peer's first row, read above
    const ChatVariant variant = group ? ChatVariant::Group : ChatVariant::OneToOne;
    ChatMsgList one;
    GroupChatMsgList many;
    // Only one of the two lists is filled and the other stays empty. That is why the code below
    // can add the sizes and run both loops without asking again whether this is a group.
    const bool ok = page >= 1 && (group ? db->selectGroupMsgWithGroupJid(many, jid, kind, lower, upper, page, keyword)
                                        : db->selectChatMsgWithOtherJid(one, jid, kind, lower, upper, page, keyword)) == 0;
    // Created after the read because the size depends on the number of messages: 20 of them give
    // 1024 + 12800 = 13824.
    PageJsonWriter w(1024 + 640 * (one.size() + many.size()));
    w.BeginObject();
    w.Key("MSG");
    w.BeginArray();
    w.BeginObject();
    w.Text("itemid", field("itemid"));
    w.Text("name", field("name"));
    w.Text("online", "1");
    w.Key("count");
    // Appended directly to the text after the key, so the count goes out as a bare number, as it
    // does in the cJSON answers. After a failed read it is the page number, again as there.
    w.Result() += std::to_string(ok ? int(one.size() + many.size()) : page);
    w.Text("photo", field("photo"));
    w.Text("msgtype", field("msgtype"));
    w.Text("sign", field("sign"));
    // The last field has been copied into the text by now. The early returns above need no such
    // call, because they leave before the object is created.
    cJSON_Delete(conversation);
    if (ok) {
        w.Key("body");
        w.BeginArray();
        for (auto& m : one) WriteChatMessage(w, *m, variant, photos.Of(m->fromJid), img);
        for (auto& m : many) WriteChatMessage(w, *m, variant, photos.Of(m->fromJid), img);
        w.EndArray();
    }
    w.EndObject();
    w.EndArray();
    w.EndObject();
    // The writer is local and not used again, so its text is moved out instead of copying a whole
    // page.
    return std::move(w.Result());
}

// The four record calls below differ only in the last two flags, group and pictures. This one sets
// neither, so the page gets single messages of a one-to-one conversation.
PageAnswer CChatWndManage::GetHistoryRecords(const std::string& jid,
                                                        const std::string& kind, const std::string& lower,
                                                        const std::string& upper, int page,
                                                        const std::string& keyword) {
    return PageAnswer::Text(HistoryRecordsText(jid, kind, lower, upper, page, keyword, false, false));
}

PageAnswer CChatWndManage::GetGroupHistoryRecords(const std::string& jid,
                                                             const std::string& kind, const std::string& lower,
                                                             const std::string& upper, int page,
                                                             const std::string& keyword) {
    return PageAnswer::Text(HistoryRecordsText(jid, kind, lower, upper, page, keyword, true, false));
}

// The pictures flag selects the grouping by day; passing the kind "image" would not do so by
// itself, and GetHistoryRecords with that kind gives an ungrouped list.
PageAnswer CChatWndManage::GetHistoryImageRecords(const std::string& jid,
                                                             const std::string& lower, const std::string& upper,
                                                             int page, const std::string& keyword) {
    return PageAnswer::Text(HistoryRecordsText(jid, "image", lower, upper, page, keyword, false, true));
}

PageAnswer CChatWndManage::GetGroupHistoryImageRecords(const std::string& jid,
                                                                  const std::string& lower,
                                                                  const std::string& upper, int page,
                                                                  const std::string& keyword) {
    return PageAnswer::Text(HistoryRecordsText(jid, "image", lower, upper, page, keyword, true, true));
}

PageAnswer CChatWndManage::GetOaMessageCount(const std::string& ignored,
                                                        const std::string& lower, const std::string& upper,
                                                        const std::string& keyword, const std::string& selector) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return PageAnswer::Text(std::string());
    // The type is fixed to "all" here and in GetOaMessageRecords, so the counted pages cover the
    // same messages as the records. The history window takes the type from its caller instead.
    return PageAnswer::Text(OaCountText(db.get(), ignored, "all", lower, upper, keyword, selector));
}

PageAnswer CChatWndManage::GetOaMessageRecords(const std::string& ignored,
                                                          const std::string& lower, const std::string& upper,
                                                          const std::string& keyword, const std::string& selector,
                                                          int page) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return PageAnswer::Text(std::string());
    OaMsgList list;
    if (db->SelectOaMsgWithStatus(list, ignored, "all", lower, upper, selector, keyword, page) != 0)
        return PageAnswer::Text(PrintAndDelete(MakeMsgList(nullptr)));
    cJSON* body = cJSON_CreateArray();
    // The keys differ from those of the history window's OA answer, the time is not shortened and
    // no sender jid is built, so the two loops can't be merged without changing what one of the
    // pages receives.
    for (auto& m : list) {
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "itemid", m->messageid);
        JsonAddText(o, "content", m->content);
        JsonAddText(o, "time", m->createtime);
        JsonAddText(o, "type", m->messagetype);
        JsonAddText(o, "username", m->sendname);
        JsonAddText(o, "isread", m->status);
        JsonAddText(o, "messageUrl", m->messagelink);
        cJSON_AddItemToArray(body, o);
    }
    cJSON* item = cJSON_CreateObject();
    cJSON_AddItemToObject(item, "body", body);
    return PageAnswer::Text(PrintAndDelete(MakeMsgList(item)));
}
