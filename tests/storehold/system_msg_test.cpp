// Group system messages: the reader and the SystemMsg log.
#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

// One message and the fields whose values differ between cases; the loop in the test checks the
// other fields the same way for every case.
struct Expect {
    const char* what;
    const char* xml;
    // Jids joined by commas, changjid before the members. An exit takes the member's jid in place
    // of changjid (p@x, not c@x), and an add keeps changjid even with a member present.
    const char* ext4;
    const char* ext5;
    // "other" is expected for a kick-out or exit that has member elements; an add with a member
    // still leaves it empty.
    const char* ext9;
    const char* ext10;
};

TEST(SystemMsgReader, GroupChanges) {
    const Expect cases[] = {
        {"kick-out of two",
         "<message type='kitout_group' from='g1@group.x/res' to='me@x/pc' groupname='Team' "
         "name='Boss' createname='Owner'><member jid='p@x' name='x'/><member jid='q@x' "
         "name='y'/></message>",
         "p@x,q@x", "Boss,x,y", "other", ""},  // names follow the name attribute
        {"kick-out after changjid",
         "<message type='kitout_group' from='g1@group.x' to='me@x' groupname='Team' changjid='c@x' "
         "><member jid='p@x' name='x'/><member jid='q@x' name='y'/><member jid='r@x' "
         "name='z'/></message>",
         "c@x,p@x,q@x,r@x", "x,y,z", "other", ""},
        {"kick-out without members",
         "<message type='kitout_group' from='g1@group.x' to='me@x' groupname='Team' "
         "changjid='c@x' name='n'/>",
         "c@x", "n", "", ""},
        {"exit names the member",
         "<message type='exit_group' from='g1@group.x' to='me@x' groupname='Team' changjid='c@x' "
         "name='n'><member jid='p@x' name='x'/><member jid='q@x' name='y'/></message>",
         "p@x", "x", "other", ""},
        {"exit without member",
         "<message type='exit_group' from='g1@group.x' to='me@x' groupname='Team' changjid='c@x' "
         "name='n'/>",
         "c@x", "n", "", ""},
        {"add with temp",
         "<message type='add_group' from='g1@group.x' to='me@x' groupname='Team' changjid='c@x' "
         "name='n' temp='1'><member jid='p@x' name='x'/></message>",
         "c@x", "n", "", "1"},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.what);
        auto tag = ParseXml(c.xml);
        ASSERT_TRUE(tag);
        CSystemMsg m;
        // A leftover value, so the check for an empty ext8 below proves that the reader clears it.
        m.ext8 = "old";
        m.praseXmlTag("system_group", *tag);
        EXPECT_EQ(m.type, "system_group_msg");
        // No case supplies a time, so only the length is checked: 19 characters, as in "2015-01-01
        // 00:00:00".
        EXPECT_EQ(m.datatime.size(), 19u);
        EXPECT_EQ(m.ext1, tag->findAttribute("type"));
        EXPECT_EQ(m.ext2, "g1@group.x");
        EXPECT_EQ(m.ext3, "Team");
        EXPECT_EQ(m.ext4, c.ext4);
        EXPECT_EQ(m.ext5, c.ext5);
        EXPECT_EQ(m.ext7, "me@x");
        EXPECT_EQ(m.ext8, "");
        EXPECT_EQ(m.ext9, c.ext9);
        EXPECT_EQ(m.ext10, c.ext10);
        EXPECT_EQ(m.isread, "");
    }
    // The name passed in decides, not the type attribute: under "chat" even an add_group message
    // leaves the object as it was.
    auto tag = ParseXml("<message type='add_group' from='g@x'/>");
    CSystemMsg untouched;
    untouched.praseXmlTag("chat", *tag);
    EXPECT_EQ(untouched.type, "");
    EXPECT_EQ(untouched.ext1, "");
}

using SystemMsgStore = StoreEnv;

TEST_F(SystemMsgStore, InsertsInOrder) {
    COADatabase* db = Load();
    EXPECT_EQ(db->InsertSystemMsgTableList({}), 0);
    SystemMsgList list;
    for (int i = 0; i < 3; ++i) {
        CAutoPtr<CSystemMsg> m(new CSystemMsg());
        m->type = "system_group_msg";
        m->ext1 = "e" + std::to_string(i);
        m->ext7 = "me@x";
        // Text that is no number must come back unchanged from this column.
        m->ext15 = "not a number";
        m->ext20 = "last";
        list.push_back(m);
    }
    EXPECT_EQ(db->InsertSystemMsgTableList(list), 0);
    // Storing the same message again adds a fourth row, hence the second "e0" at the end.
    EXPECT_EQ(db->InsertSystemMsgTable(list.front().get()), 0);
    EXPECT_EQ(db->InsertSystemMsgTable(nullptr), -1);
    RawDb raw(Root() + "alice/alice@example.com");
    EXPECT_EQ(raw.Column("select ext1 from SystemMsg order by id"),
              (std::vector<std::string>{"e0", "e1", "e2", "e0"}));
    // Needs no order, since all four rows hold the same values in these three columns.
    EXPECT_EQ(raw.One("select ext15 || '|' || ext20 || '|' || ext7 from SystemMsg limit 1"),
              "not a number|last|me@x");
}

}  // namespace
