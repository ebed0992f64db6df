// Text helpers of the mail layer's own (not exported).
#pragma once

#include <string>

namespace mailkit {

std::string AsciiLower(const std::string& text);
// The charset an HTML text names in its first meta tag that names one
// (<meta charset=...> or a Content-Type's "charset="), or "".
std::string MetaCharset(const std::string& html);

}  // namespace mailkit
