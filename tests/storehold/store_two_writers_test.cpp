// Two writers on one store file (a second process or store object on the
// same login): no write is lost, a list batch stays whole or goes whole, and
// a new file created by several processes at once keeps its schema and data.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

CAutoPtr<CChatMsg> Chat(const std::string& peer, const std::string& id) {
    CAutoPtr<CChatMsg> m(new CChatMsg());
    m->otherJid = peer;
    m->msgType = "chat";
    m->body = id;
    m->dateTime = "2015/01/01 00:00:00";
    m->extend2 = id;
    m->extend3 = "0";
    return m;
}

CAutoPtr<COaMsg> Oa(const std::string& id) {
    CAutoPtr<COaMsg> m(new COaMsg());
    m->messageid = id;
    m->messagetype = "1";
    m->status = "0";
    m->createtime = "2015-01-01 00:00:00";
    return m;
}

CAutoPtr<CMemberInfo> Member(const std::string& jid, const std::string& dept) {
    CAutoPtr<CMemberInfo> m(new CMemberInfo());
    m->jid = jid;
    m->memberid = jid;
    m->departmentid = dept;
    m->postid = "P";
    m->posttype = "Main";
    m->visible = "0";
    return m;
}

// Runs work in a child process; the child's exit code is work's result.
pid_t Spawn(const std::function<int()>& work) {
    pid_t pid = fork();
    if (pid == 0) _exit(work());
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class TwoWriters : public StoreEnv {
protected:
    std::string Path(const std::string& login = "alice@example.com") const {
        return Root() + login.substr(0, login.find('@')) + "/" + login;
    }
};

// Each process writes single messages and list batches (the member batch
// reads before it writes) while the other does the same.
TEST_F(TwoWriters, NoWriteIsLostAndBatchesStayWhole) {
    constexpr int kRounds = 150;
    constexpr int kBatch = 8;
    auto writer = [&](const std::string& tag) {
        COADatabase* db = nullptr;
        LoadOADatabase("alice@example.com", &db);
        int failures = 0;
        for (int i = 0; i < kRounds; ++i) {
            std::string n = tag + std::to_string(i);
            if (db->insertChatMsg(Chat("p@x", n).get()) != 0) ++failures;
            OaMsgList oa;
            MemberInfoList members;
            for (int k = 0; k < kBatch; ++k) {
                oa.push_back(Oa(std::to_string(tag == "a" ? 1 : 2) + std::to_string(i * 100 + k)));
                members.push_back(Member(n + "-" + std::to_string(k) + "@x", "D" + n));
            }
            if (db->insertOaListMsg(oa) != 0) ++failures;
            if (db->insertMemberInfo(members) != 0) ++failures;
        }
        UnLoadOADatabase(db);
        return failures > 250 ? 250 : failures;
    };
    // The file exists before the writers start; creation races are below.
    Unload(Load());
    pid_t a = Spawn([&] { return writer("a"); });
    pid_t b = Spawn([&] { return writer("b"); });
    EXPECT_EQ(Wait(a), 0);
    EXPECT_EQ(Wait(b), 0);

    RawDb raw(Path());
    ASSERT_TRUE(raw.Ok());
    EXPECT_EQ(raw.One("SELECT count(*) FROM ChatMsgInfo"), std::to_string(2 * kRounds));
    EXPECT_EQ(raw.One("SELECT count(*) FROM OaMsg"), std::to_string(2 * kRounds * kBatch));
    EXPECT_EQ(raw.One("SELECT count(*) FROM OrgMemberInfo"), std::to_string(2 * kRounds * kBatch));
    // No department holds part of its list.
    EXPECT_EQ(raw.One("SELECT count(*) FROM (SELECT departmentid FROM OrgMemberInfo "
                      "GROUP BY departmentid HAVING count(*) <> " +
                      std::to_string(kBatch) + ")"),
              "0");
}

// Several processes open a store that does not exist yet at the same moment
// and write to it; the next open keeps every table and every row.
TEST_F(TwoWriters, NewStoreOpenedByProcessesAtOnceKeepsSchemaAndData) {
    constexpr int kProcesses = 4;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::string login = "r" + std::to_string(round) + "@example.com";
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            children.push_back(Spawn([&, p] {
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) < 0) return 90;  // released together
                COADatabase* db = nullptr;
                LoadOADatabase(login, &db);
                int failures = db->GetUserJid() == login ? 0 : 10;
                std::string id = std::to_string(p + 1);
                if (db->insertOaMsg(Oa(id), false) != 0) ++failures;
                CAutoPtr<CRecentlyMsg> entry(new CRecentlyMsg());
                entry->itemid = "peer" + id + "@x";
                if (db->insertJyRecentlyMsg(entry) != 0) ++failures;
                UnLoadOADatabase(db);
                return failures;
            }));
        }
        close(go[0]);
        close(go[1]);
        for (pid_t child : children) EXPECT_EQ(Wait(child), 0);

        COADatabase* db = Load(login);
        ASSERT_EQ(db->GetUserJid(), login);
        RawDb raw(Path(login));
        EXPECT_EQ(raw.One("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                          "('Version', 'OaMsg', 'JyRecentlyMsg', 'JyFriendsMember', 'OrgAddrPriv')"),
                  "5");
        EXPECT_EQ(raw.One("SELECT count(*) FROM OaMsg"), std::to_string(kProcesses));
        EXPECT_EQ(raw.One("SELECT count(*) FROM JyRecentlyMsg"), std::to_string(kProcesses));
        Unload(db);
    }
}

// A list batch whose one row is refused stores none of the list, says so,
// and leaves no transaction open: a later write commits and another
// connection sees it.
TEST_F(TwoWriters, EveryListBatchIsAllOrNothing) {
    struct Case {
        const char* table;
        const char* refusedWhen;  // trigger condition on NEW
        int failed;               // the family's failure code
        std::function<int(COADatabase*, bool)> store;  // with the refused row or not
    };
    auto member = [](const std::string& jid) { return Member(jid, "D1"); };
    auto level = [](const std::string& id) {
        CAutoPtr<CLevel> l(new CLevel());
        l->levelId = id;
        l->orgAccountID = "U1";
        return l;
    };
    auto priv = [](const std::string& id) {
        CAutoPtr<COrgAddrPriv> p(new COrgAddrPriv());
        p->unitid = id;
        return p;
    };
    auto unit = [](const std::string& id) {
        CAutoPtr<CUnitAndDepartment> u(new CUnitAndDepartment());
        u->itemID = id;
        u->path = "0001";
        return u;
    };
    auto recent = [](const std::string& id) {
        CAutoPtr<CRecentlyMsg> r(new CRecentlyMsg());
        r->itemid = id;
        return r;
    };
    auto system = [](const std::string& id) {
        CAutoPtr<CSystemMsg> s(new CSystemMsg());
        s->type = id;
        return s;
    };
    auto groupMember = [](const std::string& jid) {
        CAutoPtr<CGroupMemberInfo> m(new CGroupMemberInfo());
        m->groupID = "G1";
        m->jid = jid;
        return m;
    };
    // Rows "k1", "bad" (refused) and "k2"; without the refused row, "k3".
    auto ids = [](bool refused) {
        return refused ? std::vector<std::string>{"k1", "bad", "k2"}
                       : std::vector<std::string>{"k3"};
    };
    const Case cases[] = {
        {"OrgMemberInfo", "NEW.jid = 'bad'", -1,
         [&](COADatabase* db, bool r) {
             MemberInfoList l;
             for (auto& id : ids(r)) l.push_back(member(id));
             return db->insertMemberInfo(l);
         }},
        {"OaMsg", "NEW.messageid = 9", -1,
         [&](COADatabase* db, bool r) {
             OaMsgList l = r ? OaMsgList{Oa("1"), Oa("9"), Oa("2")} : OaMsgList{Oa("3")};
             return db->insertOaListMsg(l);
         }},
        {"OrgLevel", "NEW.levelId = 'bad'", -1,
         [&](COADatabase* db, bool r) {
             LevelList l;
             for (auto& id : ids(r)) l.push_back(level(id));
             return db->insertLevel(l);
         }},
        {"OrgAddrPriv", "NEW.unitid = 'bad'", -1,
         [&](COADatabase* db, bool r) {
             OrgAddrPrivList l;
             for (auto& id : ids(r)) l.push_back(priv(id));
             return db->InsertAddrPriv(l);
         }},
        {"OrgUnit", "NEW.itemID = 'bad'", -1,
         [&](COADatabase* db, bool r) {
             UnitAndDepartmentList l;
             for (auto& id : ids(r)) l.push_back(unit(id));
             return db->updateUnitAndDepartment(l);
         }},
        {"JyRecentlyMsg", "NEW.itemid = 'bad'", 1,
         [&](COADatabase* db, bool r) {
             RecentlyMsgList l;
             for (auto& id : ids(r)) l.push_back(recent(id));
             return db->insertJyRecentlyMsgList(l);
         }},
        {"SystemMsg", "NEW.type = 'bad'", -1,
         [&](COADatabase* db, bool r) {
             SystemMsgList l;
             for (auto& id : ids(r)) l.push_back(system(id));
             return db->InsertSystemMsgTableList(l);
         }},
        {"OaJyGroupMemberInfo", "NEW.jid = 'bad'", -1,
         [&](COADatabase* db, bool r) {
             GroupMemberInfoList l;
             for (auto& id : ids(r)) l.push_back(groupMember(id));
             return db->insertGroupMemberInfo(l);
         }},
    };
    COADatabase* db = Load();
    RawDb raw(Path());
    ASSERT_TRUE(raw.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        std::string count = std::string("SELECT count(*) FROM ") + c.table;
        ASSERT_TRUE(raw.Exec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + c.table +
                             " WHEN " + c.refusedWhen + " BEGIN SELECT RAISE(ABORT, 'no'); END;"));
        EXPECT_EQ(c.store(db, true), c.failed);
        EXPECT_EQ(raw.One(count), "0");
        EXPECT_EQ(c.store(db, false), 0);
        EXPECT_EQ(raw.One(count), "1");
        ASSERT_TRUE(raw.Exec("DROP TRIGGER refuse;"));
    }
}

}  // namespace
