// Group system messages: the record's reader and the SystemMsg log.
#include "SystemMsg.h"

#include <gloox/tag.h>
#include <sqlite3.h>

#include "OADatabase.h"
#include "StoreRows.h"
#include "StoreStatement.h"
#include "JidParts.h"
#include "TextHelpers.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

// Turns a group change stanza into a log record and stores such records in the SystemMsg table.
// Parsing touches only the record itself; the inserts take the store's lock. The list insert runs
// the single insert for its entries inside one AllOrNothing step, so one failing row makes the
// whole call fail.
std::string BareAddress(const std::string& address) { return JidBare(address); }

// The comma goes in only when something is already there: "a" then "b" gives "a,b".
void AppendListed(std::string& field, const std::string& value) {
    if (!field.empty()) field += ",";
    field += value;
}

}  // namespace

CSystemMsg::~CSystemMsg() = default;

void CSystemMsg::praseXmlTag(const std::string& kind, const gloox::Tag& stanza) {
    if (kind != "system_group") return;
    type = "system_group_msg";
    datatime = GetNowTimeString();
    ext1 = stanza.findAttribute("type");
    ext2 = BareAddress(stanza.findAttribute("from"));
    ext3 = stanza.findAttribute("groupname");
    ext4 = stanza.findAttribute("changjid");
    ext5 = stanza.findAttribute("name");
    ext6 = stanza.findAttribute("createname");
    ext7 = BareAddress(stanza.findAttribute("to"));
    ext8.clear();
    if (ext1 == "exit_group") {
        if (const gloox::Tag* member = stanza.findChild("member")) {
            // The member child replaces what changjid and name gave above, even when its own
            // attributes are empty.
            ext4 = member->findAttribute("jid");
            ext5 = member->findAttribute("name");
            ext9 = "other";
        }
    } else if (ext1 == "kitout_group") {
        bool any = false;
        for (const gloox::Tag* child : stanza.children()) {
            if (child->name() != "member") continue;
            // Appended to the stanza's own values, not replacing them: changjid "a" with members
            // "b" and "c" gives "a,b,c".
            AppendListed(ext4, child->findAttribute("jid"));
            AppendListed(ext5, child->findAttribute("name"));
            any = true;
        }
        if (any) ext9 = "other";
    }
    const std::string& temp = stanza.findAttribute("temp");
    if (!temp.empty()) ext10 = temp;
}

int COADatabase::InsertSystemMsgTable(CSystemMsg* msg) {
    if (!msg) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "INSERT INTO SystemMsg(type, datatime, isread, ext1, ext2, ext3, ext4, ext5, "
                    "ext6, ext7, ext8, ext9, ext10, ext11, ext12, ext13, ext14, ext15, ext16, "
                    "ext17, ext18, ext19, ext20) "
                    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    const CSystemMsg& m = *msg;
    // Values bind in the order of the column list: three named columns, then ext1 to ext20, 23 in
    // all.
    stmt.Text(m.type).Text(m.datatime).Text(m.isread).Text(m.ext1).Text(m.ext2).Text(m.ext3);
    stmt.Text(m.ext4).Text(m.ext5).Text(m.ext6).Text(m.ext7).Text(m.ext8).Text(m.ext9);
    stmt.Text(m.ext10).Text(m.ext11).Text(m.ext12).Text(m.ext13).Text(m.ext14).Text(m.ext15);
    stmt.Text(m.ext16).Text(m.ext17).Text(m.ext18).Text(m.ext19).Text(m.ext20);
    return stmt.Run() ? 0 : -1;
}

int COADatabase::InsertSystemMsgTableList(const SystemMsgList& list) {
    // The single insert takes m_lock again on this thread, so the lock must be re-entrant.
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        // Null entries are skipped and do not fail the list.
        for (const CAutoPtr<CSystemMsg>& msg : list)
            if (msg && InsertSystemMsgTable(msg.get()) != 0) return false;
        return true;
    });
    return ok ? 0 : -1;
}
