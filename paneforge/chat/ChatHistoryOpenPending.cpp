// Until the shared opening helper is built: nothing is opened.
#include "ChatHistoryWndManage.h"

void CChatHistoryWndManage::OpenFileOrFolder(const std::string&, const std::string&) {}
bool CChatHistoryWndManage::OpenExeFile(const std::string&) { return false; }
void CChatHistoryWndManage::OpenFile(const std::string&, const std::string&) {}
