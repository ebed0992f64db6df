/*
 * Checks, against a real temporary folder tree, how the program finds and makes its folders,
 * sizes, copies, names and deletes files, and switches its autostart entry. Each fixture builds on
 * TempHome, and the tests steer the helpers through the environment: changing HOME or an XDG
 * variable in mid-test must change what the next call returns. Most failures are checked twice,
 * once by the returned value and once by looking at the disk for something written or removed in
 * the wrong place. Steps within a test build on the files left by earlier ones, so their order
 * matters.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ConfigFile.h"
#include "SafeFileName.h"
#include "ShellHelpers.h"
#include "UserFolders.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

class Folders : public TempHome {};

TEST_F(Folders, RootsAndSubFoldersFollowXdg) {
    EXPECT_EQ(WideToUtf8(GetAppDataRoot()), Path("data") + "/Vantro/");
    EXPECT_EQ(WideToUtf8(GetDocumentsRoot()), Path("docs") + "/norvik directory/");
    EXPECT_EQ(GetConfDir(), Path("data") + "/Vantro/conf/");
    EXPECT_EQ(GetImgDir(), Path("data") + "/Vantro/img/");
    EXPECT_EQ(GetFileDir(), Path("docs") + "/norvik directory/file/");
    struct stat st;
    ASSERT_EQ(stat(GetConfDir().c_str(), &st), 0);
    // Asking for the folder also makes it, which is why stat can succeed here. The mask drops the
    // file type bits, leaving 0700: access for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Without XDG values: under HOME, missing parents made as well.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_EQ(GetMailDir(), Path("home") + "/.local/share/Vantro/mail/");
    EXPECT_TRUE(IsDirectoryA(GetMailDir()));
    EXPECT_EQ(WideToUtf8(GetDocumentsRoot()), Path("home") + "/Documents/norvik directory/");
    // A relative XDG value does not count.
    setenv("XDG_DATA_HOME", "relative/dir", 1);
    EXPECT_EQ(GetPhotoDir(), Path("home") + "/.local/share/Vantro/photo/");

    std::string module = WideToUtf8(GetModuleDir());
    ASSERT_FALSE(module.empty());
    // Folder paths come back with their closing slash, so a file name can be appended directly.
    EXPECT_EQ(module.back(), '/');
    EXPECT_TRUE(IsDirectoryA(module));
}

// The photo folder is asked for once per member of a directory sync: after
// it was made, a removed folder is made again and a link put in its place
// (or in the place of the data folder) is refused, as on the first call.
TEST_F(Folders, PhotoFolderAskedAgainFollowsChanges) {
    // Kept without a closing slash because two cases below use it to name a link, and a link
    // cannot be created under a name ending in one.
    const std::string vantro = Path("data") + "/Vantro";
    const std::string photo = vantro + "/photo/";
    const std::string elsewhere = Path("elsewhere");
    fs::create_directories(elsewhere);
    const struct {
        const char* what;
        std::function<void()> change;
        std::string expected;
    } cases[] = {
        {"unchanged", [] {}, photo},
        {"photo/ removed", [&] { fs::remove_all(photo); }, photo},
        {"photo/ is a link", [&] { fs::remove_all(photo); fs::create_directory_symlink(elsewhere, vantro + "/photo"); }, ""},
        {"Vantro/ is a link", [&] { fs::remove_all(vantro); fs::create_directory_symlink(elsewhere, vantro); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // If the previous case left a link here, remove_all deletes the link itself and not what
        // it points to, so "elsewhere" survives from case to case.
        fs::remove_all(vantro);
        // This first call must succeed before the change: the case is about a second call that
        // could otherwise rely on what the first one found.
        ASSERT_EQ(GetPhotoDir(), photo);
        c.change();
        EXPECT_EQ(GetPhotoDir(), c.expected);
        if (!c.expected.empty()) {
            EXPECT_TRUE(IsDirectoryA(c.expected));
        }
        // The returned path alone would not show a folder made through the link. With Vantro/
        // linked, following it would leave a photo folder in here.
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    // The last case leaves Vantro/ as a link, which would get in the way of later calls under this
    // root.
    fs::remove_all(vantro);
    // Another data root is another folder.
    setenv("XDG_DATA_HOME", Path("other").c_str(), 1);
    EXPECT_EQ(GetPhotoDir(), Path("other") + "/Vantro/photo/");
}

// Our folders are written into, so a link (or a file) standing in the place
// of one is refused, never followed.
TEST_F(Folders, OwnFoldersThatAreLinksAreRefused) {
    const std::string data = Path("data");
    const std::string elsewhere = Path("elsewhere");
    fs::create_directories(elsewhere);
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"conf/ is a link", [&] { fs::create_directories(data + "/Vantro"); fs::create_directory_symlink(elsewhere, data + "/Vantro/conf"); }},
        {"Vantro/ is a link", [&] { fs::create_directory_symlink(elsewhere, data + "/Vantro"); }},
        {"conf/ is a file", [&] { fs::create_directories(data + "/Vantro"); WriteWholeFile(data + "/Vantro/conf", "x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data + "/Vantro");
        c.make();
        EXPECT_EQ(GetConfDir(), "");
        EXPECT_EQ(GetConfigFilePath(), "");
        // -1 is neither of the normal results, 1 for a file just written and 0 for one already
        // usable. Without a conf folder there is no path to write to, and the setter below fails
        // for the same reason.
        EXPECT_EQ(EnsureConfigFile(), -1);
        EXPECT_EQ(SetUserConfig("li", "skin", "x", ""), -1);
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    fs::remove_all(data + "/Vantro");
    // The same rule for the documents folders and any sub-folder.
    fs::create_directory_symlink(elsewhere, Path("docs") + "/norvik directory");
    EXPECT_EQ(GetFileDir(), "");
    fs::create_directories(data + "/Vantro");
    fs::create_directory_symlink(elsewhere, data + "/Vantro/log");
    EXPECT_EQ(GetAppDataSubDir("log/"), "");
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // The user's own set-up above our folders may be links.
    fs::create_directories(Path("real-data"));
    // The link stands one level above Vantro/, so it is followed. The returned path keeps the
    // link's spelling, while the folder itself appears under the real target.
    fs::create_directory_symlink(Path("real-data"), Path("data-link"));
    setenv("XDG_DATA_HOME", Path("data-link").c_str(), 1);
    EXPECT_EQ(GetConfDir(), Path("data-link") + "/Vantro/conf/");
    EXPECT_TRUE(fs::is_directory(Path("real-data") + "/Vantro/conf"));
}

// Without HOME the home folder comes from the password database; nothing is
// made at the file-system root.
TEST_F(Folders, NoHomeNoXdgUsesThePasswordDatabase) {
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME"}) unsetenv(v);
    std::string expected;
    // Works out the expected home by the rule the helper has to follow: closing slashes go, and
    // the rest must be absolute and not the root. "/home/li//" gives "/home/li"; "/" stops the
    // loop at one character and is then rejected, leaving expected empty. An empty value means
    // every path built on it must be empty too.
    if (struct passwd* pw = getpwuid(getuid())) {
        std::string dir = pw->pw_dir ? pw->pw_dir : "";
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (!dir.empty() && dir[0] == '/' && dir != "/") expected = dir;
    }
    // None of these four can serve as a home folder, so each must lead to the same password
    // database entry. The null pointer stands for an unset variable, and its cast gives the list
    // one element type.
    for (const char* home : {static_cast<const char*>(nullptr), "", "/", "relative"}) {
        SCOPED_TRACE(home ? home : "(unset)");
        if (home) setenv("HOME", home, 1);
        else unsetenv("HOME");
        EXPECT_EQ(GetHomeDir(), expected);
        EXPECT_EQ(WideToUtf8(GetAppDataRoot()), expected.empty() ? "" : expected + "/.local/share/Vantro/");
        EXPECT_EQ(WideToUtf8(GetDocumentsRoot()), expected.empty() ? "" : expected + "/Documents/norvik directory/");
        EXPECT_EQ(GetUserAutostartPath(), expected.empty() ? "" : expected + "/.config/autostart/vantro.desktop");
    }
    // A base at the root itself is refused as well.
    EXPECT_EQ(MakeFolderTree("/", "Vantro/"), "");
    // A data root of "/" is passed over like a relative one. HOME still holds "relative" from the
    // last round of the loop, so the path again comes from the password database.
    setenv("XDG_DATA_HOME", "/", 1);
    EXPECT_EQ(WideToUtf8(GetAppDataRoot()), expected.empty() ? "" : expected + "/.local/share/Vantro/");
}

TEST_F(Folders, FileTestsSizesAndCopies) {
    std::string dir = Path("f/");
    fs::create_directories(dir);
    EXPECT_TRUE(IsFileExistW(Utf8ToWide(dir)));  // a folder counts
    EXPECT_TRUE(IsDirectoryW(Utf8ToWide(dir)));
    EXPECT_FALSE(IsFileExistA(dir + "none"));
    // Sizes are whole kilobytes rounded down, except that a file with any content counts as at
    // least 1. So 1 and 1023 bytes both give 1, 3000 gives 2, and only an empty file gives 0. That
    // keeps 0 apart from -1, the result for something that cannot be sized.
    struct {
        const char* name;
        size_t size;
        int kb;
    } sizes[] = {{"e", 0, 0}, {"one", 1, 1}, {"k1023", 1023, 1}, {"k1024", 1024, 1}, {"k2048", 2048, 2},
                 {"k3000", 3000, 2}};
    for (const auto& s : sizes) {
        WriteWholeFile(dir + s.name, std::string(s.size, 'x'));
        EXPECT_EQ(GetFileSizeKB(Utf8ToWide(dir + s.name)), s.kb) << s.name;
    }
    EXPECT_EQ(GetFileSizeKB(Utf8ToWide(dir + "missing")), -1);
    // Only regular files are sized; a FIFO with no writer would block an open.
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
    EXPECT_EQ(GetFileSizeKB(Utf8ToWide(dir + "fifo")), -1);
    EXPECT_EQ(GetFileSizeKB(Utf8ToWide(dir)), -1);
    if (access("/dev/zero", R_OK) == 0) {
        EXPECT_EQ(GetFileSizeKB(L"/dev/zero"), -1);
    }
    fs::create_symlink(dir + "k2048", dir + "to-k2048");
    // The link is followed to its target: 2048 bytes make 2, where the length of the link's own
    // text would not.
    EXPECT_EQ(GetFileSizeKB(Utf8ToWide(dir + "to-k2048")), 2);
    // The name may be a pattern; here it matches k1023 and its neighbours.
    EXPECT_TRUE(IsFileExistA(dir + "k*"));
    EXPECT_FALSE(IsDirectoryA(dir + "one"));

    std::string big(70000, '\0');
    // The pattern repeats every 251 bytes, a prime, so it never lines up with power-of-two blocks
    // and a lost or repeated block would show. It also contains zero bytes, which would cut short
    // a copy that treated the data as text.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    WriteWholeFile(dir + "src", big);
    EXPECT_EQ(CopyFileUtf8(dir + "src", dir + "dst"), 0);
    EXPECT_EQ(ReadWholeFile(dir + "dst"), big);
    EXPECT_EQ(CopyFileUtf8(dir + "missing", dir + "dst2"), -1);
    // The result tells the stages apart: -1 when the source cannot be read, -2 when the target
    // cannot be created, -3 when writing fails. /dev/full below opens normally but refuses every
    // write for lack of space, which reaches the third.
    EXPECT_EQ(CopyFileUtf8(dir + "src", dir + "no/such/folder/dst"), -2);
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(CopyFileUtf8(dir + "src", "/dev/full"), -3);
    }
}

TEST_F(Folders, MakeUniqueFileNameCounters) {
    std::string dir = Path("u/");
    fs::create_directories(dir);
    EXPECT_EQ(MakeUniqueFileName(dir, "a.tar.gz"), "a.tar.gz");
    WriteWholeFile(dir + "a.tar.gz", "");
    // The counter goes before the first dot, so a double extension stays whole, and it rises until
    // a name is free: with (1) and (2) present the next is (3). A name without a dot gets it at
    // the end. Only the name is returned, without the folder.
    EXPECT_EQ(MakeUniqueFileName(dir, "a.tar.gz"), "a(1).tar.gz");
    WriteWholeFile(dir + "a(1).tar.gz", "");
    WriteWholeFile(dir + "a(2).tar.gz", "");
    EXPECT_EQ(MakeUniqueFileName(dir, "a.tar.gz"), "a(3).tar.gz");
    WriteWholeFile(dir + "README", "");
    EXPECT_EQ(MakeUniqueFileName(dir, "README"), "README(1)");
    // A dangling link is taken, not written through.
    symlink("/nonexistent/target", (dir + "link.txt").c_str());
    EXPECT_EQ(MakeUniqueFileName(dir, "link.txt"), "link(1).txt");
}

TEST_F(Folders, DeleteDirectoryModesAndLinks) {
    std::string tree = Path("tree");
    std::string outside = Path("outside");
    fs::create_directories(tree + "/sub/deeper");
    fs::create_directories(outside + "/keepdir");
    WriteWholeFile(tree + "/a", "1");
    WriteWholeFile(tree + "/sub/b", "2");
    WriteWholeFile(tree + "/sub/deeper/c", "3");
    WriteWholeFile(outside + "/keep", "precious");
    WriteWholeFile(outside + "/keepdir/keep2", "precious");
    fs::create_directory_symlink(outside, tree + "/sub/linkdir");
    fs::create_symlink(outside + "/keep", tree + "/linkfile");

    // Mode "file" removes files and links at every depth but leaves the folders standing. A link
    // to a folder is removed as a link; walking into it would delete the files in "outside".
    EXPECT_TRUE(DeleteDirectory("file", tree));
    EXPECT_TRUE(fs::is_directory(tree + "/sub/deeper"));
    EXPECT_FALSE(fs::exists(tree + "/a"));
    EXPECT_FALSE(fs::exists(tree + "/sub/deeper/c"));
    EXPECT_FALSE(fs::is_symlink(tree + "/sub/linkdir"));
    EXPECT_EQ(ReadWholeFile(outside + "/keep"), "precious");
    EXPECT_EQ(ReadWholeFile(outside + "/keepdir/keep2"), "precious");

    // The first pass removed this link, so it is put back to give mode "all" the same trap. That
    // mode also removes the top folder itself.
    fs::create_directory_symlink(outside, tree + "/sub/linkdir");
    EXPECT_TRUE(DeleteDirectory("all", tree + "/"));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(ReadWholeFile(outside + "/keepdir/keep2"), "precious");

    // A link given as the folder itself is not walked.
    fs::create_directory_symlink(outside, Path("toplink"));
    EXPECT_FALSE(DeleteDirectory("all", Path("toplink")));
    // The closing slash matters: the system resolves "toplink/" to the folder behind the link, so
    // a check made on the path as given would no longer see a link.
    EXPECT_FALSE(DeleteDirectory("all", Path("toplink") + "/"));
    EXPECT_EQ(ReadWholeFile(outside + "/keep"), "precious");

    // An unknown mode is a failure and deletes nothing, even for a folder that exists.
    EXPECT_FALSE(DeleteDirectory("other", outside));
    EXPECT_FALSE(DeleteDirectory("all", Path("missing")));
    EXPECT_TRUE(fs::exists(outside + "/keep"));
}

class SafeNames : public TempHome {};

TEST_F(SafeNames, SanitizeTable) {
    // Cleaning keeps what follows the last slash or backslash, drops control characters, and turns
    // each byte that is not valid UTF-8 into an underscore, so two bad bytes give two. "." and
    // ".." become empty, and that test has to come after the cleaning. An empty result means no
    // usable name is left.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../x", "x"},
        {"/abs", "abs"},
        {"/etc/passwd", "passwd"},
        {"a\\b", "b"},
        {"..\\..\\win.ini", "win.ini"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"dir/", ""},
        {"a\x01" "b\nc\x7f.txt", "abc.txt"},
        {".\x01.", ""},                         // becomes ".." once cleaned
        {"\xE6\x96\x87\xE4\xBB\xB6.doc", "\xE6\x96\x87\xE4\xBB\xB6.doc"},
        {"bad\xFF\xC0name", "bad__name"},
        {"\xC2\x85" "x", "x"},                   // C1 control
        {"...", "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(SanitizeFileName(c.in), c.out) << c.in;

    // Very long names are cut on a character boundary, extension kept.
    std::string stem;
    for (int i = 0; i < 150; ++i) stem += "\xE6\x96\x87";  // 450 bytes
    std::string cut = SanitizeFileName(stem + ".jpeg");
    // A bound and not an exact size, because stopping at a whole three-byte character can leave a
    // byte or two unused. The remainder check below proves no character was split; the one-byte
    // letters further down fill the limit exactly.
    EXPECT_LE(cut.size(), kSafeFileNameMax);
    EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
    EXPECT_EQ((cut.size() - 5) % 3, 0u);
    EXPECT_EQ(SanitizeFileName(std::string(5000, 'a')).size(), kSafeFileNameMax);
}

TEST_F(SafeNames, JoinRefusesEscapesAndLinks) {
    std::string dir = Path("in");
    fs::create_directories(dir);
    EXPECT_EQ(JoinFileName(dir, "a.txt"), dir + "/a.txt");
    EXPECT_EQ(JoinFileName(dir + "/", "a.txt"), dir + "/a.txt");
    // This function refuses a bad name and does not repair it. The last entry, 256 bytes, is one
    // more than Linux file systems commonly allow for a single name.
    for (const std::string& bad :
         std::vector<std::string>{"../x", "/abs", "a\\b", "..", ".", "", "a/b", "x\ny", std::string(256, 'n')})
        EXPECT_EQ(JoinFileName(dir, bad), "") << bad;
    // Here the name is cleaned before it is joined: "../../x" becomes "x", while ".." cleans to
    // nothing and gives an empty path.
    EXPECT_EQ(SafeFilePath(dir, "../../x"), dir + "/x");
    EXPECT_EQ(SafeFilePath(dir, ".."), "");

    fs::create_symlink(Path("elsewhere"), dir + "/ln");
    EXPECT_EQ(JoinFileName(dir, "ln"), "");

    // What stands at the path comes from the same look; a link is nothing.
    std::ofstream(dir + "/file.txt") << "x";
    fs::create_directories(dir + "/sub");
    fs::create_symlink(dir + "/file.txt", dir + "/ln2");
    struct stat seen;
    EXPECT_EQ(JoinFileName(dir, "file.txt", &seen), dir + "/file.txt");
    EXPECT_TRUE(S_ISREG(seen.st_mode));
    EXPECT_EQ(JoinFileName(dir, "sub", &seen), dir + "/sub");
    EXPECT_TRUE(S_ISDIR(seen.st_mode));
    for (const char* nothing : {"absent.txt", "ln2", ".."}) {
        // Filled with a regular file's mode first, so that a zero afterwards can only come from
        // the call. Absent, linked and refused names must all clear it, or a caller would act on
        // an earlier result.
        seen.st_mode = S_IFREG;
        JoinFileName(dir, nothing, &seen);
        EXPECT_EQ(seen.st_mode, 0u) << nothing;
    }
}

TEST_F(SafeNames, ExclusiveCreationAndRenameIntoPlace) {
    std::string dir = Path("recv");
    fs::create_directories(dir);
    int fd = -1;
    // The name is cleaned first, and the file comes back already open, leaving the caller to close
    // the descriptor. Creating and opening in one step leaves no gap in which another file could
    // take the name.
    EXPECT_EQ(CreateUniqueFileIn(dir, "../doc.txt", &fd), "doc.txt");
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat((dir + "/doc.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(CreateUniqueFileIn(dir, "doc.txt", &fd), "doc(1).txt");
    close(fd);
    EXPECT_EQ(CreateUniqueFileIn(dir, "..", &fd), "");
    // The variable still held the number of a descriptor closed above. A refused name must reset
    // it, or a caller might close or write to an unrelated file that has since received that
    // number.
    EXPECT_EQ(fd, -1);

    EXPECT_EQ(CreateFileExclusive(dir + "/doc.txt"), -1);  // exists already
    fs::create_symlink(Path("victim"), dir + "/trap");
    // The link dangles, so following it would create "victim"; the link itself already counts as
    // an existing name.
    EXPECT_EQ(CreateFileExclusive(dir + "/trap"), -1);
    EXPECT_FALSE(fs::exists(Path("victim")));

    WriteWholeFile(dir + "/part", "new");
    WriteWholeFile(dir + "/final", "old");
    // With false as the last argument an existing target is kept and the source stays where it
    // was, which the next call relies on. Left out, the argument allows replacing.
    EXPECT_FALSE(RenameIntoPlace(dir + "/part", dir + "/final", false));
    EXPECT_EQ(ReadWholeFile(dir + "/final"), "old");
    EXPECT_TRUE(RenameIntoPlace(dir + "/part", dir + "/final"));
    EXPECT_EQ(ReadWholeFile(dir + "/final"), "new");
}

class Autostart : public TempHome {};

TEST_F(Autostart, EntryForTheRunningProgram) {
    SetAutoRun(true);
    std::string entry = ReadWholeFile(GetUserAutostartPath());
    EXPECT_EQ(GetUserAutostartPath(), Path("config") + "/autostart/vantro.desktop");
    char exe[4096] = {};
    // readlink adds no terminating zero. The zeroed buffer and the one byte held back provide it,
    // even for a path that fills the rest.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_NE(entry.find("Exec=\"" + std::string(exe) + "\"\n"), std::string::npos) << entry;
    EXPECT_FALSE(fs::exists(GetCommonAutostartPath()));  // user folder sufficed

    fs::create_directories(Path("configdirs") + "/autostart");
    // Written by hand, since switching on makes no such entry. Switching off must remove both, or
    // the program would still start from the system-wide one.
    WriteWholeFile(GetCommonAutostartPath(), "[Desktop Entry]\n");
    SetAutoRun(false);
    EXPECT_FALSE(fs::exists(GetUserAutostartPath()));
    EXPECT_FALSE(fs::exists(GetCommonAutostartPath()));
}

// Whoever runs it (root too), only the user's own entry is ever written: when
// that cannot be, there is no system-wide entry instead.
TEST_F(Autostart, NeverWritesASystemWideEntry) {
    fs::create_directories(Path("configdirs") + "/autostart");
    fs::remove_all(Path("config"));
    // A file in the folder's place stops even root, whom missing permissions would not. The second
    // half does the same to the fallback under HOME, by putting a file where its parent folder
    // would be.
    WriteWholeFile(Path("config"), "a file where the folder should be");
    SetAutoRun(true);
    EXPECT_FALSE(fs::exists(GetCommonAutostartPath()));
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", Path("no-such-home/x").c_str(), 1);
    WriteWholeFile(Path("no-such-home"), "a file");
    SetAutoRun(true);
    EXPECT_FALSE(fs::exists(GetCommonAutostartPath()));
}

TEST_F(Autostart, ShortcutQuotesThePath) {
    std::string link = Path("x.desktop");
    ASSERT_TRUE(CreateShortcut("/opt/my apps/va\"n$t`ro\\x%", link));
    std::string entry = ReadWholeFile(link);
    // Two layers of escaping apply. Quoting for Exec puts a backslash before a double quote,
    // dollar sign, backquote or backslash, and the desktop file's string rules then double every
    // backslash. A quote thus ends up behind two backslashes, and one backslash becomes four. A
    // percent sign is doubled because a single one starts a field code.
    EXPECT_NE(entry.find("Exec=\"/opt/my apps/va\\\\\"n\\\\$t\\\\`ro\\\\\\\\x%%\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Path=/opt/my apps\n"), std::string::npos);
    // Written out as it is, the line break would end the Exec line and start a second one with
    // another command. Such a path is refused, as is a relative one, and neither leaves a file
    // behind.
    EXPECT_FALSE(CreateShortcut("/opt/a\nExec=evil", Path("y.desktop")));
    EXPECT_FALSE(CreateShortcut("relative/prog", Path("y.desktop")));
    EXPECT_FALSE(fs::exists(Path("y.desktop")));
}

}  // namespace
