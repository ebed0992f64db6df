// User settings, the organisation data version and the OA keep time.
#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

// Opens the store in SetUp, after the base environment is ready, and keeps the pointer in db. Path
// names that store's file, so a test can look at it or change it through a second, raw connection.
class SettingsStore : public StoreEnv {
protected:
    void SetUp() override {
        StoreEnv::SetUp();
        db = Load();
    }
    std::string Path() { return Root() + "alice/alice@example.com"; }
    COADatabase* db = nullptr;
};

// Flattens each row to key=value@group, so one comparison checks content, order and count. An
// empty value still shows, as in "lang=@ui".
std::vector<std::string> Keys(const UserSetList& list) {
    std::vector<std::string> out;
    for (auto& s : list) out.push_back(s->styleKey + "=" + s->value + "@" + s->setGroup);
    return out;
}

TEST_F(SettingsStore, PendingUntilMarkedAndAgainWhenChanged) {
    // The schema set-up stored the default keep time, pending.
    std::string value = "unchanged";
    // The preset text would survive a call that returned 0 without filling value.
    ASSERT_EQ(db->SelectUserSetValueWithKey("saveMessageTime", value), 0);
    EXPECT_EQ(value, "7d");

    ASSERT_EQ(db->InsertUserSetValue("sound", "on", "msg"), 0);
    ASSERT_EQ(db->InsertUserSetValue("lang", "", "ui"), 0);
    // An empty key is refused, while the empty value above is accepted. The pending list below
    // confirms that no row was left for it.
    EXPECT_EQ(db->InsertUserSetValue("", "x", "ui"), -1);
    UserSetList pending;
    // The result is -1 even though rows arrive, and again below when there are none, so only the
    // list tells what was found.
    EXPECT_EQ(db->SelectPendSyncUserSet(pending), -1);
    EXPECT_EQ(Keys(pending), (std::vector<std::string>{"saveMessageTime=7d@msg", "sound=on@msg",
                                                       "lang=@ui"}));

    for (const char* key : {"saveMessageTime", "sound", "lang"})
        ASSERT_EQ(db->UpdateUserSetState(key), 0);
    UserSetList none;
    EXPECT_EQ(db->SelectPendSyncUserSet(none), -1);
    EXPECT_TRUE(none.empty());

    // Storing a key again: one row, the new value, pending again.
    ASSERT_EQ(db->InsertUserSetValue("sound", "off", "msg"), 0);
    RawDb raw(Path());
    EXPECT_EQ(raw.One("select count(*) from JyUserSet where styleKey='sound'"), "1");
    EXPECT_EQ(raw.One("select sync_server from JyUserSet where styleKey='sound'"), "");
    UserSetList again;
    db->SelectPendSyncUserSet(again);
    EXPECT_EQ(Keys(again), (std::vector<std::string>{"sound=off@msg"}));

    UserSetList group;
    // Selecting by group ignores the pending state: saveMessageTime is marked and sound is pending
    // again, which makes two.
    EXPECT_EQ(db->SelectUserSetByGroup("msg", group), -1);
    EXPECT_EQ(group.size(), 2u);

    ASSERT_EQ(db->DeleteUserSet("sound"), 0);
    value = "kept";
    // A missing key gives -1 and leaves the caller's text alone.
    EXPECT_EQ(db->SelectUserSetValueWithKey("sound", value), -1);
    EXPECT_EQ(value, "kept");
}

TEST_F(SettingsStore, FailedInsertKeepsTheOldRow) {
    ASSERT_EQ(db->InsertUserSetValue("k", "old", "g"), 0);
    RawDb raw(Path());
    // The trigger lives in the file's schema, so it also stops inserts made through the store's
    // own connection. Replacing a row must then fail without losing the old one.
    ASSERT_TRUE(raw.Exec("create trigger no_new before insert on JyUserSet "
                         "begin select raise(abort, 'refused'); end;"));
    EXPECT_EQ(db->InsertUserSetValue("k", "new", "g"), -1);
    std::string value;
    ASSERT_EQ(db->SelectUserSetValueWithKey("k", value), 0);
    EXPECT_EQ(value, "old");

    // The same for the version row.
    db->SetNewVersion("2");
    ASSERT_TRUE(raw.Exec("create trigger no_version before insert on Version "
                         "begin select raise(abort, 'refused'); end;"));
    db->SetNewVersion("3");
    EXPECT_EQ(db->GetCurVersion(), "2");
}

TEST_F(SettingsStore, VersionIsOneBoundRow) {
    EXPECT_EQ(db->GetCurVersion(), "");
    db->SetNewVersion("2");
    db->SetNewVersion("2");
    RawDb raw(Path());
    EXPECT_EQ(raw.One("select count(*) from Version"), "1");
    EXPECT_EQ(db->GetCurVersion(), "2");
    // A quote is a value like any other.
    db->SetNewVersion("3'); DROP TABLE Version; --");
    // Pasted into the SQL text, this value would end the statement and drop the table. Reading it
    // back whole shows it was bound.
    EXPECT_EQ(db->GetCurVersion(), "3'); DROP TABLE Version; --");
    EXPECT_EQ(raw.One("select count(*) from Version"), "1");

    CVersion v("2");
    EXPECT_EQ(v.GetTable(), "Version");
    EXPECT_EQ(v.GetNumber(), "2");
}

// The keep time read from the setting at each load.
TEST_F(SettingsStore, KeepTimeFromSetting) {
    struct Case {
        const char* stored;  // nullptr: no row
        int keep;
        const char* after;
    };
    // Keep times are in seconds: "30d" gives 30 * 86400 = 2592000. No row and "0" both fall back
    // to seven days and leave "7d" stored; the other texts stay as they were, and "-2d" yields
    // 86400000, or 1000 days.
    const Case cases[] = {
        {nullptr, 7 * 86400, "7d"}, {"30d", 30 * 86400, "30d"}, {"0", 7 * 86400, "7d"},
        {"d", 0, "d"},              {"0d", 0, "0d"},           {"-2d", 86400000, "-2d"},
    };
    std::string login = "alice@example.com";
    // The setting is read at load, so the store is closed before the file is edited, and each case
    // loads it anew.
    Unload(db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        {
            RawDb raw(Path());
            ASSERT_TRUE(raw.Exec("delete from JyUserSet"));
            if (c.stored) {
                ASSERT_TRUE(raw.Exec(std::string("insert into JyUserSet(styleKey, value, setGroup) "
                                                 "values('saveMessageTime', '") +
                                     c.stored + "', 'msg')"));
            }
        }
        COADatabase* store = Load(login);
        EXPECT_EQ(store->GetOaMsgSaveTime(), c.keep);
        EXPECT_EQ(store->GetCountPerPageInHistory(), 14);
        std::string value;
        EXPECT_EQ(store->SelectUserSetValueWithKey("saveMessageTime", value), 0);
        EXPECT_EQ(value, c.after);
        Unload(store);
    }
}

TEST_F(SettingsStore, PushRecordStartsEmpty) {
    CKvPushMsg push;
    EXPECT_TRUE(push.body.empty() && push.id.empty() && push.index.empty() &&
                push.time.empty() && push.title.empty() && push.url.empty());
}

}  // namespace
