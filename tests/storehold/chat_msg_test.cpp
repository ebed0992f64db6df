// Chat records: readers from received elements, the element to send, copies.
#include "StoreTestEnv.h"
#include "TextHelpers.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

// The fields a test looks at, as one comparable text.
std::string Fields(const CChatMsg& m) {
    // Every value carries its label, so a failed comparison shows which field differs. The row id,
    // state, dateTimeNum and xmlFull are left out; tests that care about those check them on their
    // own.
    return "other=" + m.otherJid + " to=" + m.toJid + " from=" + m.fromJid + " name=" + m.name +
           " toName=" + m.toName + " type=" + m.msgType + " body=" + m.body +
           " time=" + m.dateTime + " fname=" + m.msgFileName + " fsize=" + m.msgFileSize +
           " fdate=" + m.msgFileDate + " fid=" + m.msgFileId + " fpath=" + m.msgFilePath +
           " fstate=" + m.msgFileState + " e1=" + m.extend1 + " e2=" + m.extend2 +
           " e3=" + m.extend3 + " e4=" + m.extend4 + " e5=" + m.extend5 +
           " auto=" + m.isautosendmsg;
}

// xml is either a whole message element or the rest of one whose start tag is opened by a shared
// head; the loop that runs the cases joins the two. expected is the full text of Fields, so a
// value written into a field that should stay empty fails the case as well.
struct ReaderCase {
    const char* xml;
    const char* expected;
};

// The start tag is left open and ends in a space, so a case goes on with its type attribute and
// closes the tag itself.
const char kHead[] = "<message from='peer@x/pc' to='me@x/pc' id='m1' timestamp='2015-03-04T05:06:07Z' ";

// Each kind of message puts its payload into the same few msgFile fields, and the cases pin which
// child goes where. For example, the msgid of cancel_chat_re lands in msgFileId and its status in
// msgFileState.
TEST(ChatMsgReader, OneToOneKinds) {
    // The first case differs from the others: for server_res the reader takes the addresses, type
    // and id but no name, body or time, and leaves extend1 and extend3 alone, hence e1=keep and
    // e3=keep. For the other kinds both fields come out empty. The vcard case shows the body built
    // from the card in the fixed order N, IPH, HE, OTE, whatever the order of the children, with
    // the empty MT left out.
    const ReaderCase cases[] = {
        {"<message from='peer@x/pc' to='me@x/r' type='server_res' id='m9'><name>n</name><body>b</body></message>",
         "other=peer@x to=me@x from=peer@x name= toName= type=server_res body= time= fname= fsize= "
         "fdate= fid= fpath= fstate= e1=keep e2=m9 e3=keep e4= e5= auto="},
        {"<message from='peer@x/pc' to='me@x/pc' id='m1' timestamp='2015-03-04 05:06:07' type='chat'>"
         "<name>Peer</name><toname>Me</toname><body>hi</body><body xml:lang='en'>en</body>"
         "<isautosendmsg>true</isautosendmsg><fontstyle>f</fontstyle></message>",
         "other=peer@x to=me@x from=peer@x name=Peer toName=Me type=chat body=hi "
         "time=2015/03/04 05:06:07 fname= fsize= fdate= fid= fpath= fstate= e1= e2=m1 e3= e4= "
         "e5=f auto=true"},
        // Bodies that all name a language: the first one is the text.
        {"type='chat'><body xml:lang='en'>en</body><body xml:lang='de'>de</body></message>",
         "other=peer@x to=me@x from=peer@x name= toName= type=chat body=en "
         "time=2015/03/04 05:06:07 fname= fsize= fdate= fid= fpath= fstate= e1= e2=m1 e3= e4= "
         "e5= auto="},
        {"type='filetrans'><filetrans><id>F1</id><name>a.txt</name><size>12</size><date>d</date>"
         "</filetrans></message>",
         "other=peer@x to=me@x from=peer@x name= toName= type=filetrans body= "
         "time=2015/03/04 05:06:07 fname=a.txt fsize=12 fdate=d fid=F1 fpath= fstate=0 e1= e2=m1 "
         "e3= e4= e5= auto="},
        {"type='filetrans_result'><filetrans_result><id>F1</id><result>-9</result>"
         "</filetrans_result></message>",
         "other=peer@x to=me@x from=peer@x name= toName= type=filetrans_result body= "
         "time=2015/03/04 05:06:07 fname= fsize= fdate= fid=F1 fpath= fstate=-9 e1= e2=m1 e3= "
         "e4= e5= auto="},
        {"type='image'><image><id>I1</id><name>p.png</name><size>3</size><date>d</date>"
         "<excelstr>xs</excelstr></image></message>",
         "other=peer@x to=me@x from=peer@x name= toName= type=image body= "
         "time=2015/03/04 05:06:07 fname=p.png fsize=3 fdate=d fid=I1 fpath= fstate=0 e1= e2=m1 "
         "e3= e4=xs e5= auto="},
        {"type='microtalk'><microtalk><id>V1</id><size>9</size><filepath>/v</filepath>"
         "<filename>v.amr</filename></microtalk></message>",
         "other=peer@x to=me@x from=peer@x name= toName= type=microtalk body= "
         "time=2015/03/04 05:06:07 fname=v.amr fsize=9 fdate= fid=V1 fpath=/v fstate=0 e1= "
         "e2=m1 e3= e4= e5= auto="},
        {"type='vcard'><body>ignored</body><vcardlist><vcard><IPH>3</IPH><N>A</N><MT></MT>"
         "<OTE>B</OTE><HE>2</HE></vcard></vcardlist></message>",
         "other=peer@x to=me@x from=peer@x name= toName= type=vcard body=N:A,IPH:3,HE:2,OTE:B "
         "time=2015/03/04 05:06:07 fname= fsize= fdate= fid= fpath= fstate= e1= e2=m1 e3= e4= "
         "e5= auto="},
        {"type='cancel_file_re'><status>ok</status><fileid>F2</fileid><filename>n</filename>"
         "<filesize>5</filesize></message>",
         "other=peer@x to=me@x from=peer@x name= toName= type=cancel_file_re body= "
         "time=2015/03/04 05:06:07 fname=n fsize=5 fdate= fid=F2 fpath= fstate=ok e1= e2=m1 e3= "
         "e4= e5= auto="},
        {"type='cancel_file'><fileid>F3</fileid></message>",
         "other=peer@x to=me@x from=peer@x name= toName= type=cancel_file body= "
         "time=2015/03/04 05:06:07 fname= fsize= fdate= fid=F3 fpath= fstate= e1= e2=m1 e3= e4= "
         "e5= auto="},
        {"type='cancel_chat_re'><msgid>m0</msgid><status>1</status></message>",
         "other=peer@x to=me@x from=peer@x name= toName= type=cancel_chat_re body= "
         "time=2015/03/04 05:06:07 fname= fsize= fdate= fid=m0 fpath= fstate=1 e1= e2=m1 e3= e4= "
         "e5= auto="},
        // Missing payload children leave their fields as they were.
        {"type='filetrans'></message>",
         "other=peer@x to=me@x from=peer@x name= toName= type=filetrans body= "
         "time=2015/03/04 05:06:07 fname= fsize= fdate= fid= fpath= fstate= e1= e2=m1 e3= e4= "
         "e5= auto="},
    };
    for (const ReaderCase& c : cases) {
        std::string xml = c.xml;
        // rfind with position 0 can match at the very start and nowhere else, so this is a
        // starts-with test: whole elements stay as they are, fragments get the head.
        if (xml.rfind("<message", 0) != 0) xml = kHead + xml;
        auto tag = ParseXml(xml);
        ASSERT_TRUE(tag) << xml;
        CChatMsg msg;
        // Marks set before reading tell a field the reader clears from one it does not touch; an
        // empty field would look the same in both cases.
        msg.extend1 = "keep";
        msg.extend3 = "keep";
        msg.praseXmlTag(*tag);
        EXPECT_EQ(Fields(msg), c.expected) << xml;
        // The stored text is compared with what gloox writes for the parsed tag, not with the
        // fixture, because quoting and empty elements may be written differently there. The
        // server_res case is left out of this check.
        if (msg.msgType != "server_res") {
            EXPECT_EQ(msg.xmlFull, tag->xml());
        }
        // Neither value comes from the element, so both must still have their initial zero after
        // reading.
        EXPECT_EQ(msg.state, 0);
        EXPECT_EQ(msg.dateTimeNum, 0);
    }
}

// A usable stamp needs its full 19 characters. The last case has 18, with one digit of the seconds
// missing, and must be treated like no stamp at all instead of being stored cut short.
TEST(ChatMsgReader, ShortOrMissingTimestampMeansNow) {
    for (const char* stamp : {"", " timestamp=''", " timestamp='2015-03-04'",
                              " timestamp='2015-03-04T05:06:0'"}) {
        auto tag = ParseXml(std::string("<message from='p@x' to='m@x' type='chat'") + stamp +
                            "><body>b</body></message>");
        ASSERT_TRUE(tag);
        // The clock is read on both sides of the call because the second may change in between;
        // the message may carry either value.
        std::string before = GetNowTimeString();
        CChatMsg msg;
        msg.praseXmlTag(*tag);
        std::string after = GetNowTimeString();
        EXPECT_TRUE(msg.dateTime == before || msg.dateTime == after) << stamp << " " << msg.dateTime;
        // Nineteen characters is the stored form with slashes, as in 2015/03/04 05:06:07. The
        // history sorts and compares times as text, so the width has to be constant.
        EXPECT_EQ(msg.dateTime.size(), 19u);
    }
}

// When a message came later than it was sent: a standard delay stamp
// (urn:xmpp:delay, or the older jabber:x:delay) in its zone as local time,
// else the company's "timestamp" (its server's local time without a zone,
// read as written). The zone here is eight hours east of UTC.
TEST(ChatMsgReader, TheTimeAMessageWasSent) {
    // The value is copied at once, since the pointer from getenv may no longer be valid after
    // setenv. The pointer itself is used later just to tell whether the variable was set.
    const char* saved = getenv("TZ");
    const std::string kept = saved ? saved : "";
    // POSIX zone strings count hours west of UTC as positive, so CST-8 is eight hours ahead:
    // midnight UTC becomes 08:00:00.
    setenv("TZ", "CST-8", 1);
    // Makes the C library take up the changed variable before a time is converted.
    tzset();
    struct Case {
        const char* extra;  // attributes, then "|", then children
        const char* sent;   // empty: none said (the reader takes now)
    };
    // The stamp with -02:30 shows the arithmetic: 20:06:07 there is 22:36:07 UTC, and eight hours
    // more give 06:36:07 on the next day. A delay stamp that can be read wins over the timestamp
    // attribute, and one that cannot falls back to it. February 29 of 2015 does not exist and must
    // count as unreadable, not roll over into March.
    const Case cases[] = {
        {" timestamp='2015-03-04 05:06:07'|<delay xmlns='urn:xmpp:delay' stamp='2001-01-01T00:00:00Z'/>",
         "2001/01/01 08:00:00"},
        {" timestamp='2015-03-04 05:06:07'|<x xmlns='jabber:x:delay' stamp='20010101T00:00:00'/>",
         "2001/01/01 08:00:00"},
        {" timestamp='2015-03-04 05:06:07'|", "2015/03/04 05:06:07"},
        {" timestamp='2015-03-04 05:06:07'|<delay xmlns='urn:xmpp:delay' stamp='yesterday'/>",
         "2015/03/04 05:06:07"},
        {"|<delay xmlns='urn:xmpp:delay' stamp='2015-03-04T20:06:07Z'/>", "2015/03/05 04:06:07"},
        {"|<delay xmlns='urn:xmpp:delay' from='x' stamp='2015-03-04T20:06:07.123Z'/>", "2015/03/05 04:06:07"},
        {"|<delay xmlns='urn:xmpp:delay' stamp='2015-03-04T20:06:07-02:30'/>", "2015/03/05 06:36:07"},
        {"|<x xmlns='jabber:x:delay' stamp='20150304T20:06:07'/>", "2015/03/05 04:06:07"},
        {" timestamp='9999-99-99T99:99:99Z'|<delay xmlns='urn:xmpp:delay' stamp='2015-03-04T20:06:07Z'/>",
         "2015/03/05 04:06:07"},
        {"|<delay xmlns='urn:xmpp:delay' stamp='2015-02-29T20:06:07Z'/>", ""},
        {"|<delay xmlns='urn:xmpp:delay' stamp='yesterday'/>", ""},
        {"|<delay stamp='2015-03-04T20:06:07Z'/>", ""},  // no delay of the standard's
        {"|", ""},
    };
    for (const Case& c : cases) {
        const std::string extra = c.extra;
        // The bar splits the case: what stands before it goes inside the start tag, what follows
        // goes behind the body. Each case has exactly one.
        const size_t bar = extra.find('|');
        auto tag = ParseXml("<message from='p@x' to='m@x' type='chat'" + extra.substr(0, bar) + "><body>b</body>" +
                            extra.substr(bar + 1) + "</message>");
        ASSERT_TRUE(tag);
        // The helper is checked alone first and then through the group reader, so a failure shows
        // whether the time was worked out wrongly or not taken over by the reader.
        EXPECT_EQ(StanzaSentTime(*tag), c.sent) << c.extra;
        const std::string before = GetNowTimeString();
        CGroupChatMsg msg;
        msg.praseXmlTag(*tag);
        if (*c.sent) {
            EXPECT_EQ(msg.dateTime, c.sent) << c.extra;
        } else {
            // Comparing as text is the same as comparing by time here, because the year comes
            // first and each part has a fixed width.
            EXPECT_TRUE(msg.dateTime >= before && msg.dateTime <= GetNowTimeString()) << c.extra << " " << msg.dateTime;
        }
    }
    // A variable that was not set before has to be removed again. Setting it to an empty text
    // would not restore the old state, since an empty TZ is commonly taken as UTC rather than the
    // system's zone.
    if (saved)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    // Without this the library could go on using the eight-hour zone in the tests that follow.
    tzset();
}

// One message is the same message: the same kind and text, and for a file
// the same id, name and size as it was offered, also after its download
// renamed the stored copy. A message id alone is no message.
TEST(ChatMsgRecord, TheSameMessage) {
    // The gtest ASSERT macros return without a value and so cannot stand in a lambda that returns
    // a message. A fixture that fails to parse is reported by ParseXml and gives an empty message
    // here.
    auto read = [](const std::string& xml) {
        auto tag = ParseXml(xml);
        CChatMsg m;
        if (tag) m.praseXmlTag(*tag);
        return m;
    };
    // Sender, message id and file id are the same for each offer, so a difference found below can
    // come from the name or the size alone.
    auto offer = [](const char* name, const char* size) {
        return std::string("<message from='p@x/r' to='m@x' type='filetrans' id='f1'><filetrans><id>f1</id><name>") +
               name + "</name><size>" + size + "</size></filetrans></message>";
    };
    const CChatMsg stored = read(offer("a.txt", "3"));
    // The copy keeps the xmlFull of the offer, which still says a.txt. That is how a renamed
    // record is recognised when the same offer arrives again.
    CChatMsg renamed = stored;
    renamed.msgFileName = "a(1).txt";  // as its download wrote it
    EXPECT_TRUE(IsSameMessage(stored, read(offer("a.txt", "3"))));
    EXPECT_TRUE(IsSameMessage(renamed, read(offer("a.txt", "3"))));
    EXPECT_FALSE(IsSameMessage(renamed, read(offer("b.txt", "3"))));
    EXPECT_FALSE(IsSameMessage(stored, read(offer("a.txt", "4"))));
    CChatMsg unread = renamed;
    // With the element gone, a(1).txt is the one name left to compare: the original offer no
    // longer matches, and an offer under the new name does.
    unread.xmlFull.clear();  // a row without its element: its own fields
    EXPECT_FALSE(IsSameMessage(unread, read(offer("a.txt", "3"))));
    EXPECT_TRUE(IsSameMessage(unread, read(offer("a(1).txt", "3"))));

    // The message id is t1 in each text, so the two false results below prove that an equal id
    // does not outweigh a different body or kind.
    auto text = [](const char* type, const char* body) {
        return std::string("<message from='p@x/r' to='m@x' type='") + type + "' id='t1'><body>" + body +
               "</body></message>";
    };
    EXPECT_TRUE(IsSameMessage(read(text("chat", "hi")), read(text("chat", "hi"))));
    EXPECT_FALSE(IsSameMessage(read(text("chat", "hi")), read(text("chat", "hello"))));
    EXPECT_FALSE(IsSameMessage(read(text("chat", "hi")), read(text("vcard", "hi"))));
}

TEST(ChatMsgReader, GroupKinds) {
    // The from address is the group with a resource behind it. The reader cuts the resource off
    // and stores the result both as otherJid and as groupJid.
    const char head[] = "<message from='g1@group.x/r' to='me@x/pc' id='g9' timestamp='2015-03-04T05:06:07Z' ";
    // Adds the two fields that only a group message has to the common text.
    auto Group = [](const CGroupChatMsg& m) {
        return Fields(m) + " gjid=" + m.groupJid + " gname=" + m.groupName;
    };
    // In a group the writer comes from the user child, so from stays empty without one. A transfer
    // takes the message time as its file date, even over a date child that says old, and gets
    // state 0 without any payload, unlike a one-to-one transfer. For update_nick the inner type
    // replaces the message type, and the new name, new jid, old name and old jid go to
    // msgFileName, msgFileSize, msgFileDate and msgFileId. Another inner type, such as photo,
    // leaves group_info_update in place.
    const ReaderCase cases[] = {
        {"type='client_res'><name>n</name></message>",
         "other=g1@group.x to=me@x from= name= toName= type=client_res body= time= fname= fsize= "
         "fdate= fid= fpath= fstate= e1= e2=g9 e3= e4= e5= auto= gjid=g1@group.x gname="},
        {"type='groupchat'><user>w@x</user><name>W</name><groupname>G</groupname><body>hi</body>"
         "<fontstyle>f</fontstyle><isautosendmsg>true</isautosendmsg></message>",
         "other=g1@group.x to=me@x from=w@x name=W toName=G type=groupchat body=hi "
         "time=2015/03/04 05:06:07 fname= fsize= fdate= fid= fpath= fstate= e1= e2=g9 e3= e4= "
         "e5=f auto= gjid=g1@group.x gname=G"},
        {"type='groupchat'><body>x</body></message>",
         "other=g1@group.x to=me@x from= name= toName= type=groupchat body=x "
         "time=2015/03/04 05:06:07 fname= fsize= fdate= fid= fpath= fstate= e1= e2=g9 e3= e4= "
         "e5= auto= gjid=g1@group.x gname="},
        {"type='filetrans'><filetrans><id>F</id><name>n</name><date>old</date></filetrans></message>",
         "other=g1@group.x to=me@x from= name= toName= type=filetrans body= "
         "time=2015/03/04 05:06:07 fname=n fsize= fdate=2015/03/04 05:06:07 fid=F fpath= fstate=0 "
         "e1= e2=g9 e3= e4= e5= auto= gjid=g1@group.x gname="},
        {"type='filetrans'></message>",
         "other=g1@group.x to=me@x from= name= toName= type=filetrans body= "
         "time=2015/03/04 05:06:07 fname= fsize= fdate=2015/03/04 05:06:07 fid= fpath= fstate=0 "
         "e1= e2=g9 e3= e4= e5= auto= gjid=g1@group.x gname="},
        {"type='group_info_update'><type>update_nick</type><newname>New</newname>"
         "<newjid>n@x</newjid><oldname>Old</oldname><oldjid>o@x</oldjid></message>",
         "other=g1@group.x to=me@x from= name=Old toName= type=update_nick body= "
         "time=2015/03/04 05:06:07 fname=New fsize=n@x fdate=Old fid=o@x fpath= fstate= e1= "
         "e2=g9 e3= e4= e5= auto= gjid=g1@group.x gname="},
        {"type='group_info_update'><type>photo</type></message>",
         "other=g1@group.x to=me@x from= name= toName= type=group_info_update body= "
         "time=2015/03/04 05:06:07 fname= fsize= fdate= fid= fpath= fstate= e1= e2=g9 e3= e4= "
         "e5= auto= gjid=g1@group.x gname="},
        {"type='cancel_chat'><msgid>m0</msgid></message>",
         "other=g1@group.x to=me@x from= name= toName= type=cancel_chat body= "
         "time=2015/03/04 05:06:07 fname= fsize= fdate= fid=m0 fpath= fstate= e1= e2=g9 e3= e4= "
         "e5= auto= gjid=g1@group.x gname="},
        // Group messages have no file cancellation payload.
        {"type='cancel_file'><fileid>F3</fileid></message>",
         "other=g1@group.x to=me@x from= name= toName= type=cancel_file body= "
         "time=2015/03/04 05:06:07 fname= fsize= fdate= fid= fpath= fstate= e1= e2=g9 e3= e4= "
         "e5= auto= gjid=g1@group.x gname="},
    };
    for (const ReaderCase& c : cases) {
        std::string xml = std::string(head) + c.xml;
        auto tag = ParseXml(xml);
        ASSERT_TRUE(tag) << xml;
        CGroupChatMsg msg;
        msg.praseXmlTag(*tag);
        EXPECT_EQ(Group(msg), c.expected) << xml;
    }
}

// System changes have a reader of their own, which takes its data from attributes of the message
// instead of child elements.
TEST(ChatMsgReader, GroupSystemChange) {
    auto tag = ParseXml(
        "<message from='g1@group.x/r' to='me@x/pc' groupname='G' type='exit' name='Ann' "
        "createname='Bob' changjid='ann@x'><body>b</body></message>");
    ASSERT_TRUE(tag);
    CGroupChatMsg msg;
    // The element has a body too; the mark shows that this reader does not take it.
    msg.body = "keep";
    msg.praseXmlSystemTag(*tag);
    EXPECT_EQ(msg.otherJid, "g1@group.x");
    EXPECT_EQ(msg.groupJid, "g1@group.x");
    EXPECT_EQ(msg.groupName, "G");
    // The kind is fixed text for each such change. What happened, here exit, is the type attribute
    // and moves to msgFileName.
    EXPECT_EQ(msg.msgType, "group_system");
    EXPECT_EQ(msg.msgFileName, "exit");
    // The two names are easily swapped: name is the member concerned and goes to toName, while
    // createname goes to the record's name.
    EXPECT_EQ(msg.toName, "Ann");
    EXPECT_EQ(msg.name, "Bob");
    EXPECT_EQ(msg.toJid, "me@x");
    EXPECT_EQ(msg.extend1, "ann@x");
    EXPECT_EQ(msg.body, "keep");
}

TEST(ChatMsgBuilder, MessageElement) {
    CAutoPtr<CChatMsg> msg(new CChatMsg());
    msg->fromJid = "me@x";
    msg->toJid = "peer@x";
    msg->msgType = "chat";
    msg->extend2 = "id1";
    // Holds characters that XML must escape, so the expected texts show them escaped once and the
    // read-back below shows them restored.
    msg->body = "a<b & 'c'";
    // The caller owns the element that comes back; the unique_ptr frees it.
    std::unique_ptr<gloox::Tag> tag(CChatMsg::chatMake_Chat(msg));
    EXPECT_EQ(msg->m_ref.Value(), 1);  // the builder let its reference go
    // Empty name and toname are still written as empty elements, whereas isautosendmsg and
    // fontstyle are left out while their fields are empty.
    EXPECT_EQ(tag->xml(),
              "<message from='me@x' to='peer@x' type='chat' id='id1'>"
              "<body>a&lt;b &amp; &apos;c&apos;</body><name/><toname/></message>");

    msg->extend5 = "font";
    msg->isautosendmsg = "true";
    tag.reset(CChatMsg::chatMake_Chat(msg));
    EXPECT_EQ(tag->xml(),
              "<message from='me@x' to='peer@x' type='chat' id='id1'>"
              "<body>a&lt;b &amp; &apos;c&apos;</body><name/><toname/>"
              "<isautosendmsg>true</isautosendmsg><fontstyle>font</fontstyle></message>");

    // What is built reads back the same.
    CChatMsg back;
    back.praseXmlTag(*tag);
    EXPECT_EQ(back.body, msg->body);
    EXPECT_EQ(back.extend5, "font");
    EXPECT_EQ(back.extend2, "id1");
}

TEST(ChatMsgRecord, CopiesAndDestruction) {
    CAutoPtr<CGroupChatMsg> group(new CGroupChatMsg());
    group->groupName = std::string(100, 'g');  // on the heap: a partial destruction would leak
    group->body = "b";
    CGroupChatMsg copy(*group);
    // The reference count belongs to the object and not to its content. A copy that took over the
    // count of one would claim a holder it does not have.
    EXPECT_EQ(copy.m_ref.Value(), 0);
    EXPECT_EQ(copy.groupName, group->groupName);
    EXPECT_EQ(copy.body, "b");

    // A group message held as a chat message is destroyed whole.
    CAutoPtr<CChatMsg> asChat(new CGroupChatMsg(*group));
    // Assigning an empty pointer drops the last reference, so the record is deleted here through
    // its base type, which relies on a virtual destructor.
    asChat = CAutoPtr<CChatMsg>();
}

}  // namespace
