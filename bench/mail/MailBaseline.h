// The plain VMime client of the mail benchmarks: kept in its own source so
// that VMime's include folder reaches nothing else.
#pragma once

#include <string>

struct BaselineAccount {
    std::string host;
    int port = 0;
    bool imap = false;
    std::string user;
    std::string password;
    std::string caFile;
};

// Fetches every message (IMAP: the unseen ones, by UID, peeking, then sets
// \Seen; POP3: UIDL then each message), parses it with vmime::messageParser,
// writes its HTML part, embedded objects and attachments to files under
// folder and inserts the same rows as the receiver with raw SQLite into the
// store file dbPath. Milliseconds.
double BaselineFirstPoll(const BaselineAccount& account, const std::string& dbPath, const std::string& folder);
// The next cycle with everything stored: the UIDL list (POP3) or the unseen
// search (IMAP), each id looked up with raw SQLite. Milliseconds.
double BaselineRepoll(const BaselineAccount& account, const std::string& dbPath);
