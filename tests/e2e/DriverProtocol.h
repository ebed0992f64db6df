// Lines between an end-to-end test and its client driver: fields separated
// by tabs, each field escaped ("\\", "\t", "\n").
#pragma once

#include <string>
#include <vector>

namespace e2e {

// An escaped field holds no raw tab or line break, so SplitLine may cut at each tab and a reader
// at each newline. The backslash is doubled, which lets Unescape tell a typed "\t" from an escaped
// tab.
inline std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

inline std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the end has nothing to pair with and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        // Any other character stands for itself, which also turns a doubled backslash back into
        // one.
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

inline std::string JoinLine(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += '\t';
        line += Escape(fields[i]);
    }
    return line + "\n";
}

// Expects the line without its final newline, which would otherwise stay in the last field. An
// empty line gives one empty field.
inline std::vector<std::string> SplitLine(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(Unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

}  // namespace e2e
