// The parts of the hosting libraries that need no running browser: the
// return-value queues, the registries, the page-address check, the script
// escaping and the script-value helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Viewgate2.h"
#include "WebAdapter.h"
#include "cef_headless.h"

namespace {

TEST(Viewgate2Queues, FirstInFirstOutPerKey) {
    // The queues belong to the host object and need neither a window nor a browser.
    Viewgate2 host(nullptr, L"file:///x/html/a.html");
    host.SetRetValuesMap(L"f", L"a");
    host.SetRetValuesMap(L"g", L"other");
    // Placed after the text for "g" to show that each key has its own line: "f" gives a, then b,
    // whatever was queued for "g" in between.
    host.SetRetValuesMap(L"f", L"b");
    EXPECT_EQ(host.GetRetValue(L"f"), L"a");
    EXPECT_EQ(host.GetRetValue(L"f"), L"b");
    // A drained key gives the same empty string as one that was never used, so a caller cannot
    // tell the two apart.
    EXPECT_EQ(host.GetRetValue(L"f"), L"");
    EXPECT_EQ(host.GetRetValue(L"g"), L"other");
    // An empty key queues nothing and answers nothing.
    host.SetRetValuesMap(L"", L"lost");
    EXPECT_EQ(host.GetRetValue(L""), L"");
    EXPECT_EQ(host.GetRetValue(L"never"), L"");
}

TEST(Viewgate2Registries, UnknownKeysAnswerEmptyAndLaterEntriesReplace) {
    // Made-up handles serve here, because the registries use them only as keys and values. The
    // registries are static and shared by the whole process, so the numbers are picked to stay
    // clear of other entries.
    HWND parent = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(Viewgate2::GetParentHwndByBrowserId(987654), nullptr);
    EXPECT_EQ(Viewgate2::GetJsCallCppFuncNameByHwnd(reinterpret_cast<HWND>(0x999)), L"");
    EXPECT_EQ(Viewgate2::GetBrowserHwndByBrowserId(reinterpret_cast<HWND>(0x999)), nullptr);
    Viewgate2::SetParentHwndMap(987654, parent);
    Viewgate2::SetBrowserHwndMap(parent, reinterpret_cast<HWND>(0x10));
    Viewgate2::SetJsCallCppFuncNameMap(parent, L"JSCallAsFunction");
    // A second entry for the same window overwrites the first, so 0x20 is found below and 0x10 is
    // gone.
    Viewgate2::SetBrowserHwndMap(parent, reinterpret_cast<HWND>(0x20));
    Viewgate2::SetJsCallCppFuncNameMap(parent, L"JSCallAsChatFunction");
    EXPECT_EQ(Viewgate2::GetParentHwndByBrowserId(987654), parent);
    EXPECT_EQ(Viewgate2::GetBrowserHwndByBrowserId(parent), reinterpret_cast<HWND>(0x20));
    EXPECT_EQ(Viewgate2::GetJsCallCppFuncNameByHwnd(parent), L"JSCallAsChatFunction");
}

TEST(Viewgate2HotKeys, SecondSetKeepsTheRecordAndUnsetFreesIt) {
    // Without a running browser framework the calls act at once.
    Viewgate2 host(nullptr, L"file:///x/html/a.html");
    host.UnSetHotKeys();  // no record: only the flag
    EXPECT_FALSE(host.GetCefHandle()->IsHotKeyReporting());
    host.SetHotKeys();
    // Kept so that the second SetHotKeys can be checked by address: getting the same pointer back
    // shows the record was reused, not made again. It must not be read after UnSetHotKeys.
    const HotKeys* first = host.GetCefHandle()->GetHotKeys();
    ASSERT_TRUE(first);
    // A fresh record holds a space, code 0 and no modifiers until the first key is recorded.
    EXPECT_EQ(first->key, ' ');
    EXPECT_EQ(first->vk, 0);
    EXPECT_FALSE(first->ctrl || first->shift || first->alt);
    host.SetHotKeys();
    EXPECT_EQ(host.GetCefHandle()->GetHotKeys(), first);
    host.UnSetHotKeys();
    EXPECT_FALSE(host.GetCefHandle()->IsHotKeyReporting());
    EXPECT_EQ(host.GetCefHandle()->GetHotKeys(), nullptr);
}

TEST(Viewgate2, OwnPagesAreFilesInTheProgramsHtmlFolder) {
    // Each row gives a program folder, an address and the expected answer. The path is decoded and
    // resolved before it is compared: html/%2e%2e/x.html becomes html/../x.html, which is
    // /opt/vantro/x.html and outside html. The match must end at a slash, so htmlx does not pass,
    // and a file name must follow, so html/ alone does not either.
    struct Case {
        const wchar_t* folder;
        const char* url;
        bool own;
    } cases[] = {
        {L"/opt/vantro/", "file:///opt/vantro/html/jy_about.html", true},
        {L"/opt/vantro", "file:///opt/vantro/html/chat/jy_chat.html?id=1#top", true},
        {L"/opt/vantro", "file:///opt/vantro/html/a/./b.html", true},  // resolved as a browser would
        {L"/opt/vantro", "file:///opt/vantro/html/a/../b.html", true},
        {L"/opt/vantro", "file:///opt/vantro/html/../secret.html", false},
        {L"/opt/vantro", "file:///opt/vantro/html/%2e%2e/x.html", false},
        {L"/opt/vantro", "file:///opt/vantro/html/..%2fx.html", false},  // an encoded "/"
        {L"/opt/vantro", "file:///opt/vantro/html%2Fa.html", false},
        {L"/opt/vantro", "file:///opt/vantro/html/a%00.html", false},
        {L"/opt/vantro", "file:///opt/vantro/html/%FF.html", false},       // not UTF-8
        {L"/opt/vantro", "file:///opt/vantro/html/%C0%AF.html", false},    // overlong "/"
        {L"/opt/vantro", "file:///opt/vantro/html/%ZZ.html", false},
        {L"/opt/vantro", "file:///opt/vantro/html/a%2", false},
        {L"/opt/vantro", "file:///opt/vantro/htmlx/a.html", false},
        {L"/opt/vantro", "file:///opt/vantro/html/", false},
        {L"/opt/vantro", "file:///opt/vantro/html/sub/", false},
        {L"/opt/vantro", "file:///opt/vantro/html", false},
        {L"/opt/vantro", "file://host/opt/vantro/html/a.html", false},
        {L"/opt/vantro", "https://elsewhere.example/opt/vantro/html/a.html", false},
        {L"/opt/vantro", "file:///other/html/a.html", false},
        // A folder with a space and a non-ASCII name, in the encoded form a
        // browser reports, and with its escapes in either case.
        {L"/opt/my apps/\u00e9t\u00e9", "file:///opt/my%20apps/%C3%A9t%C3%A9/html/a.html", true},
        {L"/opt/my apps/\u00e9t\u00e9", "file:///opt/my%20apps/%c3%a9t%c3%a9/html/a%20b.html", true},
        {L"/opt/my apps/\u00e9t\u00e9", "file:///opt/my%20apps/%C3%A9t%C3%A9/html/..%2F..%2Fx.html", false},
        {L"/opt/my apps/\u00e9t\u00e9", "file:///opt/my%20apps/%C3%A9t%C3%A9/html/../../x.html", false},
        {L"/opt/my apps/\u00e9t\u00e9", "file:///opt/my%20apps/html/a.html", false},
        {L"/opt/100%", "file:///opt/100%25/html/a.html", true},
        {L"/opt/100%", "file:///opt/100%/html/a.html", false},  // a bare "%" is no escape
    };
    for (auto& c : cases) {
        // The folder is set anew for each row because it varies, also in whether it ends with a
        // slash.
        Viewgate2::SetProgramFolder(c.folder);
        EXPECT_EQ(Viewgate2::IsProgramPageUrl(CefString(c.url).ToWString()), c.own) << c.url;
    }
    Viewgate2::SetProgramFolder(L"");
    EXPECT_FALSE(Viewgate2::GetProgramFolder().empty());  // the executable's folder
}

TEST(ScriptBridge, EscapedTextSurvivesTheScriptParser) {
    // The NUL is added as a counted string because a plain literal would end at it. The bytes E2
    // 80 A8 and E2 80 A9 are the line and paragraph separators, which older script engines treat
    // as line ends inside a string.
    const std::string texts[] = {
        "plain", "it's", "say \"hi\"", "back\\slash", "two\nlines\r\n", "tab\tnul" + std::string(1, '\0') + "x",
        "</script>", "\xE4\xB8\xAD\xE6\x96\x87", "sep\xE2\x80\xA8" "para\xE2\x80\xA9",
    };
    for (const auto& t : texts) {
        std::string escaped = CWebAdapter::JsStringLiteral(t);
        // A raw line feed would end the string literal in the script, so it may appear only in
        // escaped form.
        EXPECT_EQ(escaped.find('\n'), std::string::npos);
        std::string d, f;
        ASSERT_TRUE(CefHeadless::ParseDispatcherCall("D('" + escaped + "')", &d, &f)) << escaped;
        EXPECT_EQ(f, t);
        // The same escaped text is tried in double quotes too, so both kinds of quote must be
        // escaped whichever one surrounds it.
        ASSERT_TRUE(CefHeadless::ParseDispatcherCall("D(\"" + escaped + "\")", &d, &f)) << escaped;
        EXPECT_EQ(f, t);
    }
}

TEST(ScriptBridge, ValueHelpers) {
    // Must stay in scope for the whole test, since the script values below are created and read
    // inside it.
    CefHeadless::ScratchScriptScope script;
    EXPECT_FALSE(CWebAdapter::GetV8JsRetValueString(nullptr));
    // The three UTF-8 bytes must come out as the single character U+4E2D, and not as three
    // separate ones.
    EXPECT_EQ(CWebAdapter::GetV8JsRetValueString("\xE4\xB8\xAD")->GetStringValue().ToWString(), L"\u4e2d");
    EXPECT_DOUBLE_EQ(CWebAdapter::GetV8JsRetValueNumber(2.5)->GetDoubleValue(), 2.5);
    EXPECT_DOUBLE_EQ(CWebAdapter::GetJsValueNumber(nullptr, 7)->GetDoubleValue(), 7.0);
    EXPECT_EQ(CWebAdapter::GetJsArgString(nullptr, CefV8Value::CreateString("x")), "x");
    EXPECT_EQ(CWebAdapter::GetJsArgString(nullptr, nullptr), "");
    EXPECT_EQ(CWebAdapter::GetJsArgNumber(nullptr, CefV8Value::CreateInt(-3), nullptr), -3);
    // The fraction is cut off, not rounded: 9.7 gives 9, where rounding would give 10.
    EXPECT_EQ(CWebAdapter::GetV8JsArgInt(CefV8Value::CreateDouble(9.7)), 9);
    EXPECT_EQ(CWebAdapter::CreateJsFuncObject(nullptr, "f"), nullptr);
    // Without a host the copy is freed here (the leak checker watches).
    char* copy = static_cast<char*>(std::malloc(4));
    // Four bytes, so the closing NUL is copied along with the three letters.
    std::memcpy(copy, "abc", 4);
    // The value still reads "abc" after the helper has freed the text, so it holds its own copy.
    EXPECT_EQ(CWebAdapter::GetJsValueString(nullptr, SELF_TOOLKIT::CHeapText::Adopt(copy))->GetStringValue().ToString(),
              "abc");
    EXPECT_FALSE(CWebAdapter::GetJsValueString(nullptr, SELF_TOOLKIT::CHeapText()));
    // No host: nothing runs and nothing is posted.
    CWebAdapter::CallV8Js(nullptr, "f", "text", "JYCCALL");
}

TEST(ScriptBridge, TextsForAHostWithoutAWindowAreFreedHere) {
    // A host whose window is gone, and one that never had a window (a post
    // to no window would land in this thread's queue, where nobody frees it).
    auto copy = [](const char* t) {
        // From malloc, to match the free that whoever ends up owning the text will use.
        char* c = static_cast<char*>(std::malloc(std::strlen(t) + 1));
        std::strcpy(c, t);
        return c;
    };
    Viewgate2 gone(nullptr, L"file:///x/html/a.html");
    RECT rc{0, 0, 10, 10};
    HWND ref = nullptr;
    // The handle belongs to no window. The call leaves this host with a parent that cannot receive
    // messages, while the second host below has no parent at all.
    gone.CreateBrowser(reinterpret_cast<HWND>(0x7777), rc, L"JSCallAsFunction", ref);  // no browser framework runs
    Viewgate2 none(nullptr, L"file:///x/html/a.html");
    CefHeadless::ScratchScriptScope script;
    // Both hosts go through both ways a text can be handed over, a page call and a returned value;
    // neither may leave a release message behind.
    for (Viewgate2* host : {&gone, &none}) {
        CWebAdapter::CallV8Js(host, "f", copy("call"), "JYCCALL");
        EXPECT_EQ(CWebAdapter::GetJsValueString(host, SELF_TOOLKIT::CHeapText::Copy("value"))->GetStringValue().ToString(),
                  "value");
        MSG msg;
        bool queued = false;
        // Looks only for release messages, with no window named so that messages posted to the
        // thread itself are found too. Any that turn up are freed, so a failure here shows as the
        // failed check below and not also as a leak.
        while (PeekMessageW(&msg, nullptr, kMsgReleaseJsText, kMsgReleaseJsText, PM_REMOVE)) {
            queued = true;
            std::free(reinterpret_cast<char*>(msg.lParam));
        }
        EXPECT_FALSE(queued);
    }
    // The leak checker watches the rest.
}

}  // namespace
