// The browser-process callbacks that only pass on to the browser delegates.
#include "ClientApp.h"

void ClientApp::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) {
    for (auto& d : m_browserDelegates) d->OnBeforeChildProcessLaunch(this, commandLine);
}

void ClientApp::OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra) {
    for (auto& d : m_browserDelegates) d->OnRenderProcessThreadCreated(this, extra);
}
