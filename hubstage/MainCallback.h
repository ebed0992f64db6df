// The main callback bus: every manager reports to the main program through
// this one function, keyed by the exact command text. Callable from any
// thread and from itself; unknown commands do nothing; always 0. What data
// points to lives only for the call: a row that keeps or posts it makes its
// own copy, and the sender frees what it handed.
#pragma once

typedef int (*MainCallbackFuncType)(void* cmd, void* data, int n);

int MainCallbackFunc(void* cmd, void* data, int n);
