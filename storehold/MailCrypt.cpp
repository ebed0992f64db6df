// Mail account passwords at rest: AES-256-GCM under a random key that lives
// in a file readable by the user alone, in the "conf" folder of the data
// root. Older rows keep the password plain ("0") or in base64 ("1"); they
// are still read, and sealed at their next save.
#include <fcntl.h>
#include <mbedtls/base64.h>
#include <mbedtls/gcm.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "OADatabase.h"
#include "StoreStatement.h"
#include "StoreUtils.h"

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kIvSize = 12;
constexpr size_t kTagSize = 16;
const char kKeyFileName[] = "mailpass.key";
// Binds a sealed text to its use; a sealed value of another kind of data
// does not open as a password.
const unsigned char kAad[] = "Vantro MailSet password";
constexpr size_t kAadSize = sizeof kAad - 1;

bool RandomBytes(unsigned char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The key file's bytes: a regular file of ours of the key's size.
// -1 when it does not exist, 0 when it cannot be used, 1 when read.
int ReadKeyFile(const std::string& path, std::string& key) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? -1 : 0;
    struct stat st;
    int result = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        st.st_size == static_cast<off_t>(kKeySize)) {
        if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
        unsigned char buf[kKeySize];
        size_t done = 0;
        while (done < kKeySize) {
            ssize_t n = read(fd, buf + done, kKeySize - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (done == kKeySize) {
            key.assign(reinterpret_cast<char*>(buf), kKeySize);
            result = 1;
        }
        std::memset(buf, 0, sizeof buf);
    }
    close(fd);
    return result;
}

// Writes a new key beside the final name and links it into place; when
// another process was first, its key stays.
bool CreateKeyFile(const std::string& folder, const std::string& path) {
    unsigned char key[kKeySize];
    if (!RandomBytes(key, kKeySize)) return false;
    std::string temp = folder + ".mailpass.XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);  // 0600
    if (fd < 0) {
        std::memset(key, 0, sizeof key);
        return false;
    }
    size_t done = 0;
    while (done < kKeySize) {
        ssize_t n = write(fd, key + done, kKeySize - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    std::memset(key, 0, sizeof key);
    bool ok = done == kKeySize && fsync(fd) == 0;
    close(fd);
    if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
    unlink(temp.c_str());
    return ok;
}

// Standard base64; CR and LF are skipped, other characters outside the
// alphabet count as 0 (as the settings page's encoder and decoder do).
std::string DecodeBase64(const std::string& text) {
    auto value = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return 0;
    };
    std::string clean;
    for (char c : text)
        if (c != '\r' && c != '\n') clean += c;
    std::string out;
    for (size_t pos = 0; pos + 1 < clean.size(); pos += 4) {
        size_t avail = std::min<size_t>(4, clean.size() - pos);
        int v0 = value(static_cast<unsigned char>(clean[pos]));
        int v1 = value(static_cast<unsigned char>(clean[pos + 1]));
        out += static_cast<char>((v0 << 2) | (v1 >> 4));
        if (avail >= 3 && clean[pos + 2] != '=') {
            int v2 = value(static_cast<unsigned char>(clean[pos + 2]));
            out += static_cast<char>(((v1 & 0x0f) << 4) | (v2 >> 2));
            if (avail >= 4 && clean[pos + 3] != '=') {
                int v3 = value(static_cast<unsigned char>(clean[pos + 3]));
                out += static_cast<char>(((v2 & 0x03) << 6) | v3);
            }
        }
    }
    return out;
}

std::string EncodeBase64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    size_t written = 0;
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written,
                              reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size()) != 0)
        return std::string();
    out.resize(written);
    return out;
}

// base64(iv | tag | ciphertext); empty on failure.
std::string Seal(const std::string& key, const std::string& plain) {
    unsigned char iv[kIvSize];
    if (!RandomBytes(iv, kIvSize)) return std::string();
    std::string sealed(kIvSize + kTagSize + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::memcpy(out, iv, kIvSize);
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    int rc = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES,
                                reinterpret_cast<const unsigned char*>(key.data()), 256);
    if (rc == 0)
        rc = mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, plain.size(), iv, kIvSize, kAad,
                                       kAadSize,
                                       reinterpret_cast<const unsigned char*>(plain.data()),
                                       out + kIvSize + kTagSize, kTagSize, out + kIvSize);
    mbedtls_gcm_free(&gcm);
    if (rc != 0) return std::string();
    return EncodeBase64(sealed);
}

bool Open(const std::string& key, const std::string& text, std::string& plain) {
    std::string sealed = DecodeBase64(text);
    if (sealed.size() < kIvSize + kTagSize) return false;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    size_t size = sealed.size() - kIvSize - kTagSize;
    std::string out(size, '\0');
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    int rc = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES,
                                reinterpret_cast<const unsigned char*>(key.data()), 256);
    if (rc == 0)
        rc = mbedtls_gcm_auth_decrypt(&gcm, size, in, kIvSize, kAad, kAadSize, in + kIvSize,
                                      kTagSize, in + kIvSize + kTagSize,
                                      reinterpret_cast<unsigned char*>(out.data()));
    mbedtls_gcm_free(&gcm);
    if (rc != 0) return false;
    plain = std::move(out);
    return true;
}

}  // namespace

// The caller holds the store lock.
bool COADatabase::MailKey(std::string& key) {
    if (m_mailKey.size() == kKeySize) {
        key = m_mailKey;
        return true;
    }
    std::string root = StoreDataRoot();
    if (root.empty()) return false;
    std::string folder = root + "conf/";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::string path = folder + kKeyFileName;
    int read = ReadKeyFile(path, key);
    if (read < 0 && CreateKeyFile(folder, path)) read = ReadKeyFile(path, key);
    if (read != 1) {
        StoreDebugOutput("the mail password key cannot be read");
        return false;
    }
    m_mailKey = key;
    return true;
}

bool COADatabase::SealMailPassword(MailSet& account, std::string& sealed) {
    std::string plain;
    if (account.use_encrypt == "1") {
        plain = DecodeBase64(account.password);
    } else if (account.use_encrypt == "2") {
        // Already sealed: it must open with our key.
        std::string key;
        if (!MailKey(key) || !Open(key, account.password, plain)) return false;
    } else {
        plain = account.password;
    }
    std::string key;
    if (!MailKey(key)) return false;
    sealed = Seal(key, plain);
    return !sealed.empty();
}

void COADatabase::OpenMailPassword(MailSet& account) {
    if (account.use_encrypt == "2") {
        std::string key, plain;
        if (MailKey(key) && Open(key, account.password, plain)) {
            account.password = plain;
        } else {
            StoreDebugOutput("a stored mail password does not open");
            account.password.clear();
        }
    } else if (account.use_encrypt == "1") {
        account.password = DecodeBase64(account.password);
    }
    account.use_encrypt = "0";
}
