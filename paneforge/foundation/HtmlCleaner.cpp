/*
 * Turns untrusted HTML into a reduced copy built from allow lists. CleanHtml has Gumbo parse the
 * text into a tree, and a Writer walks that tree, writing tags, attributes and text anew, so no
 * markup is copied from the input as it stood. Elements are kept, unwrapped to their content or
 * dropped whole; attributes pass by name, and those with addresses or CSS also by value. Style
 * elements and style attributes share one CSS check, which uses the same picture address rule as
 * img. The options are only read, and supply the local folders pictures may come from.
 */
#include "HtmlCleaner.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

namespace {

// Elements written back out (with their allowed attributes).
const std::set<std::string_view> kKeptElements = {
    "a", "abbr", "acronym", "address", "article", "aside", "b", "bdi", "bdo", "big", "blockquote", "br",
    "caption", "center", "cite", "code", "col", "colgroup", "dd", "del", "details", "dfn", "div", "dl", "dt",
    "em", "figcaption", "figure", "font", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "i",
    "img", "ins", "kbd", "li", "main", "mark", "nav", "ol", "p", "pre", "q", "rp", "rt", "ruby", "s", "samp",
    "section", "small", "span", "strike", "strong", "sub", "summary", "sup", "table", "tbody", "td", "tfoot",
    "th", "thead", "time", "tr", "tt", "u", "ul", "var", "wbr"};

// Elements that go with everything inside them: code, foreign documents,
// form controls and the head's machinery.
const std::set<std::string_view> kDroppedWhole = {
    "script", "noscript", "iframe", "frame", "frameset", "noframes", "object", "embed", "applet", "param",
    "template", "textarea", "select", "option", "optgroup", "button", "input", "keygen", "datalist", "output",
    "title", "meta", "link", "base", "xmp", "plaintext", "noembed", "audio", "video", "source", "track",
    "canvas", "dialog", "portal", "slot", "math", "svg"};

// Written without an end tag and without visiting children. Each name must also be in
// kKeptElements, as that test comes first.
const std::set<std::string_view> kVoidElements = {"br", "col", "hr", "img", "wbr"};

// Attributes without addresses or code, on any kept element.
const std::set<std::string_view> kPlainAttributes = {
    "align", "alt", "bgcolor", "border", "cellpadding", "cellspacing", "class", "color", "cols", "colspan",
    "compact", "datetime", "dir", "face", "headers", "height", "hspace", "lang", "nowrap", "open", "reversed",
    "rows", "rowspan", "rules", "scope", "size", "span", "start", "summary", "title", "type", "valign", "value",
    "vspace", "width", "frame"};

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// An address as a browser reads it: leading and trailing spaces and control
// characters cut, tabs and line breaks inside removed.
std::string NormaliseUrl(std::string_view value) {
    // The unsigned cast matters: with a signed char, UTF-8 bytes above 0x7F would be negative and
    // be cut as if they were control characters. Inner spaces stay; only tab, LF and CR go, so
    // "java", a tab and "script:" join into one word before the scheme is tested.
    size_t b = 0, e = value.size();
    while (b < e && static_cast<unsigned char>(value[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(value[e - 1]) <= 0x20) --e;
    std::string out;
    for (size_t i = b; i < e; ++i) {
        char c = value[i];
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

bool StartsWith(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Decodes one pass only: "%2e" becomes ".", while "%252e" becomes "%2e" and is not decoded again.
// A "%" without two hex digits after it is kept as it is.
std::string PercentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A local file path (plain or file://) that lies inside one of the folders,
// with no "." or ".." component and no back-slash to play with.
bool IsPictureInFolders(const std::string& url, const HtmlCleanOptions& options) {
    std::string path = url;
    std::string lower = Lower(url);
    if (StartsWith(lower, "file://")) {
        path = PercentDecode(url.substr(7));
        // Cuts the nine letters of "localhost" and leaves the slash, so the path stays absolute.
        // Any other host fails the leading slash test below.
        if (StartsWith(path, "localhost/")) path = path.substr(9);
    } else if (path.empty() || path[0] != '/') {
        return false;
    }
    if (path.empty() || path[0] != '/' || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos || path.find('?') != std::string::npos ||
        path.find('#') != std::string::npos)
        return false;
    // Walks the components between slashes and compares each as a whole, so "/pics/..a.png" passes
    // and "/pics/../a.png" does not. Such parts must go because the folder test below compares
    // text only and does not resolve paths.
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    for (const std::string& folder : options.pictureFolders) {
        if (folder.empty() || folder[0] != '/') continue;
        // The closing slash keeps the match on a folder boundary: "/home/pics" must not admit
        // "/home/pics2/a.png". The size test then refuses the bare folder itself. Relative or
        // empty folder entries are skipped, since an empty one would become "/" and admit every
        // absolute path.
        std::string prefix = folder.back() == '/' ? folder : folder + "/";
        if (StartsWith(path, prefix) && path.size() > prefix.size()) return true;
    }
    return false;
}

bool IsLinkUrl(const std::string& url) {
    std::string lower = Lower(url);
    return StartsWith(lower, "http://") || StartsWith(lower, "https://") || StartsWith(lower, "mailto:");
}

// Callers pass the address through NormaliseUrl first, as the prefixes are compared from the very
// first character. Lower-casing serves the scheme tests only; the folder test gets the original,
// because its path comparison is case-sensitive.
bool IsPictureUrl(const std::string& url, const HtmlCleanOptions& options) {
    std::string lower = Lower(url);
    return StartsWith(lower, "http://") || StartsWith(lower, "https://") || StartsWith(lower, "data:image/") ||
           IsPictureInFolders(url, options);
}

// CSS that can run code or fetch an address of another scheme. Comments and
// spaces are taken out before looking, so that they cannot split a word;
// escapes are refused outright.
bool IsStyleSafe(std::string_view css, const HtmlCleanOptions& options) {
    std::string text;
    for (size_t i = 0; i < css.size(); ++i) {
        if (css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            size_t end = css.find("*/", i + 2);
            // An unclosed comment runs to the end of the text, so nothing after it is looked at.
            if (end == std::string_view::npos) break;
            // Points at the closing slash; the loop's own increment then steps past it.
            i = end + 1;
            continue;
        }
        text += css[i];
    }
    std::string lower = Lower(text);
    std::string squeezed;
    for (char c : lower)
        if (!std::isspace(static_cast<unsigned char>(c))) squeezed += c;
    if (squeezed.find('\\') != std::string::npos || squeezed.find('<') != std::string::npos) return false;
    for (std::string_view bad : {"expression", "javascript:", "vbscript:", "behavior", "binding", "@import",
                                 "image-set", "src("}) {
        if (squeezed.find(bad) != std::string::npos) return false;
    }
    size_t pos = 0;
    while ((pos = lower.find("url(", pos)) != std::string::npos) {
        size_t end = lower.find(')', pos);
        if (end == std::string::npos) return false;
        // Lower-casing changes bytes in place, so a position in lower is valid in text too. The
        // argument is taken from text to keep the case of file paths.
        std::string arg = NormaliseUrl(text.substr(pos + 4, end - pos - 4));
        if (!arg.empty() && (arg.front() == '"' || arg.front() == '\'')) {
            // The search stops at the first ")", even one inside quotes. For url("a)b") the
            // argument is then cut to a quote and an a, the quotes do not pair up, and the whole
            // style is refused.
            if (arg.size() < 2 || arg.back() != arg.front()) return false;
            arg = NormaliseUrl(arg.substr(1, arg.size() - 2));
        }
        // One refused address refuses the whole style. An empty url() fails here too, having
        // neither a scheme nor a path.
        if (!IsPictureUrl(arg, options)) return false;
        pos = end + 1;
    }
    return true;
}


class Writer {
public:
    explicit Writer(const HtmlCleanOptions& options) : m_options(options) {}

    void Children(const GumboNode* node) {
        const GumboVector& children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) Node(static_cast<const GumboNode*>(children.data[i]));
    }

    // The head keeps only its style sheets.
    void HeadStyles(const GumboNode* head) {
        const GumboVector& children = head->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            auto* child = static_cast<const GumboNode*>(children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_STYLE) Style(child);
        }
    }

    std::string out;

private:
    void Node(const GumboNode* node) {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: AppendHtmlEscaped(out, node->v.text.text, false); break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: Element(node); break;
        default: break; // comments, the document
        }
    }

    void Style(const GumboNode* node) {
        std::string css;
        const GumboVector& children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            auto* child = static_cast<const GumboNode*>(children.data[i]);
            if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) css += child->v.text.text;
        }
        // The CSS is written unescaped, so "</" could end the element early. IsStyleSafe refuses
        // "<" only outside comments, while the text written still has its comments, hence this
        // second search.
        if (!IsStyleSafe(css, m_options) || Lower(css).find("</") != std::string::npos) return;
        out += "<style>";
        out += css;
        out += "</style>";
    }

    void Element(const GumboNode* node) {
        const GumboElement& el = node->v.element;
        if (el.tag_namespace != GUMBO_NAMESPACE_HTML || node->type == GUMBO_NODE_TEMPLATE) return;
        // Gumbo has no normalised name for an unknown tag. The empty string is in neither set, so
        // such an element loses its tag and its content is still visited.
        std::string name = el.tag == GUMBO_TAG_UNKNOWN ? std::string() : gumbo_normalized_tagname(el.tag);
        if (el.tag == GUMBO_TAG_STYLE) {
            Style(node);
            return;
        }
        // Must come before the kept test, whose fallback visits the children: a script's text
        // would otherwise appear as visible text.
        if (kDroppedWhole.count(name)) return;
        if (!kKeptElements.count(name)) {
            Children(node); // unknown or not allowed but harmless: its content stays
            return;
        }
        out += '<';
        out += name;
        for (unsigned i = 0; i < el.attributes.length; ++i) {
            auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
            Attribute(name, attr->name, attr->value);
        }
        out += '>';
        if (kVoidElements.count(name)) return;
        Children(node);
        out += "</";
        out += name;
        out += '>';
    }

    // Each branch either returns, leaving the attribute out, or falls through to the writing
    // below. Addresses are written in their normalised form, so what was checked is also what is
    // written.
    void Attribute(const std::string& element, const std::string& attrName, const char* rawValue) {
        std::string attr = Lower(attrName);
        std::string value = rawValue;
        if (kPlainAttributes.count(attr)) {
            // Nothing else to check.
        } else if (attr == "style") {
            if (!IsStyleSafe(value, m_options)) return;
        } else if (attr == "href" && element == "a") {
            value = NormaliseUrl(value);
            if (!IsLinkUrl(value)) return;
        } else if (attr == "cite" && (element == "blockquote" || element == "q" || element == "del" ||
                                      element == "ins")) {
            value = NormaliseUrl(value);
            if (!IsLinkUrl(value)) return;
        } else if ((attr == "src" && element == "img") || attr == "background") {
            value = NormaliseUrl(value);
            if (!IsPictureUrl(value, m_options)) return;
        } else {
            return; // event handlers, ids, names, targets, everything unknown
        }
        out += ' ';
        out += attr;
        out += "=\"";
        AppendHtmlEscaped(out, value, true);
        out += '"';
    }

    // A reference, not a copy: the options must outlive the Writer.
    const HtmlCleanOptions& m_options;
};

} // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            // A double quote needs escaping only inside attribute values, which Attribute always
            // encloses in double quotes.
            if (attribute) {
                out += "&quot;";
                break;
            }
            out += c;
            break;
        // Null bytes are left out of the result.
        case '\0': break;
        default: out += c;
        }
    }
}

std::string CleanHtml(const std::string& html, const HtmlCleanOptions& options) {
    if (html.empty()) return {};
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    if (!output) return {};
    Writer writer(options);
    const GumboNode* root = output->root;
    if (root && root->type == GUMBO_NODE_ELEMENT) {
        // The root is the html element. Only its head and body are visited, so comments and
        // whitespace beside them fall away, and no html, head or body tag is written: the result
        // is a fragment with the head's style sheets first.
        const GumboVector& children = root->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            auto* child = static_cast<const GumboNode*>(children.data[i]);
            if (child->type != GUMBO_NODE_ELEMENT) continue;
            if (child->v.element.tag == GUMBO_TAG_HEAD)
                writer.HeadStyles(child);
            else if (child->v.element.tag == GUMBO_TAG_BODY)
                writer.Children(child);
        }
    }
    // Frees the whole tree, so it must follow the walk. The writer's text is its own copy and
    // outlasts it.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return std::move(writer.out);
}
