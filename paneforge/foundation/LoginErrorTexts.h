// The message shown for a failed login's result code of the OA system.
#pragma once

#include <string>

// language "zh_tw" or "en_us" selects that column, anything else zh_cn;
// an unknown code gives the empty text. The result is UTF-8.
std::string GetLoginErrorText(std::string code, std::string language);
