/*
 * Checks small text-producing helpers against exact expected strings: the JSON writer against a
 * cJSON tree, login error texts by code and language, stanza builders, protocol constants and the
 * reading of addresses. The tests do not depend on each other, and several walk a table of cases.
 * The address test installs a process-wide source for the user's own address, fed from g_ownJid,
 * and removes it at the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Deployment.h"
#include "JidParts.h"
#include "LoginErrorTexts.h"
#include "PageJson.h"
#include "ProtocolTexts.h"
#include "StanzaBuilders.h"

namespace {

// The writer must give byte for byte what cJSON prints for the same tree.
TEST(PageJsonWriter, PrintsAsTheTreeDoes) {
    using namespace std::string_literals;
    // All control characters from 1 to 31, each of which JSON must escape. Zero is left out here
    // and comes in through the text with an embedded null below.
    std::string controls;
    for (char c = 1; c < 32; ++c) controls += c;
    // The s suffix builds a std::string of nine characters with the null inside; a plain literal
    // would end at "cut" before either side saw the rest.
    const std::vector<std::string> texts = {
        "", "plain", "say \"hi\"\\now", controls, "\x7f caf\xc3\xa9 \xe6\x88\x90 </script>",
        "cut\0after"s, "tab\tand\nlines\r"};

    // {"MSG":{"type":..,"empty":{},"none":[],"dataList":[{..},{..}],"last":..}}
    cJSON* msg = cJSON_CreateObject();
    // The tree and the writer are filled side by side. cJSON prints members in the order they were
    // added, so each step must come in the same order on both sides for the texts to match.
    PageJsonWriter out;
    out.BeginObject();
    out.Key("MSG");
    out.BeginObject();
    JsonAddText(msg, "type", "people");
    out.Text("type", "people");
    cJSON_AddItemToObject(msg, "empty", cJSON_CreateObject());
    out.Key("empty");
    out.BeginObject();
    out.EndObject();
    cJSON_AddItemToObject(msg, "none", cJSON_CreateArray());
    out.Key("none");
    out.BeginArray();
    out.EndArray();
    cJSON* list = cJSON_CreateArray();
    out.Key("dataList");
    out.BeginArray();
    for (const std::string& text : texts) {
        cJSON* item = cJSON_CreateObject();
        out.BeginObject();
        // The second key holds quotes and a newline, so the escaping of keys is compared as well
        // as that of values.
        for (const char* key : {"id", "key \"q\"\n"}) {
            JsonAddText(item, key, text);
            out.Text(key, text);
        }
        // The array owns the item from here on, and msg owns the list once it is added, so none of
        // them is deleted separately.
        cJSON_AddItemToArray(list, item);
        out.EndObject();
    }
    cJSON_AddItemToArray(list, cJSON_CreateString("bare"));
    out.String("bare");
    cJSON_AddItemToObject(msg, "dataList", list);
    out.EndArray();
    JsonAddText(msg, "last", "x");
    out.Text("last", "x");
    out.EndObject();
    out.EndObject();

    // The writer opened the outer object and its "MSG" member itself, hence its two closing
    // EndObject calls. The tree gets that outer layer only here.
    EXPECT_EQ(out.Result(), PrintAndDelete(MakeMsgObject(msg)));
}

TEST(LoginErrorTexts, ColumnsAndUnknownCodes) {
    EXPECT_EQ(GetLoginErrorText("0", "en_us"), "Success");
    EXPECT_EQ(GetLoginErrorText("0", "zh_cn"), "成功");
    // Two codes may share one text.
    EXPECT_EQ(GetLoginErrorText("2", "en_us"), GetLoginErrorText("1", "en_us"));
    EXPECT_EQ(GetLoginErrorText("21", "zh_tw"), "證書已過期");
    EXPECT_EQ(GetLoginErrorText("error", "en_us"), "OA server connection fails");
    for (const char* language : {"zh_cn", "zh_tw", "en_us"})
        EXPECT_NE(GetLoginErrorText("-7", language), "") << language;  // a refused server certificate
    EXPECT_EQ(GetLoginErrorText("15", "zh_cn"), "短信验证码错误");
    // Any other language text is the simplified-Chinese column.
    EXPECT_EQ(GetLoginErrorText("11", "ZH_TW"), "账号被锁定");
    EXPECT_EQ(GetLoginErrorText("11", ""), "账号被锁定");
    // Codes are matched exactly: no trimming (" 1"), no numeric reading ("01" is not "1") and no
    // case folding ("error" has a text, "ERROR" has none). A code without a text gives an empty
    // string in each of the three languages.
    for (const char* code : {"7", "16", "19", " 1", "01", "", "ERROR"}) {
        for (const char* language : {"zh_cn", "zh_tw", "en_us"})
            EXPECT_EQ(GetLoginErrorText(code, language), "") << code << " " << language;
    }
}

TEST(StanzaBuilders, AttributesInOrderAndDistinctElements) {
    // The caller owns the returned tag. The empty third argument leaves no attribute behind, as
    // the expected XML shows.
    std::unique_ptr<gloox::Tag> iq(MakeIqTag("get", "7_1", "", "groups.example"));
    EXPECT_EQ(iq->name(), "iq");
    EXPECT_TRUE(iq->children().empty());
    EXPECT_EQ(iq->cdata(), "");
    EXPECT_EQ(iq->xml(), "<iq type='get' id='7_1' to='groups.example'/>");

    std::unique_ptr<gloox::Tag> a(MakeMessageTag("chat", "a@x/r", "b@x"));
    std::unique_ptr<gloox::Tag> b(MakeMessageTag("chat", "a@x/r", "b@x"));
    // Each call must build a new element; with a shared one, the two owners would delete it twice.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->xml(), "<message type='chat' from='a@x/r' to='b@x'/>");
    // Special characters are the XML library's to escape.
    std::unique_ptr<gloox::Tag> odd(MakeIqTag("set", "<&'>", "", ""));
    // The attribute is read back unescaped, so the builder must pass it on raw. Escaping it there
    // would have it escaped a second time when the XML is written.
    EXPECT_EQ(odd->findAttribute("id"), "<&'>");
}

// These strings are compared literally, so a change in spelling, order or spacing of the constants
// fails here. The last one mixes quoted names and bare numbers in a single comma-separated list.
TEST(ProtocolTexts, Vocabulary) {
    EXPECT_EQ(NS_IQ_FRIENDS, "jabber:iq:friends");
    EXPECT_EQ(NS_OTHER_DEPARTMENT_GROUP_CREATE, "norvik:other:department:group:create");
    EXPECT_EQ(NS_SETTING_OA_MSG_NOT_RECV_SET, "organization:setting:oa_msg_not_recv:set");
    EXPECT_EQ(OA_MSG_TYPES_CATEGORY4, "'u8','nc',12,13,15,17,27,35,36,41,42,18,25,28,33,101,941745,745819,941746");
}

}  // namespace

namespace {
// The address source is handed over as a plain function without captures, so the value it returns
// has to live outside the test body.
std::string g_ownJid;
std::string OwnJidForTest() { return g_ownJid; }
}  // namespace

// RFC 7622 order: "/" first, then the "@" before it. What does not read as
// an address is nobody, never the server or a service.
TEST(Addresses, OneReadingEverywhere) {
    struct Case {
        const char* jid;
        const char* bare;    // empty: no address
        const char* domain;
    };
    const Case cases[] = {
        {"Bob@LocalHost/Desk", "bob@localhost", "localhost"},
        {"localhost", "localhost", "localhost"},
        {"localhost./r", "localhost", "localhost"},
        {"team@group.localhost", "team@group.localhost", "group.localhost"},
        {"notice.localhost/a@b", "notice.localhost", "notice.localhost"},
        // The "@" after the first "/" belongs to the resource.
        {"evil.example/x@group.localhost", "evil.example", "evil.example"},
        {"evil.example/x@localhost", "evil.example", "evil.example"},
        {"[::1]", "[::1]", "[::1]"},
        {"", "", ""},
        {"@localhost", "", ""},
        {"bob@", "", ""},
        {"bob@localhost/", "", ""},
        {"a@b@localhost", "", ""},
        {"bo b@localhost", "", ""},
        {"bob@local host", "", ""},
        {"bob@..localhost", "", ""},
        {"/x@group.localhost", "", ""},
        {"b<o>b@localhost", "", ""},
        {"bob@localhost/a\nb", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jid);
        EXPECT_EQ(JidBare(c.jid), c.bare);
        EXPECT_EQ(JidDomain(c.jid), c.domain);
    }
    // A pair on the limit: a local part of 1024 characters is no address, while 1023 is still
    // accepted whole.
    EXPECT_EQ(JidBare(std::string(1024, 'a') + "@localhost"), "");
    EXPECT_EQ(JidBare(std::string(1023, 'a') + "@localhost"), std::string(1023, 'a') + "@localhost");

    // The checks below are relative to this address. Its domain is "localhost", so the server is
    // "localhost", groups live at "group.localhost" and the notice component is
    // "notice.localhost".
    g_ownJid = "alice@localhost/jypc";
    SetOwnJidSource(&OwnJidForTest);
    struct Sender {
        const char* from;
        bool server, group, notice;
    };
    const Sender senders[] = {
        {"", true, false, false},
        {"localhost", true, false, false},
        {"LOCALHOST/res", true, false, false},
        {"team@group.localhost/r", false, true, false},
        {"group.localhost", false, true, false},
        {"notice.localhost", false, false, true},
        {"notice.localhost/x", false, false, true},
        {"n1@notice.localhost", false, false, false},
        // Sub-domains that are not the service, and what gloox reads as empty.
        {"evilnotice.localhost", false, false, false},
        {"x.group.localhost", false, false, false},
        {"evil.example/x@group.localhost", false, false, false},
        {"evil.example/x@localhost", false, false, false},
        {"@localhost", false, false, false},
        {"bob@localhost", false, false, false},
    };
    for (const Sender& s : senders) {
        SCOPED_TRACE(s.from);
        EXPECT_EQ(IsServerOwnAddress(s.from), s.server);
        EXPECT_EQ(IsGroupJid(s.from), s.group);
        EXPECT_EQ(IsComponentAddress(s.from, "notice"), s.notice);
    }
    // The source is shared by the whole process, so it is taken out before other tests run.
    SetOwnJidSource(nullptr);
}
