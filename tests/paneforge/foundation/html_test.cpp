/*
 * Runs CleanHtml over tables of input and exact expected markup, so each row pins one rule down to
 * quotes and entities. One table holds what must come through, another what must go and how much
 * of its surroundings goes with it, and the last test feeds output back in to check that it no
 * longer changes. The rows share the picture folders from Options(), which decide which local
 * image addresses survive. The test code keeps no state between rows, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "HtmlCleaner.h"

namespace {

// A row's name is printed only when it fails; as one loop checks the whole table, the name is what
// tells which row it was.
struct Case {
    const char* name;
    const char* in;
    const char* out;
};

HtmlCleanOptions Options() {
    HtmlCleanOptions o;
    // One folder ends in a slash and the other does not, on purpose for the rows:
    // "/home/u/Documents/dlx/a.png" begins with the text of the second folder yet lies outside it,
    // so a bare prefix comparison would let it through. Nothing here creates these folders.
    o.pictureFolders = {"/home/u/.local/share/Vantro/notice/content/", "/home/u/Documents/dl"};
    return o;
}

// Formatting, lists, tables, links and pictures pass unchanged.
TEST(HtmlCleaner, KeepsOrdinaryContent) {
    // The exception to "unchanged" is the whole document: the html, head and body wrappers go, the
    // title goes with its text, and the style element stays ahead of the paragraph.
    const Case cases[] = {
        {"formatting", "<p align=\"center\"><b>bold</b> <i>it</i> <u>u</u><br><font color=\"red\" size=\"3\">f</font></p>",
         "<p align=\"center\"><b>bold</b> <i>it</i> <u>u</u><br><font color=\"red\" size=\"3\">f</font></p>"},
        {"lists", "<ol start=\"2\"><li>a</li><li>b</li></ol><ul><li>c</li></ul>",
         "<ol start=\"2\"><li>a</li><li>b</li></ol><ul><li>c</li></ul>"},
        {"table", "<table border=\"1\"><tbody><tr><td colspan=\"2\">x</td></tr></tbody></table>",
         "<table border=\"1\"><tbody><tr><td colspan=\"2\">x</td></tr></tbody></table>"},
        {"links", "<a href=\"https://oa.example/x?a=1&amp;b=2\">o</a><a href=\"http://h/\">h</a><a href=\"mailto:a@b\">m</a>",
         "<a href=\"https://oa.example/x?a=1&amp;b=2\">o</a><a href=\"http://h/\">h</a><a href=\"mailto:a@b\">m</a>"},
        {"pictures", "<img src=\"https://h/p.png\" width=\"10\"><img src=\"data:image/png;base64,AAAA\">",
         "<img src=\"https://h/p.png\" width=\"10\"><img src=\"data:image/png;base64,AAAA\">"},
        {"own picture file", "<img src=\"/home/u/.local/share/Vantro/notice/content/a.png\"><img src=\"file:///home/u/Documents/dl/b%20c.png\">",
         "<img src=\"/home/u/.local/share/Vantro/notice/content/a.png\"><img src=\"file:///home/u/Documents/dl/b%20c.png\">"},
        {"plain style", "<span style=\"color: red; font-size: 12px\">s</span>",
         "<span style=\"color: red; font-size: 12px\">s</span>"},
        {"text escaped", "a &lt;b&gt; &amp; \"q\"", "a &lt;b&gt; &amp; \"q\""},
        {"whole document", "<html><head><title>t</title><style>p{color:red}</style></head><body><p>x</p></body></html>",
         "<style>p{color:red}</style><p>x</p>"},
        {"unicode", "<p>通知 – ok</p>", "<p>通知 – ok</p>"},
    };
    for (const Case& c : cases) EXPECT_EQ(CleanHtml(c.in, Options()), c.out) << c.name;
}

// Code, frames, objects, forms, event handlers and other schemes go, also in
// the spellings a browser still accepts.
TEST(HtmlCleaner, DropsActiveContent) {
    // Three outcomes are told apart: an element goes with its content (script, svg, button), an
    // element goes but its text stays (form, blink), or only an attribute goes, leaving a bare <a>
    // or <img>. Values have to be judged in decoded form: "jav&#x09;aScRiPt" holds a tab inside
    // the scheme, "u\72l" is url in CSS because hex 72 is "r", and "dl/../../.ssh/id" starts with
    // an allowed folder but resolves to /home/u/.ssh/id.
    const Case cases[] = {
        {"script", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
        {"script upper case", "<SCRIPT>x()</SCRIPT><p>ok</p>", "<p>ok</p>"},
        {"event handler", "<img src=\"https://h/x.png\" onerror=\"alert(1)\" OnLoad=\"y()\">", "<img src=\"https://h/x.png\">"},
        {"javascript link", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"javascript with tab and case", "<a href=\" jav&#x09;aScRiPt:alert(1)\">x</a>", "<a>x</a>"},
        {"entity-encoded scheme", "<a href=\"&#106;avascript:alert(1)\">x</a>", "<a>x</a>"},
        {"vbscript and data link", "<a href=\"vbscript:x\">v</a><a href=\"data:text/html,<script>\">d</a>", "<a>v</a><a>d</a>"},
        {"relative and file link", "<a href=\"../x\">r</a><a href=\"file:///etc/passwd\">f</a>", "<a>r</a><a>f</a>"},
        {"frames objects embeds", "<iframe src=\"https://h/\"></iframe><object data=\"x\"><p>in</p></object><embed src=\"x\"><applet>a</applet>z", "z"},
        {"form controls", "<form action=\"https://h/\"><input name=\"p\"><button>b</button><textarea>t</textarea>text</form>", "text"},
        {"svg script", "<svg><script>alert(1)</script><a xlink:href=\"javascript:x\">s</a></svg>k", "k"},
        {"math", "<math><mi>x</mi></math>k", "k"},
        {"foreign picture file", "<img src=\"file:///etc/passwd\"><img src=\"/home/u/Documents/dl/../../.ssh/id\">", "<img><img>"},
        {"encoded dot-dot in file address", "<img src=\"file:///home/u/Documents/dl/%2e%2e/x.png\">", "<img>"},
        {"folder prefix only", "<img src=\"/home/u/Documents/dlx/a.png\">", "<img>"},
        {"data non-picture", "<img src=\"data:text/html;base64,PHNjcmlwdD4=\">", "<img>"},
        {"style expression", "<p style=\"width: expression(alert(1))\">x</p>", "<p>x</p>"},
        {"style split by comment", "<p style=\"width: expr/**/ession(alert(1))\">x</p>", "<p>x</p>"},
        {"style javascript url", "<p style=\"background: url('javascript:alert(1)')\">x</p>", "<p>x</p>"},
        {"style escape", "<p style=\"background: u\\72l(javascript:x)\">x</p>", "<p>x</p>"},
        {"style element import", "<style>@import 'https://h/x.css';</style>k", "k"},
        {"style binding", "<div style=\"-moz-binding: url(https://h/x.xml#x)\">x</div>", "<div>x</div>"},
        {"style https picture kept", "<div style=\"background: url(https://h/bg.png)\">x</div>",
         "<div style=\"background: url(https://h/bg.png)\">x</div>"},
        {"ids names targets", "<a id=\"getElementById\" name=\"n\" target=\"_top\" href=\"https://h/\">x</a>", "<a href=\"https://h/\">x</a>"},
        {"meta refresh and base", "<meta http-equiv=\"refresh\" content=\"0;url=javascript:x\"><base href=\"javascript:x\">k", "k"},
        {"comments", "a<!-- <script>x</script> -->b", "ab"},
        {"unknown tag unwrapped", "<blink>b</blink><custom-el onclick=\"x\">c</custom-el>", "bc"},
        {"attribute quote break", "<img alt='\"><script>x</script>'>", "<img alt=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\">"},
        {"unclosed tag", "<p>a<img src=\"https://h/x.png\" onerror=alert(1)", "<p>a</p>"},
        {"noscript", "a<noscript><p>n</p></noscript>k", "ak"},
        {"frameset body", "<frameset><frame src=\"javascript:x\"></frameset>", ""},
    };
    // Comparing the whole output also catches removing too much, as with the https background that
    // has to stay.
    for (const Case& c : cases) EXPECT_EQ(CleanHtml(c.in, Options()), c.out) << c.name;
}

// The output read again by a browser gives the same tree: cleaning it a
// second time changes nothing.
TEST(HtmlCleaner, OutputIsStableWhenCleanedAgain) {
    // Badly nested markup that an HTML parser rearranges while building its tree. No expected text
    // is given, since only stability is checked here.
    const char* inputs[] = {
        "<table><tr><td>a</td></tr><p>stray</p></table>",
        "<p><div>nested</div></p><li>loose</li>",
        "<a href=\"https://h/\"><a href=\"https://i/\">two</a></a>",
        "<b><i>mis</b>nested</i>",
    };
    for (const char* in : inputs) {
        std::string once = CleanHtml(in, Options());
        // If the first pass wrote nesting that a parser moves again, the second result would
        // differ from the first.
        EXPECT_EQ(CleanHtml(once, Options()), once) << in;
    }
    // Empty input gives empty output, here with the options argument left to its default.
    EXPECT_EQ(CleanHtml(""), "");
}

} // namespace
