// Notices: the notice XML, the JSON texts of audience and attachments, and
// the conversion between a notice and its stored OA form.
#include "NoticeMsg.h"

#include <cjson/cJSON.h>
#include <gloox/tag.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>

#include "StoreRows.h"
#include "StoreStatement.h"
#include "StoreUtils.h"

namespace {

// 9999-12-31 00:00:00 UTC less a day: in any time zone still a four-digit year.
constexpr int64_t kLastNoticeSecond = 253402214400 - 86400;

// A missing child leaves the field as it was, while a child that is present but empty sets it to
// the empty string. praseXmlTag relies on this to keep earlier or default values.
void ChildText(const gloox::Tag& parent, const char* name, std::string& field) {
    if (const gloox::Tag* child = parent.findChild(name)) field = child->cdata();
}

// A string member of a JSON object; empty when absent or not a string.
std::string Member(const cJSON* object, const char* name) {
    // An array element that is not an object, such as a bare number, has no members, so the lookup
    // yields null and the caller gets an empty string.
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!cJSON_IsString(item) || !item->valuestring) return std::string();
    return item->valuestring;
}

// {"MSG": [ {name: value, ...}, ... ]} with one object per entry.
template <class Entry, size_t N>
std::string ListToJson(const std::list<SELF_TOOLKIT::CAutoPtr<Entry>>& list,
                       const char* const (&names)[N],
                       std::string* (*fields)(Entry&, size_t)) {
    // root owns the array and every object hung below it, so the one cJSON_Delete at the end frees
    // the whole tree. An empty list still prints an object with an empty MSG array, which
    // JsonToList reads back as "clear the list".
    cJSON* root = cJSON_CreateObject();
    cJSON* array = cJSON_CreateArray();
    cJSON_AddItemToObject(root, "MSG", array);
    for (const SELF_TOOLKIT::CAutoPtr<Entry>& entry : list) {
        if (!entry) continue;
        cJSON* object = cJSON_CreateObject();
        // N comes from the names array, so fields must accept each index below N and return the
        // member that belongs to the name at that index.
        for (size_t i = 0; i < N; ++i)
            cJSON_AddItemToObject(object, names[i],
                                  cJSON_CreateString(fields(*entry, i)->c_str()));
        cJSON_AddItemToArray(array, object);
    }
    // The printed text is a separate allocation that the tree does not own, hence its own
    // cJSON_free. A failed print gives an empty text, which JsonToList does not parse and so
    // ignores.
    char* printed = cJSON_Print(root);
    std::string text = printed ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(root);
    return text;
}

// Replaces out by the entries of the text; leaves it alone when the text
// is not such a JSON object.
template <class Entry, size_t N>
void JsonToList(const std::string& json, std::list<SELF_TOOLKIT::CAutoPtr<Entry>>& out,
                const char* const (&names)[N], std::string* (*fields)(Entry&, size_t)) {
    cJSON* root = cJSON_ParseWithLength(json.data(), json.size());
    if (!root) return;
    const cJSON* array = cJSON_GetObjectItemCaseSensitive(root, "MSG");
    if (!cJSON_IsArray(array)) {
        cJSON_Delete(root);
        return;
    }
    // Cleared only once the text has parsed and MSG is known to be an array; every earlier return
    // leaves the caller's list intact.
    out.clear();
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, array) {
        SELF_TOOLKIT::CAutoPtr<Entry> entry(new Entry());
        // Members missing from the element become empty strings, so texts with fewer names still
        // load.
        for (size_t i = 0; i < N; ++i) *fields(*entry, i) = Member(element, names[i]);
        out.push_back(entry);
    }
    cJSON_Delete(root);
}

// These names are the keys inside stored texts: renaming one makes records already written read
// back empty for it. The order must match RangeField, where index 3 is "parentpath" and
// &r.parentpath.
const char* const kRangeNames[] = {"id", "type", "name", "parentpath"};
std::string* RangeField(NoticeRange& r, size_t i) {
    std::string* const fields[] = {&r.id, &r.type, &r.name, &r.parentpath};
    return fields[i];
}

const char* const kFileNames[] = {"id", "name", "path", "size", "status"};
std::string* FileField(NoticeFile& f, size_t i) {
    // Same order as kFileNames. The index is not checked; the callers stay in range by looping to
    // the length of that array.
    std::string* const fields[] = {&f.id, &f.name, &f.path, &f.size, &f.status};
    return fields[i];
}

}  // namespace

void NoticeMsg::parseRangeListToJson(NoticeRangeList list, std::string& out) {
    out = ListToJson(list, kRangeNames, RangeField);
}

void NoticeMsg::parseRangeJsonToList(const std::string& json, NoticeRangeList& out) {
    JsonToList(json, out, kRangeNames, RangeField);
}

void NoticeMsg::parseFileListToJson(NoticeFileList list, std::string& out) {
    out = ListToJson(list, kFileNames, FileField);
}

void NoticeMsg::parseFileJsonToList(const std::string& json, NoticeFileList& out) {
    JsonToList(json, out, kFileNames, FileField);
}

// Copies what the notice element carries and returns without touching anything when there is none.
// link, downstate and notify are not read from the XML and keep their values.
void NoticeMsg::praseXmlTag(const gloox::Tag& stanza) {
    const gloox::Tag* notice = stanza.findChild("notice");
    if (!notice) return;
    ChildText(*notice, "sendjid", sendjid);
    ChildText(*notice, "sendname", sendname);
    ChildText(*notice, "id", id);
    ChildText(*notice, "title", title);
    ChildText(*notice, "body", body);
    ChildText(*notice, "bodysize", bodysize);
    if (const gloox::Tag* t = notice->findChild("time")) {
        // Seconds since 1970 in decimal digits, up to the end of year 9999;
        // anything else (a sign, letters, more than 64 bits) gives the time
        // of arrival rather than a date no reader expects.
        const std::string& text = t->cdata();
        // At most 12 digits cannot overflow strtoll. "1700000000" is kept, whereas "253402214400"
        // passes the digit test but exceeds kLastNoticeSecond (253402128000) and becomes the
        // current time, as does an empty element.
        int64_t seconds = -1;
        if (!text.empty() && text.size() <= 12 && text.find_first_not_of("0123456789") == std::string::npos)
            seconds = std::strtoll(text.c_str(), nullptr, 10);
        if (seconds < 0 || seconds > kLastNoticeSecond) seconds = static_cast<int64_t>(std::time(nullptr));
        time = TimeToDateTimeString(seconds) + "\n";
    }
    ChildText(*notice, "use", use);
    // A notice marked "no" keeps the texts read so far but gets no audience or attachments.
    if (use == "no") return;
    if (const gloox::Tag* range = notice->findChild("range")) {
        for (const gloox::Tag* r : range->findChildren("r")) {
            SELF_TOOLKIT::CAutoPtr<NoticeRange> entry(new NoticeRange());
            // Only type and id come with the element; name and parentpath stay empty.
            entry->type = r->findAttribute("type");
            entry->id = r->findAttribute("id");
            rangelist.push_back(entry);
        }
    }
    if (const gloox::Tag* files = notice->findChild("file")) {
        for (const gloox::Tag* f : files->findChildren("f")) {
            SELF_TOOLKIT::CAutoPtr<NoticeFile> entry(new NoticeFile());
            entry->id = f->findAttribute("id");
            entry->name = f->findAttribute("name");
            entry->size = f->findAttribute("size");
            filelist.push_back(entry);
        }
    }
}

// The field mapping here and in parseOaMsgToNoticeMsg must change together: ext2 holds the
// audience, ext3 the attachments, ext4 the body size and ext5 the download state that
// SelectNoticeUnDownload queries. body itself is not written.
void NoticeMsg::parseNoticeMsgToOaMsg(COaMsg* msg) {
    if (!msg) return;
    msg->messageid = id;
    msg->messagetype = storerows::kNoticeType;
    msg->messagelink = link;
    msg->content = title;
    msg->createtime = time;
    msg->sendmemberid = sendjid;
    msg->sendname = sendname;
    msg->status = use;
    parseRangeListToJson(rangelist, msg->ext2);
    parseFileListToJson(filelist, msg->ext3);
    msg->ext4 = bodysize;
    msg->ext5 = downstate;
    msg->notify = notify;
}

void NoticeMsg::parseOaMsgToNoticeMsg(COaMsg* msg) {
    if (!msg) return;
    id = msg->messageid;
    link = msg->messagelink;
    // The stored form has one link column and no body, so both link and body are filled from it.
    // notify is not restored either and stays true on a new notice.
    body = msg->messagelink;
    title = msg->content;
    time = msg->createtime;
    sendjid = msg->sendmemberid;
    sendname = msg->sendname;
    use = msg->status;
    parseRangeJsonToList(msg->ext2, rangelist);
    parseFileJsonToList(msg->ext3, filelist);
    bodysize = msg->ext4;
    downstate = msg->ext5;
}

void NoticeMsg::praseSqlite(sqlite3_stmt* row) {
    // The order is the column order: id is column 0 and use is column 6. A query feeding this
    // method must select its columns in exactly this sequence.
    std::string* const fields[] = {&id, &title, &link, &sendjid, &sendname, &time, &use};
    int column = 0;
    for (std::string* field : fields) *field = ColumnText(row, column++);
    parseRangeJsonToList(ColumnText(row, 7), rangelist);
    parseFileJsonToList(ColumnText(row, 8), filelist);
}
