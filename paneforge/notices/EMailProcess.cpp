// One fetched mail becomes a stored OA message with its body, inline
// pictures and attachments on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ConfigFile.h"
#include "EMailManage.h"
#include "HtmlCleaner.h"
#include "MakeThumbnail.h"
#include "OaMsg.h"
#include "SafeFileName.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "globalization.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

// Inline pictures larger than this (in whole kilobytes) are shown reduced.
constexpr int kLargePictureKB = 2048;

// O_NOFOLLOW makes the open fail when the last path element is a link. After a failed read, out
// may hold the first part of the file, so callers use it only on true.
bool ReadWholeFile(const std::string& path, std::string& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal that interrupts the read is no error; the same read is tried again.
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Takes over the descriptor: it is closed on success and on failure alike, so a caller must not
// close it again. Removing a half-written file stays with the caller, who knows its path.
bool WriteAllAndClose(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as failure too, or the loop would spin without moving
        // done.
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The result of close counts, because some file systems report a failed write only there.
    return close(fd) == 0;
}

// "Image/PNG; name=a" is lowercased, cut at the semicolon and gives ".png". An unlisted type gives
// an empty string, and the picture is then stored under its bare number.
std::string PictureExtension(const std::string& mimeType) {
    std::string t;
    for (char c : mimeType) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t semi = t.find(';');
    if (semi != std::string::npos) t.erase(semi);
    if (t == "image/png") return ".png";
    if (t == "image/jpg" || t == "image/jpeg") return ".jpeg";
    if (t == "image/gif") return ".gif";
    if (t == "image/bmp") return ".bmp";
    if (t == "image/x-icon") return ".icon";
    return std::string();
}

// "report.pdf" -> "report_n.pdf", "README" -> "README_n".
std::string NumberedName(const std::string& name, int n) {
    std::string suffix(1, '_');
    suffix += std::to_string(n);
    const size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".profile" becomes ".profile_1". With
    // several dots the last one counts, so "a.tar.gz" becomes "a.tar_1.gz".
    if (dot == std::string::npos || dot == 0) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// From the byte count: a file under a kilobyte in bytes ("45 B"), larger
// ones with two decimals ("1.45K"); whole kilobytes said "1.00K" for 45 B.
std::string SizeText(uint64_t bytes) {
    char text[64];
    // The unit is picked before rounding: 1536 bytes give "1.50K", and 1048575 bytes, one short of
    // the next unit, still give "1024.00K".
    if (bytes < 1024)
        snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1048576)
        snprintf(text, sizeof text, "%.2fK", bytes / 1024.0);
    else if (bytes < 1073741824)
        snprintf(text, sizeof text, "%.2fM", bytes / 1048576.0);
    else
        snprintf(text, sizeof text, "%.2fG", bytes / 1073741824.0);
    return text;
}

std::string WithForwardSlashes(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Single quotes, round and square brackets do not end an address here, since they may belong to
// it; LinkLengthAt decides about them when it trims the end.
bool IsLinkBreak(unsigned char c) {
    // Addresses end at spaces, brackets and quotes, and at the first
    // character outside ASCII (text runs on into the address otherwise).
    return c <= 0x20 || c >= 0x7F || c == '<' || c == '>' || c == '"' || c == '`' || c == '{' || c == '}' ||
           c == '|' || c == '\\' || c == '^';
}

// The prefix must be given in lower case, since only the text is lowercased. Text that ends inside
// the prefix is no match.
bool StartsWithNoCase(const std::string& text, size_t at, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        if (at + i >= text.size() || std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
    }
    return true;
}

// The web address starting at i ("http://", "https://" or "www."), or 0.
size_t LinkLengthAt(const std::string& text, size_t i) {
    if (i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1]))) return 0;
    size_t start;
    if (StartsWithNoCase(text, i, "https://")) start = 8;
    else if (StartsWithNoCase(text, i, "http://")) start = 7;
    else if (StartsWithNoCase(text, i, "www.")) start = 4;
    else return 0;
    size_t end = i + start;
    while (end < text.size() && !IsLinkBreak(static_cast<unsigned char>(text[end]))) ++end;
    // Punctuation that ends the sentence is not part of it, nor a closing
    // bracket that was opened before the address.
    while (end > i + start) {
        const char last = text[end - 1];
        if (std::string(".,;:!?'*").find(last) != std::string::npos) {
            --end;
        } else if (last == ')' || last == ']') {
            const char open = last == ')' ? '(' : '[';
            const std::string inside = text.substr(i, end - i);
            if (std::count(inside.begin(), inside.end(), open) >= std::count(inside.begin(), inside.end(), last))
                break;
            --end;
        } else {
            break;
        }
    }
    return end > i + start ? end - i : 0;
}

// A rule, then the subject and sender of the n-th forwarded message.
std::string ForwardedHeading(const mailkit::cEmailParser& parser, size_t n) {
    std::string address, name, subject;
    parser.GetForwarded(n, address, name, subject);
    std::string out = "<hr><p>";
    if (!subject.empty()) {
        out += "<b>";
        AppendHtmlEscaped(out, subject, false);
        out += "</b><br>";
    }
    AppendHtmlEscaped(out, name.empty() || address.empty() ? name + address : name + " <" + address + ">", false);
    return out + "</p>";
}

}  // namespace

// One pass with two positions: i looks for the next address, while plain marks where the text not
// yet written begins. That text is escaped and written before each link, and the remainder after
// the loop.
std::string CEMailInfoManage::PlainTextToHtml(const std::string& written) {
    // Line breaks and runs of spaces kept as written; web addresses are
    // links (a click goes to the program's link opener).
    std::string text = written;
    // With the carriage returns gone, a line feed is the one line break left for pre-wrap to show,
    // so a CR LF pair cannot count twice.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    std::string out = "<div style=\"white-space: pre-wrap; overflow-wrap: break-word\">";
    size_t plain = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t length = LinkLengthAt(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        AppendHtmlEscaped(out, std::string_view(text).substr(plain, i - plain), false);
        const std::string address = text.substr(i, length);
        out += "<a href=\"";
        if (StartsWithNoCase(address, 0, "www.")) out += "http://";
        AppendHtmlEscaped(out, address, true);
        out += "\">";
        AppendHtmlEscaped(out, address, false);
        out += "</a>";
        i += length;
        plain = i;
    }
    AppendHtmlEscaped(out, std::string_view(text).substr(plain), false);
    return out + "</div>";
}

std::string CEMailInfoManage::LegacyCharset() {
    // Undeclared 8-bit mail that is not UTF-8 was written in the sender's
    // legacy charset: the one jy.cfg names, else read by what it can be
    // (Chinese when it reads so, Big5 first for a Taiwanese installation,
    // else windows-1252), whatever the interface language.
    const std::string set = GetSysConfig("mail_charset");
    // A configured name that KnownCharset does not accept is passed over, and the choice falls to
    // the language setting below. The empty result at the end names no charset.
    if (!set.empty() && mailkit::KnownCharset(set)) return set;
    if (GetSysConfig("default_language") == "zh_tw") return "BIG5-HKSCS";
    return std::string();
}

std::string CEMailInfoManage::NoTextNote() {
    // The text object is made for this one call and freed with it. It follows the configured
    // default language.
    std::unique_ptr<CGlobalization> texts(CreateGlobalization(GetSysConfig("default_language").c_str()));
    return WideToUtf8(texts->CEMailInfoManage_ProcessEmail_1());
}

std::string CEMailInfoManage::GetMailName(std::string address) {
    const size_t at = address.find('@');
    return at == std::string::npos ? address : address.substr(0, at);
}

// Fills the message from the mail and touches neither disk nor database. The mail id becomes the
// message id, by which SaveMail replaces earlier rows, so it must be set before this runs.
bool CEMailInfoManage::ParseOaMsgFromMail(CEmailInfo* mail, COaMsg* msg) {
    if (!mail || !msg) return false;
    msg->messageid = mail->mailId;
    msg->messagetype = "745819";
    msg->messagelink = mail->contentPath;
    msg->content = mail->subject;
    msg->createtime = mail->date;
    msg->sendmemberid = mail->senderAddress;
    // An alias goes before the sender name, the same choice as ShownName makes.
    msg->sendname = mail->alias.empty() ? mail->senderName : mail->alias;
    msg->status = mail->readFlag;
    msg->ext2 = mail->accountId;
    msg->ext3 = mail->recipients;
    msg->ext4 = mail->uid;
    msg->ext10 = mail->spare1;
    return true;
}

// Returns an open descriptor that the caller must close, or -1; path is set only on success. The
// folder must end with a slash, as the number is simply appended: when "5000.html" is taken,
// "5001.html" is tried, up to 1000 numbers.
int CEMailInfoManage::CreateTickFile(const std::string& folder, const std::string& ext, std::string& path) {
    uint32_t tick = FoundationTickCount();
    for (int tries = 0; tries < 1000; ++tries, ++tick) {
        const std::string candidate = folder + std::to_string(tick) + ext;
        // O_EXCL makes the check for a free name and the creation one step, so two receivers with
        // the same tick cannot get the same file.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        // Any other error, such as a missing folder, would come back for the next number as well,
        // so the search ends.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Passes the current mail's body through edit and stores the result under a new name in the same
// folder. Each success changes contentPath, so a path read earlier is stale afterwards. The result
// is false when there is no current mail or a file step fails.
bool CEMailInfoManage::RewriteBody(const std::function<std::string(const std::string&)>& edit, int32_t pauseMs) {
    CAutoPtr<CEmailInfo> mail = CurrentMail();
    if (!mail) return false;
    const std::string old = mail->contentPath;
    std::string text;
    if (!ReadWholeFile(old, text)) return false;
    const size_t slash = old.rfind('/');
    if (slash == std::string::npos) return false;
    std::string fresh;
    const int fd = CreateTickFile(old.substr(0, slash + 1), ".html", fresh);
    if (fd < 0) return false;
    // Up to here the record still names the old file, so a failed write costs only the new one and
    // the mail keeps a complete body.
    if (!WriteAllAndClose(fd, edit(text))) {
        unlink(fresh.c_str());
        return false;
    }
    mail->contentPath = fresh;
    WaitStop(pauseMs);
    // The old file goes last, once the record names its complete successor.
    unlink(old.c_str());
    return true;
}

// Changes markup only and converts no bytes: the text reaching it from ProcessEmail is UTF-8
// already. It adds a style rule to the head and makes the first meta tag's charset say utf-8.
bool CEMailInfoManage::ConvertHtmlCharsetToUTF8() {
    return RewriteBody(
        [](const std::string& in) {
            std::string out = in;
            const size_t head = out.find("<head>");
            if (head != std::string::npos)
                out.insert(head + 6, "\r\n<style>div.netease-attDown{display:none;}</style>\r\n");
            size_t meta = out.find("<meta");
            if (meta == std::string::npos) meta = out.find("<META");
            if (meta != std::string::npos) {
                const size_t cs = out.find("charset=", meta);
                if (cs != std::string::npos) {
                    const size_t quote = out.find('"', cs);
                    // Replaces up to the closing quote, so content="text/html; charset=gb2312"
                    // ends in charset=utf-8". For the head that StoredBody writes, this puts the
                    // same text back.
                    if (quote != std::string::npos) out.replace(cs, quote - cs, "charset=utf-8");
                }
            }
            return out;
        },
        Waits().charsetRewrite);
}

bool CEMailInfoManage::ReplaceResourceInMailText(std::string from, std::string to) {
    // An empty search text is found at each position, so the loop below could not work with it.
    if (from.empty()) return false;
    return RewriteBody(
        [&](const std::string& in) {
            std::string out = in;
            // Searching on after each replacement: a replacement that holds
            // the searched text must not make the rewrite endless.
            for (size_t pos = out.find(from); pos != std::string::npos; pos = out.find(from, pos + to.size()))
                out.replace(pos, from.size(), to);
            return out;
        },
        Waits().resourceRewrite);
}

// Adds the sender to the account's contacts or brings the stored entry up to date. It also changes
// the mail's senderName, so ProcessEmail calls it before SaveMail.
void CEMailInfoManage::SetMailContact() {
    CAutoPtr<CEmailInfo> mail = CurrentMail();
    if (!mail || !m_db) return;
    const std::string name =
        mail->senderName == mail->senderAddress ? GetMailName(mail->senderAddress) : mail->senderName;
    const int accountId = atoi(mail->accountId.c_str());
    if (m_db->HasMailContactByMail(mail->senderAddress, accountId)) {
        CEmailContact contact = m_db->SelectMailContactByMail(mail->senderAddress, accountId);
        if (!(contact.email == mail->senderAddress && contact.name == mail->senderName)) {
            contact.email_set_id = mail->accountId;
            contact.email = mail->senderAddress;
            contact.name = name;
            m_db->UpdateMailContact(contact);
        }
    } else {
        CEmailContact contact;
        contact.email_set_id = mail->accountId;
        contact.email = mail->senderAddress;
        contact.name = name;
        m_db->InsertMailContact(contact);
    }
    // ParseOaMsgFromMail copies this field into the message, which then shows the same name as the
    // contact.
    mail->senderName = name;
}

void CEMailInfoManage::SaveMail() {
    CAutoPtr<CEmailInfo> mail = CurrentMail();
    if (!mail || !m_db) return;
    CAutoPtr<COaMsg> msg(new COaMsg());
    ParseOaMsgFromMail(mail.get(), msg.get());
    // Removing the row with this id before the insert leaves one message when a mail is saved
    // twice.
    m_db->deleteOaMsg(msg->messageid, true, false);
    m_db->insertOaMsg(msg, false);
    // A mail saved again replaces its attachment rows.
    m_db->DeleteMailAttachmentByMailId(msg->messageid, EmailAttachmentAll);
    for (CEmailAttachment& a : mail->attachments) m_db->InsertMailAttachment(a);
}

// Returns 0 for a stored mail, 1 when the sender, a folder or a file fails, 2 for a mail received
// before and 3 for one older than the account's limit. The tests behind 2 and 3 come before
// anything is written to disk.
int CEMailInfoManage::ProcessEmail(mailkit::GuardPtr<mailkit::cEmailParser>& parser) {
    if (!parser) return 1;
    parser->SetLegacyCharset(m_legacyCharset);
    std::string address, displayName;
    if (!parser->GetFrom(address, displayName) || address.empty()) return 1;

    const MailSet account = Account();
    CAutoPtr<CEmailInfo> mail(new CEmailInfo());
    {
        // RewriteBody, SetMailContact and SaveMail fetch the mail through CurrentMail, so it must
        // be in place before they are called. They work on this same object and see the fields
        // filled in later.
        CMyAutoLock lock(&m_lock);
        m_current = mail;
    }
    mail->uid = parser->GetUid();
    // Account "ann" and uid "17" give "EM_ann_17". The account name keeps equal uids of two
    // accounts apart, and the test for a received mail relies on that.
    mail->mailId = "EM_" + account.user_name + "_" + mail->uid;
    if (m_db && m_db->EmailHasReceived(mail->mailId)) return 2;
    mail->readFlag = "0";
    mail->accountId = account.id;
    mail->senderAddress = address;
    mail->senderName = displayName.empty() ? address : displayName;
    mail->subject = parser->GetSubject();

    int y, mo, d, h, mi, s;
    if (parser->GetDate(y, mo, d, h, mi, s)) {
        char text[64];
        snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
        mail->date = text;
    } else {
        mail->date = GetNowTimeStringDash();
    }
    const int64_t when = ParseDashTime(mail->date);
    const int64_t limit = static_cast<int64_t>(RecvDaysLimit(account.recv_days)) * 86400;
    // A limit of 7 days is 604800 seconds. A date that cannot be parsed gives a negative time and
    // passes, and so does a date in the future, whose age is negative.
    if (when >= 0 && static_cast<int64_t>(time(nullptr)) - when > limit) return 3;

    std::vector<std::string> addresses, names, ccAddresses, ccNames;
    parser->GetTo(addresses, names);
    parser->GetCc(ccAddresses, ccNames);
    addresses.insert(addresses.end(), ccAddresses.begin(), ccAddresses.end());
    names.insert(names.end(), ccNames.begin(), ccNames.end());
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i) mail->recipients += ";";
        mail->recipients += (i < names.size() ? names[i] : std::string()) + "<" + addresses[i] + ">";
    }

    // The account's folder: the login name, only ever as one plain entry.
    const std::string userFolder = SanitizeFileName(account.user_name);
    if (m_mailDir.empty() || userFolder.empty()) return 1;
    // contentDir is used below as a prefix, both for appending file names and for cutting them off
    // again, so it has to end with a slash.
    const std::string contentDir = Folder(m_mailDir, userFolder + "/content");
    if (contentDir.empty()) return 1;

    // The body, converted to UTF-8 once: every text part cleaned of active
    // content on its own, in order, then written once into a new
    // tick-named file, which the rewrites below replace in turn.
    const std::vector<mailkit::cEmailParser::TextPart> texts = parser->GetTextParts();
    std::string body;
    bool anyText = false;
    size_t forwarded = 0;
    for (const mailkit::cEmailParser::TextPart& part : texts) {
        // Parts of one forwarded message follow each other with the same number, so the heading is
        // written once, when the number changes.
        if (part.forwarded != forwarded) {
            forwarded = part.forwarded;
            body += ForwardedHeading(*parser, forwarded);
        }
        const bool html = part.kind == mailkit::cEmailParser::Body::Html;
        // An HTML part counts as text even when it is empty; a plain part needs at least one
        // character that is no white space.
        anyText = anyText || html || part.utf8.find_first_not_of(" \t\r\n") != std::string::npos;
        body += html ? CleanMailHtml(part.utf8, contentDir) : CleanHtml(PlainTextToHtml(part.utf8));
    }
    if (!anyText) {
        // Still a page to show: one that says there is no text.
        body = "<p style=\"color: #888888\">";
        AppendHtmlEscaped(body, m_noTextNote, false);
        body += "</p>";
    }
    std::string bodyPath;
    {
        const int fd = CreateTickFile(contentDir, ".html", bodyPath);
        if (fd < 0) return 1;
        if (!WriteAllAndClose(fd, StoredBody(body))) {
            unlink(bodyPath.c_str());
            return 1;
        }
    }
    // RewriteBody finds the file through contentPath, so this must be set first. From the next
    // call on, bodyPath may name a file that is gone; contentPath is the one to use.
    mail->contentPath = bodyPath;
    ConvertHtmlCharsetToUTF8();
    {
        std::string cid, type, bytes, charset;
        for (size_t i = 0; parser->GetEmbeddedObject(i, cid, type, bytes, charset); ++i) {
            std::string path;
            const int fd = CreateTickFile(contentDir, PictureExtension(type), path);
            // A picture that cannot be stored fails the whole mail before SaveMail, so no message
            // row is written for it.
            if (fd < 0 || !WriteAllAndClose(fd, bytes)) return 1;
            std::string reference = path;
            if (GetFileSizeKB(Utf8ToWide(path)) > kLargePictureKB) {
                // "5001.png" is split into "5001" and ".png" and the first free name from
                // "5001_1.png" to "5001_99.png" is taken. If none is free, reduced stays empty and
                // the placeholder picture is shown.
                const std::string name = path.substr(contentDir.size());
                const size_t dot = name.find('.');
                const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
                const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
                std::string reduced;
                for (int n = 1; n < 100 && reduced.empty(); ++n) {
                    const std::string candidate = contentDir + stem + "_" + std::to_string(n) + ext;
                    if (!IsFileExistA(candidate)) reduced = candidate;
                }
                // Made for the first large picture and kept for later ones, so mail without large
                // pictures does not need it.
                if (!m_thumbnail) m_thumbnail = new CMakeThumbnail();
                // Receivers run side by side; the picture code is used by one at a time.
                static std::mutex reductionLock;
                std::unique_lock<std::mutex> reducing(reductionLock);
                if (!reduced.empty() && m_thumbnail->MakeThumbnail(Utf8ToWide(path), Utf8ToWide(reduced), 2))
                    reference = reduced;
                else
                    reference = WideToUtf8(GetModuleDir()) + "html/css/images/loadingImg.gif";
            }
            // Puts the local file in place of "cid:" plus the content id. This works because
            // CleanMailHtml puts those references back after cleaning. The attachment row below
            // keeps the full-size file even when the page shows a reduced one.
            ReplaceResourceInMailText("cid:" + cid, "file://" + reference);
            CEmailAttachment row;
            row.email_id = mail->mailId;
            row.name = path.substr(contentDir.size());
            row.path = path;
            row.status = "0";
            // Set for inline pictures and not for the attachments below, which tells the two kinds
            // of rows apart.
            row.ext1 = "1";
            mail->attachments.push_back(row);
        }
    }

    const size_t count = parser->GetAttachmentCount();
    for (size_t i = 0; i < count; ++i) {
        std::string fileName, type, bytes;
        if (!parser->GetAttachment(i, fileName, type, bytes) || fileName.empty()) continue;
        const std::string safeName = SanitizeFileName(fileName);
        if (safeName.empty()) continue;
        const std::string root = WithForwardSlashes(AttachmentRoot());
        // Without a configured root, attachments go below the user's own mail folder. In both
        // cases a subfolder with the user's name follows.
        const std::string base = root.empty() ? m_mailDir + userFolder + "/attachment/" : root;
        const std::string folder = Folder(base, userFolder);
        if (folder.empty()) continue;  // no folder: this attachment is skipped
        std::string path;
        int fd = -1;
        // Tries "report.pdf", then "report_1.pdf" up to "report_999.pdf". Only a taken name leads
        // to the next try, and errno must be read before another call can change it.
        for (int n = 0; n < 1000 && fd < 0; ++n) {
            const std::string candidate = JoinFileName(folder, n == 0 ? safeName : NumberedName(safeName, n));
            if (candidate.empty()) break;
            fd = CreateFileExclusive(candidate);
            if (fd >= 0) path = candidate;
            else if (errno != EEXIST) break;
        }
        if (fd < 0 || !WriteAllAndClose(fd, bytes)) return 1;
        CEmailAttachment row;
        row.email_id = mail->mailId;
        // The name as stored, so a second "report.pdf" is listed as "report_1.pdf".
        row.name = path.substr(folder.size());
        row.path = path;
        row.size = SizeText(bytes.size());
        row.status = "0";
        mail->attachments.push_back(row);
    }

    SetMailContact();
    SaveMail();
    // Quiet mode leaves out the announcements only; the mail has been saved by then.
    if (!m_quiet) {
        hook_RunHookMsg("hook_paly_sound", "email", nullptr);
        hook_RunHookMsg("hook_email_msg", "Add", mail.get());
        hook_RunHookMsg("hook_Operation_statistics", "RecivEmialSize", nullptr);
    }
    // Cleared after the hook, which is handed the mail with its attachments still listed.
    mail->attachments.clear();
    return 0;
}

std::string CEMailInfoManage::Folder(const std::string& base, const std::string& sub) {
    // Made (and checked) once; asked again only when it has gone.
    const std::string key = base + "\n" + sub;
    auto it = m_folders.find(key);
    if (it != m_folders.end() && IsDirectoryA(it->second)) return it->second;
    const std::string made = MakeFolderTree(base, sub);
    // A folder that could not be made again loses its entry, so the stale path is not kept.
    if (made.empty()) m_folders.erase(key);
    else m_folders[key] = made;
    return made;
}

std::string CEMailInfoManage::CleanMailHtml(const std::string& in, const std::string& contentDir) {
    // Mail from anyone is shown as HTML: only the allow-list's part of it
    // stays. Picture references by content id become files of the content
    // folder later; they pass the cleaner as such and are put back.
    const std::string marker = "file://" + contentDir + "cid:";
    std::string text = in;
    // The marker itself ends in "cid:", so the search must go on behind it or it would find its
    // own insertion without end.
    for (size_t pos = text.find("cid:"); pos != std::string::npos; pos = text.find("cid:", pos + marker.size()))
        text.replace(pos, 4, marker);
    HtmlCleanOptions options;
    options.pictureFolders.push_back(contentDir);
    std::string body = CleanHtml(text, options);
    for (size_t pos = body.find(marker); pos != std::string::npos; pos = body.find(marker, pos + 4))
        body.replace(pos, marker.size(), "cid:");
    return body;
}

// The text goes in unescaped, so it must have been through the cleaner. ConvertHtmlCharsetToUTF8
// searches for exactly this "<head>" and a quoted charset; keep the two in step.
std::string CEMailInfoManage::StoredBody(const std::string& cleaned) {
    // The file says its encoding: the frame showing it reads UTF-8 whatever
    // its own default.
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head><body>" +
           cleaned + "</body></html>";
}
