// Outer elements of the IQ and message stanzas the managers send; the caller
// adds its child and hands the tree to wirelink_sendTag, or deletes it.
#pragma once

#include <gloox/tag.h>

#include <string>

// <iq type id from to/>; values as given (the XML library drops empty ones).
gloox::Tag* MakeIqTag(std::string type, std::string id, std::string from, std::string to);
// <message type from to/>.
gloox::Tag* MakeMessageTag(std::string type, std::string from, std::string to);
