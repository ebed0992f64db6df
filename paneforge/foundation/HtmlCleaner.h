// HTML written by other people (notice bodies, mail) is shown in pages that
// hold the client's entry function, so it passes one allow-list first. The
// text is parsed as a browser parses it (HTML5 rules), and only the allowed
// elements, attributes and address schemes are written back out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "TextHelpers.h"

struct HtmlCleanOptions {
    // Folders whose files a picture may show (absolute, "/" separated), as a
    // plain path or a "file://" address. Nothing else on the disk is shown.
    std::vector<std::string> pictureFolders;
};

// The cleaned content of html's body (with the allowed style sheets of its
// head in front): formatting, lists, tables, links (http, https, mailto) and
// pictures (http, https, "data:image/", files in pictureFolders) stay;
// scripts, frames, objects, embeds, forms and their controls, event
// attributes, styles that can run code or load other schemes, comments and
// every other scheme go. An element that is not allowed but harmless (an
// unknown tag, a form) is dropped and its content kept; one whose content is
// code or a foreign document (script, frame, object, svg, ...) goes whole.
FOUNDATION_LOCAL std::string CleanHtml(const std::string& html, const HtmlCleanOptions& options = {});

// text appended to out as HTML text (& < > escaped, NULs dropped), and with
// attribute also its double quotes, for a double-quoted attribute value.
FOUNDATION_LOCAL void AppendHtmlEscaped(std::string& out, std::string_view text, bool attribute);
