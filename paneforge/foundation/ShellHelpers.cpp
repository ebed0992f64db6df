/*
 * Builds and removes the desktop entry that starts the program at login, and turns text into
 * digests and URL-encoded form. SetAutoRun finds the running binary through /proc, and
 * CreateShortcut quotes its path and writes the entry through WriteFileAtomically.
 * MakePasswordDigest first maps both texts to bytes by charset, then hashes. Nothing is cached:
 * environment variables are read again on each call.
 */
#include "ShellHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "Codecs.h"
#include "SafeFileName.h"
#include "UserFolders.h"

namespace {

// A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config. An empty result means no
// home folder is known, and callers must check it before appending a subfolder.
std::string ConfigHome() {
    const char* value = getenv("XDG_CONFIG_HOME");
    if (value && value[0] == '/') return value;
    std::string home = GetHomeDir();
    if (home.empty()) return std::string();
    return home + "/.config";
}

std::string FirstConfigDir() {
    const char* value = getenv("XDG_CONFIG_DIRS");
    std::string dirs = value && *value ? value : "/etc/xdg";
    // Only the first entry of the colon-separated list counts: "/a:/b" gives "/a", while ":/b"
    // gives an empty first entry and so falls back to /etc/xdg.
    std::string first = dirs.substr(0, dirs.find(':'));
    if (first.empty() || first[0] != '/') return "/etc/xdg";
    return first;
}

std::string RunningProgramPath() {
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string();
    // readlink does not terminate its result, so the length must come from n.
    return std::string(buf.data(), static_cast<size_t>(n));
}

// A newline in a path would end its line in the desktop entry and begin another key, so
// CreateShortcut refuses such targets.
bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// A desktop-entry string value: backslash written as "\\".
std::string EscapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// One Exec argument, double-quoted so that blanks and reserved characters
// stay part of the path; "%" is doubled (field codes).
std::string QuoteExecArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // Two layers of escaping apply, quoting first and the string value second: "$" becomes "\$"
    // and then "\\$" in the file, and one backslash ends up as four.
    return EscapeValue(quoted);
}

// Low byte first, and the high byte only when it is not zero: U+0041 adds the single byte 41,
// U+4E2D adds 2D 4E.
void AppendUnit(std::string& out, char16_t unit) {
    out += static_cast<char>(unit & 0xFF);
    if (unit >> 8) out += static_cast<char>(unit >> 8);
}

std::string DigestBytes(const std::string& text, const std::string& charset, bool isName) {
    if (charset == "utf8") return text;
    if (charset == "ISO-8859-1") {
        std::string out;
        for (char16_t unit : Utf8ToUtf16(text)) {
            // The range replaced by "?" differs for names and passwords: U+4E2D becomes "?" in a
            // name but the bytes 2D 4E in a password. Changing either range changes the digests.
            bool question = isName ? (unit >= 0x3000 && unit <= 0x9FFE) : (unit >= 0x8140 && unit <= 0xFEFD);
            if (question) out += '?';
            else AppendUnit(out, unit);
        }
        return out;
    }
    return Utf8ToAnsi(text);
}

}  // namespace

bool CreateShortcut(const std::string& target, const std::string& link) {
    if (target.empty() || target[0] != '/' || HasControl(target) || link.empty()) return false;
    size_t slash = target.rfind('/');
    // For a target directly under the root, such as "/app", the part before the slash is empty, so
    // the folder is given as "/".
    std::string folder = slash == 0 ? "/" : target.substr(0, slash);
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Vantro\n"
        "Exec=" + QuoteExecArgument(target) + "\n"
        "Path=" + EscapeValue(folder) + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomically(link, entry, 0644);
}

std::string GetUserAutostartPath() {
    std::string home = ConfigHome();
    if (home.empty()) return std::string();
    return home + "/autostart/vantro.desktop";
}

std::string GetCommonAutostartPath() { return FirstConfigDir() + "/autostart/vantro.desktop"; }

void SetAutoRun(bool on) {
    std::string user = GetUserAutostartPath();
    std::string common = GetCommonAutostartPath();
    if (on) {
        // Only the user's own entry: a system-wide one would start the
        // program for every user of the machine (and root could write it).
        if (user.empty()) return;
        if (MakeFolderTree(ConfigHome() + "/autostart", "").empty()) return;
        // If the program path could not be read it is empty, and CreateShortcut then returns false
        // without writing.
        CreateShortcut(RunningProgramPath(), user);
    } else {
        if (!user.empty()) unlink(user.c_str());
        unlink(common.c_str());
    }
}

std::string MakePasswordDigest(const std::string& password, const std::string& charset, const std::string& name) {
    // The password is hashed first, and its digest is appended to the name bytes for the second
    // hash.
    std::string d1 = Sha1Digest(DigestBytes(password, charset, false));
    std::string d2 = Sha1Digest(DigestBytes(name, charset, true) + d1);
    return Base64Encode(d2);
}

std::string UrlEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F. A literal "+" becomes
    // "%2B", which keeps it distinct from an encoded space.
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~';
        if (plain) out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
