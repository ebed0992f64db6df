/*
 * Allocates bare gloox tags for iq and message stanzas, with empty text, and sets their addressing
 * attributes; ownership passes to the caller through the raw pointer.
 */
#include "StanzaBuilders.h"

gloox::Tag* MakeIqTag(std::string type, std::string id, std::string from, std::string to) {
    gloox::Tag* tag = new gloox::Tag("iq", "");
    tag->addAttribute("type", type);
    tag->addAttribute("id", id);
    tag->addAttribute("from", from);
    tag->addAttribute("to", to);
    return tag;
}

gloox::Tag* MakeMessageTag(std::string type, std::string from, std::string to) {
    gloox::Tag* tag = new gloox::Tag("message", "");
    tag->addAttribute("type", type);
    tag->addAttribute("from", from);
    tag->addAttribute("to", to);
    return tag;
}
