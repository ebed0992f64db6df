// The records between the web-process extension and the client, and the
// check that decides which pages get the client's functions.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>

#include "page_call_wire.h"

namespace {

using webkit_wire::Message;
using webkit_wire::Type;
using webkit_wire::Value;

// One row per address against the same folder. Dot segments count by where they lead:
// html/./sub/../main.html ends at html/main.html and is inside, while html/../conf/page.html ends
// at /opt/vantro/conf/page.html and is not.
TEST(WebKitWire, OnlyFilesStrictlyInsideTheFolderCount) {
    struct Case {
        const char* url;
        bool inside;
    } cases[] = {
        {"file:///opt/vantro/html/main.html", true},
        {"file:///opt/vantro/html/sub/a%20b.html?x=1#top", true},
        {"file:///opt/vantro/html/./sub/../main.html", true},
        {"file:///opt/vantro/html/", false},                       // the folder itself
        {"file:///opt/vantro/html", false},
        {"file:///opt/vantro/html-other/main.html", false},        // a look-alike beside it
        {"file:///opt/vantro/html/../conf/page.html", false},      // climbs out
        {"file:///opt/vantro/html/%2e%2e/conf/page.html", false},  // climbs out, escaped
        {"file:///opt/vantro/html%2fmain.html", false},            // an escaped separator
        {"file:///opt/vantro/html/a%00.html", false},
        {"file:///opt/vantro/html/bad%zz.html", false},
        {"file:///opt/vantro/html/trail%2", false},
        {"file:///opt/vantro/html\\main.html", false},
        {"file://host/opt/vantro/html/main.html", false},          // a host
        {"http://localhost/opt/vantro/html/main.html", false},
        {"/opt/vantro/html/main.html", false},                     // not an address
        {"", false},
    };
    for (auto& c : cases) EXPECT_EQ(webkit_wire::IsInsideFolder(c.url, "/opt/vantro/html"), c.inside) << c.url;
    // A slash at the end of the folder changes nothing, but a relative or empty folder holds no
    // page at all; an empty one taken as a plain prefix would match every path.
    EXPECT_TRUE(webkit_wire::IsInsideFolder("file:///opt/vantro/html/main.html", "/opt/vantro/html/"));
    EXPECT_FALSE(webkit_wire::IsInsideFolder("file:///opt/vantro/html/main.html", "relative/html"));
    EXPECT_FALSE(webkit_wire::IsInsideFolder("file:///opt/vantro/html/main.html", ""));
}

TEST(WebKitWire, NumbersKeepTheirKind) {
    EXPECT_EQ(Value::Number(42), Value::Int(42));
    EXPECT_EQ(Value::Number(-2147483648.0), Value::Int(INT32_MIN));
    // 2147483648 is one above INT32_MAX, so it stays a double although it is whole; the line
    // before has the lowest value that still fits an int.
    EXPECT_EQ(Value::Number(2147483648.0), Value::Double(2147483648.0));
    EXPECT_EQ(Value::Number(1.5), Value::Double(1.5));
    // Only the kind is compared: -0.0 == 0.0, so comparing numbers would not show a lost sign, and
    // the NaN below is unequal even to itself.
    EXPECT_EQ(Value::Number(-0.0).kind, Value::Kind::Double);
    EXPECT_EQ(Value::Number(NAN).kind, Value::Kind::Double);
}

TEST(WebKitWire, RecordsTravelOverASocketAndBadOnesAreRefused) {
    Message call;
    call.type = Type::Call;
    // Needs more than 32 bits: a page number cut to 32 would come back as 0x34567890.
    call.page = 0x1234567890ull;
    call.text = "file:///p/html/a.html";
    call.name = "app";
    call.args = {Value::String("h\xC3\xA9"), Value::Int(-3), Value::Double(2.5), Value::Bool(true), Value::Null(),
                 Value::Undefined(), Value::String(std::string("a\0b", 3))};
    Message reply;
    reply.type = Type::CallReply;
    reply.args = {Value::String("ok")};
    reply.text = "an exception";
    Message bind;
    bind.type = Type::BindReply;
    bind.names = {"app", "cefQuery"};

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Each record is read before the next is written, since one thread holds both ends and a write
    // into a full socket would block for good. Fields a message leaves unset are compared too.
    for (const Message* m : {&call, &reply, &bind}) {
        ASSERT_TRUE(webkit_wire::WriteRecord(sv[0], *m));
        Message got;
        ASSERT_TRUE(webkit_wire::ReadRecord(sv[1], &got));
        EXPECT_EQ(got.type, m->type);
        EXPECT_EQ(got.page, m->page);
        EXPECT_EQ(got.text, m->text);
        EXPECT_EQ(got.name, m->name);
        EXPECT_EQ(got.names, m->names);
        EXPECT_EQ(got.args, m->args);
    }

    // Cut short, trailing bytes, unknown kinds, counts larger than the record.
    std::string good = webkit_wire::Encode(call);
    Message out;
    EXPECT_TRUE(webkit_wire::Decode(good, &out));
    // Every proper prefix, from the empty string to one byte short of the whole, must fail; n
    // names the length that did not.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(webkit_wire::Decode(good.substr(0, n), &out)) << n;
    EXPECT_FALSE(webkit_wire::Decode(good + "x", &out));
    EXPECT_FALSE(webkit_wire::Decode(std::string("\x09", 1), &out));
    std::string badKind = webkit_wire::Encode(reply);
    badKind[0 + 1] = 9;  // the result's kind
    EXPECT_FALSE(webkit_wire::Decode(badKind, &out));
    std::string hugeCount = webkit_wire::Encode(bind);
    // The count of names follows the type byte; with these two bytes set it claims at least 65535
    // names where the record holds two.
    hugeCount[1] = '\xFF';
    hugeCount[2] = '\xFF';
    EXPECT_FALSE(webkit_wire::Decode(hugeCount, &out));

    // A length over the limit ends the stream instead of allocating it.
    uint32_t big = webkit_wire::kMaxRecord + 1;
    // Only the length goes out, in the host's byte order, and sv[0] stays open: a reader that
    // accepted it would wait here for a body that never comes.
    ASSERT_EQ(write(sv[0], &big, 4), 4);
    EXPECT_FALSE(webkit_wire::ReadRecord(sv[1], &out));
    close(sv[0]);
    EXPECT_FALSE(webkit_wire::ReadRecord(sv[1], &out));  // end of stream
    close(sv[1]);
}

}  // namespace
