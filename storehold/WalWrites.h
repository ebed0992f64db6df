// The store's SQLite file layer: the system's own, except that the writes of
// one commit to the write-ahead log leave in one system call.
//
// SQLite writes every log frame as two writes (its 24-byte header, then the
// page), so a commit of n pages cost 2n system calls: a chat message's four
// to six pages twelve of them, a directory sync's page a thousand. Here the
// frames a connection appends are gathered and written together when the
// commit frame's page is handed over; that write's error is the commit's.
// Every other use of the log file (a read, a size, a sync, a truncation, a
// write anywhere else) writes what was gathered first, and so do the
// connection's barrier before it publishes a commit and its release of the
// write lock (frames of a transaction that was rolled back after a spill),
// so no reader, in this process or another, sees a commit before its
// frames are in the file. A crash loses at most the commit that had not
// returned, as without this layer.
#pragma once

// The layer's name for sqlite3_open_v2, registered on first use (not as the
// default); nullptr when it could not be (the caller then opens with the
// default layer).
const char* StoreVfsName();
