// Process-wide registry of named events. Handlers run synchronously on the
// raising thread, in registration order.
#pragma once

#include <string>

// (user pointer given at registration, event name, event text, event pointer)
typedef int (*HookMsgCallFuncType)(void* user, std::string name, std::string data, void* p);

// Registers a handler for an event name; returns its slot (> 0), or 0 for a
// null name or handler. The same (name, handler, user) registered twice
// returns the existing slot.
int hook_RegMsgCall(const char* name, HookMsgCallFuncType handler, void* user);

// Calls every handler of the name with (user, name, text, p); returns the
// number of handlers called. A handler may raise, register or unregister.
int hook_RunHookMsg(const char* name, const std::string& text, void* p);

// Removes the handler in that slot of the name; 0 when removed, -1 otherwise.
// Once it returns, the handler is not called again, and calls of that slot
// still running on other threads have ended (a call on the unregistering
// thread itself, such as a handler removing itself, is not waited for). So a
// handler must never need a lock that its owner may hold while unregistering
// it, nor wait for the owner's thread (a cross-thread send included): the
// two would wait for each other.
int hook_UnRegMsg(const char* name, int slot);

// The handlers registered under the name, or under every name when it is
// null (diagnostics: what a login or a window leaves registered).
int hook_CountMsgCall(const char* name);
