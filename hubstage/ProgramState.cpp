/*
 * Keeps the program-wide state that several threads share. Flags, counters and icons are atomics
 * used directly, while texts, counted references and panel calls go through m_lock. Getters hand
 * out copies or counted references, so callers work on them after the lock is left. Reset returns
 * everything to the start values, and ProgramState gives access to the one shared object.
 */
#include "ProgramState.h"

std::string CProgramState::OwnJid() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_ownJid;
}
void CProgramState::SetOwnJid(const std::string& jid) {
    std::lock_guard<std::mutex> g(m_lock);
    m_ownJid = jid;
}
std::string CProgramState::SelfName() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_selfName;
}
void CProgramState::SetSelfName(const std::string& name) {
    std::lock_guard<std::mutex> g(m_lock);
    m_selfName = name;
}
std::wstring CProgramState::DisplayName() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_displayName;
}
void CProgramState::SetDisplayName(const std::wstring& name) {
    std::lock_guard<std::mutex> g(m_lock);
    m_displayName = name;
}
std::string CProgramState::ClientVersion() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_clientVersion;
}
void CProgramState::SetClientVersion(const std::string& version) {
    std::lock_guard<std::mutex> g(m_lock);
    m_clientVersion = version;
}

// The returned reference keeps the store alive for the caller even if SetStore replaces it
// meanwhile.
SELF_TOOLKIT::CAutoPtr<COADatabase> CProgramState::Store() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_store;
}
void CProgramState::SetStore(COADatabase* store) {
    // Must be declared before the guard: locals are destroyed in reverse order, so the lock is
    // left first and the old store's destructor may call back into this object without a deadlock.
    SELF_TOOLKIT::CAutoPtr<COADatabase> keep(store);
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(m_store, keep);  // the old store is released outside the lock
}

namespace {
// Overwrites a secret before the text lets go of its buffer.
void Wipe(std::string& text) {
    // The volatile writes keep the compiler from dropping them as stores nobody reads. clear alone
    // would only reset the length and leave the characters in memory.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}
}  // namespace

std::string CProgramState::Credential() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_credential;
}
void CProgramState::SetCredential(const std::string& text) {
    std::lock_guard<std::mutex> g(m_lock);
    // Wiped before the assignment, because a longer text may move to a new buffer and free the old
    // one with its characters still in it.
    Wipe(m_credential);
    m_credential = text;
}
void CProgramState::ClearCredential() {
    std::lock_guard<std::mutex> g(m_lock);
    Wipe(m_credential);
    // Comes after the wipe, so the buffer it may give back holds zeros.
    m_credential.shrink_to_fit();
}
std::string CProgramState::OaWebBase() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_oaWebBase;
}
void CProgramState::SetOaWebBase(const std::string& address) {
    std::lock_guard<std::mutex> g(m_lock);
    m_oaWebBase = address;
}

SELF_TOOLKIT::CAutoPtr<CEMailManage> CProgramState::Mail() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_mail;
}
void CProgramState::SetMail(CEMailManage* mail) {
    SELF_TOOLKIT::CAutoPtr<CEMailManage> keep(mail);
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(m_mail, keep);  // the old manager is released outside the lock
}

SELF_TOOLKIT::CAutoPtr<CTrayIcon> CProgramState::Tray() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_tray;
}
void CProgramState::SetTray(CTrayIcon* tray) {
    // The same order as in SetStore: the replaced tray icon is let go after the lock is left.
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> keep(tray);
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(m_tray, keep);
}

PanelCalls CProgramState::Calls() const {
    // Copied so that the caller invokes the entries without holding m_lock; an entry may then use
    // the program state itself.
    std::lock_guard<std::mutex> g(m_lock);
    return m_calls;
}
void CProgramState::SetCalls(const PanelCalls& calls) {
    std::lock_guard<std::mutex> g(m_lock);
    // Replaces the whole set. A window that fills only its own entries has to start from the set
    // Calls returns, or it empties the others.
    m_calls = calls;
}

void CProgramState::Reset() {
    // Each flag is stored on its own, so a thread reading during the reset can see some old and
    // some new values.
    for (auto* flag : {&loggedIn, &administrator, &exiting, &mainWindowOpened, &severalUsers, &flash,
                       &blinkOn, &trayFlashingEnabled, &updateAccepted, &panelTouched, &hotKeysTold})
        flag->store(false);
    chatUnread = 0;
    oaUnread = 0;
    panelMode = kModeInPlace;
    offlineIcon = nullptr;
    logoIcon = nullptr;
    programIcon = nullptr;
    // These empty holders take over the old objects in the swaps below and release them at the end
    // of the function, after the lock is left.
    SELF_TOOLKIT::CAutoPtr<COADatabase> store;
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray;
    SELF_TOOLKIT::CAutoPtr<CEMailManage> mail;
    PanelCalls calls;
    // Called before the block below because it takes m_lock itself, and the mutex is not
    // recursive.
    ClearCredential();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_ownJid.clear();
        m_selfName.clear();
        m_displayName = L"Vantro";
        m_clientVersion = "1.0.0.0";
        m_oaWebBase.clear();
        std::swap(m_store, store);
        std::swap(m_mail, mail);
        std::swap(m_tray, tray);
        std::swap(m_calls, calls);
    }
}

CProgramState& ProgramState() {
    // Built at the first call; the language makes that safe when several threads arrive together.
    static CProgramState state;
    return state;
}
