// The store's XML readers: organisation units, levels, privileges, members
// and the own profile, OA messages, chat and group messages, group system
// events and notices, each filled from a fuzzed element and then written to
// the real store (a file in a private folder) and read back.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "ChatMsg.h"
#include "ProtocolFuzz.h"
#include "NoticeMsg.h"
#include "OADatabase.h"
#include "OaMsg.h"
#include "OrgRecords.h"
#include "SystemMsg.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// Parsed inputs share one open store, so rows written by earlier inputs can still be there when a
// later one runs. Each input gives a selector byte and an element; the element fills one kind of
// record, which in most cases is inserted and in some looked up again by a key taken from the
// record itself.
COADatabase* g_db = nullptr;
size_t g_runs = 0;

// A fresh store now and then, so that the file stays small.
COADatabase* Store() {
    // The count rises only while a store is open, so the opening call during initialization is not
    // counted. Inputs that fail to parse return before reaching here; the 2000th that parses gets
    // the fresh store.
    if (g_db && ++g_runs % 2000 == 0) {
        // Closed before its folder is deleted, so that no open database is left on removed files.
        UnLoadOADatabase(g_db);
        g_db = nullptr;
        // With an error code the removal does not throw; if it fails, the run goes on with
        // whatever is left on disk.
        std::error_code ec;
        std::filesystem::remove_all(protofuzz::PrivateRoot() + "/data/Vantro/alice", ec);
    }
    if (!g_db && LoadOADatabase("alice@example.com", &g_db) != 0) abort();
    return g_db;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Must come before the store is opened, because it points HOME and the XDG folders into the
    // temporary folder.
    protofuzz::PrivateRoot();
    Store();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    protofuzz::Input in(data, size);
    // Taken before Rest(), which consumes everything left. Empty input gives 0 here and then no
    // element, so it ends without touching the store.
    const uint8_t reader = in.Byte();
    std::unique_ptr<gloox::Tag> tag = protofuzz::ParseElement(in.Rest());
    if (!tag) return 0;
    COADatabase* db = Store();
    // The remainder maps every byte value to a reader: 14 gives 2, the unit reader.
    switch (reader % 12) {
        case 0: {
            CAutoPtr<CMemberInfo> m(new CMemberInfo());
            m->praseXmlTag(*tag);
            db->insertMemberInfo(m.get());
            MemberInfoList rows;
            db->selectMemberInfo(rows, m->jid);
            break;
        }
        case 1: {
            CAutoPtr<CSelfInfo> self(new CSelfInfo());
            self->praseXmlTag(*tag);
            db->insertMyInfo(self.get());
            break;
        }
        case 2: {
            CAutoPtr<CUnitAndDepartment> u(new CUnitAndDepartment());
            u->praseXmlTag(*tag);
            db->insertUnitAndDepartment(u.get());
            db->GetUnidAndDeptPath(u->itemID);
            break;
        }
        case 3: {
            CAutoPtr<CLevel> l(new CLevel());
            l->praseXmlTag(*tag);
            db->insertLevel(l.get());
            break;
        }
        case 4: {
            CAutoPtr<COrgAddrPriv> p(new COrgAddrPriv());
            p->praseXmlTag(*tag);
            db->InsertAddrPriv(p);
            break;
        }
        case 5: {
            CAutoPtr<CJYUnitPri> p(new CJYUnitPri());
            p->praseXmlTag(*tag);
            db->insertUnitPri(p.get());
            break;
        }
        case 6: {
            CAutoPtr<COaMsg> m(new COaMsg());
            m->praseXmlTag(*tag);
            db->insertOaMsg(m, false);
            db->GetMsgById(m->messageid, false);
            break;
        }
        case 7: {
            CAutoPtr<CChatMsg> m(new CChatMsg());
            m->praseXmlTag(*tag);
            db->insertChatMsg(m.get());
            db->selectWhereCharMsgIdChartObj(m->extend2);
            break;
        }
        case 8: {
            CAutoPtr<CGroupChatMsg> m(new CGroupChatMsg());
            m->praseXmlTag(*tag);
            db->insertGChatMsg(m.get());
            db->selectWhereGroupMsgIdObj(m->extend2);
            break;
        }
        // Parsing only: the system form of a group message is not written to the store here.
        case 9: {
            CAutoPtr<CGroupChatMsg> m(new CGroupChatMsg());
            m->praseXmlSystemTag(*tag);
            break;
        }
        case 10: {
            CAutoPtr<CSystemMsg> e(new CSystemMsg());
            e->praseXmlTag("system_group", *tag);
            db->InsertSystemMsgTable(e.get());
            break;
        }
        case 11: {
            CAutoPtr<NoticeMsg> n(new NoticeMsg());
            n->praseXmlTag(*tag);
            db->InsertNoticeMsg(*n, false);
            // The stored form and back.
            CAutoPtr<COaMsg> stored(new COaMsg());
            // Converts the notice to an OA message and back in memory, separately from the insert
            // above.
            n->parseNoticeMsgToOaMsg(stored.get());
            CAutoPtr<NoticeMsg> again(new NoticeMsg());
            again->parseOaMsgToNoticeMsg(stored.get());
            break;
        }
    }
    return 0;
}
