#include "Program.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include "ChatHistoryWnd.h"
#include "ChatWnd.h"
#include "AdminConsole.h"
#include "OrgManager.h"
#include "GroupManager.h"
#include "NoticeWnds.h"
#include "GroupWnd.h"
#include "ClientApp.h"
#include "ConfigFile.h"
#include "HotKeys.h"
#include "LoginSetup.h"
#include "LoginWnd.h"
#include "MainCallback.h"
#include "MainHooks.h"
#include "MainPanel.h"
#include "MessageItermWnd.h"
#include "TrayWnds.h"
#include "InfoWnds.h"
#include "ItemInfoWnd.h"
#include "MainWnd.h"
#include "PageWindows.h"
#include "PanelModes.h"
#include "ProgramFiles.h"
#include "ProgramManagers.h"
#include "ProgramState.h"
#include "SessionBus.h"
#include "SettingWnd.h"
#include "TextHelpers.h"
#include "UpdateSwap.h"
#include "UsersList.h"
#include "WarnMessage.h"
#include "Wirelink.h"
#include "win32_gtk.h"
#include "win32_model.h"
#include "win32_linux.h"

namespace {

WCHAR g_title[100] = L"Hubstage";
WCHAR g_windowClass[100] = L"HUBSTAGE";

// One thread takes the termination signals and asks the hidden window to
// end the program.
std::thread g_signalThread;
std::atomic<bool> g_signalStop{false};

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// The signals are caught, not blocked: a blocked mask would be inherited by
// every process the program starts (the page engine's, the session bus and
// its helpers), which then ignore a termination. The handler only hands the
// number to the signal thread through a pipe; a 0 asks that thread to stop.
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int sig) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    if (g_signalPipe[1] >= 0) (void)!write(g_signalPipe[1], &number, 1);
    errno = saved;
}

void CatchTerminationSignals() {
    if (g_signalPipe[0] < 0) {
        if (pipe2(g_signalPipe, O_CLOEXEC) != 0) {
            SELF_TRACE(1, "no pipe for the termination signals: %s", strerror(errno));
            return;
        }
        // A full pipe drops a signal instead of stopping the handler's thread.
        fcntl(g_signalPipe[1], F_SETFL, fcntl(g_signalPipe[1], F_GETFL) | O_NONBLOCK);
    } else {
        // A run before this one may have left signals nobody read.
        fcntl(g_signalPipe[0], F_SETFL, fcntl(g_signalPipe[0], F_GETFL) | O_NONBLOCK);
        unsigned char stale[64];
        while (read(g_signalPipe[0], stale, sizeof stale) > 0) {
        }
        fcntl(g_signalPipe[0], F_SETFL, fcntl(g_signalPipe[0], F_GETFL) & ~O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    // A caller that blocked them (to wait for them itself) hands them over;
    // one sent meanwhile arrives now.
    sigset_t signals = TerminationSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

// An ending asked for by a signal must end: a second signal, or an ending
// that stands still, ends the process at once. Standing still is no new
// step for kEndStallSeconds; a loaded machine may take longer than that
// over the whole ending while every step goes on, so the whole has a wider
// bound of its own.
constexpr int kEndStallSeconds = 10;
constexpr int kEndGraceSeconds = 60;
std::atomic<unsigned> g_runsEnded{0};  // WinMain runs torn down to the end
std::atomic<const char*> g_endingStep{nullptr};
// The ending's steps with their times since the signal, said when the
// ending is cut short: where the time went, not only where it stopped.
constexpr int kEndingSteps = 64;
std::atomic<const char*> g_endingStepNames[kEndingSteps];
std::atomic<long long> g_endingStepMs[kEndingSteps];
std::atomic<int> g_endingStepCount{0};
std::atomic<long long> g_endingSignalMs{-1};
std::atomic<long long> g_endingProgressMs{0};  // the last step's time

long long SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void EndNow(const char* why) {
    const char* step = g_endingStep.load();
    std::string steps;
    const long long signalled = g_endingSignalMs.load();
    const int count = std::min(g_endingStepCount.load(), kEndingSteps);
    for (int i = 0; signalled >= 0 && i < count; ++i) {
        const char* name = g_endingStepNames[i].load();
        if (!name) continue;
        steps += "; " + std::string(name) + " at " + std::to_string(g_endingStepMs[i].load() - signalled) + " ms";
    }
    fprintf(stderr, "vantro: ending at once: %s (the ending was at: %s%s)\n", why, step ? step : "not begun",
            steps.c_str());
    hubstage::EndOwnSessionBus();
    _exit(1);
}

// The desktop's opener failed after it started (no program for that kind
// of file): the user hears of it as of an opener that did not start.
void OnShellOpenFailed(LPCWSTR) { PostTextBox(hubstage::AnsiToUtf8(hubstage::GetPromptText("not_find_open_exe"))); }

void StartSignalThread(HWND hidden) {
    g_signalStop = false;
    g_signalThread = std::thread([hidden] {
        bool ending = false;
        for (;;) {
            unsigned char number = 0;
            const ssize_t got = read(g_signalPipe[0], &number, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || g_signalStop) return;
            if (number == 0) continue;
            const int sig = number;
            if (ending) EndNow("a second termination signal");
            ending = true;
            g_endingSignalMs.store(SteadyMs());
            g_endingStepCount.store(0);
            NoteEndingStep("waiting for the window thread to take it");
            PostMessageW(hidden, kMsgEndProgram, WPARAM(sig), 0);
            // A GTK dialog or menu runs its own loop: posted messages wait for it.
            Win32GtkCancelModal();
            std::thread([run = g_runsEnded.load()] {
                const long long deadline = SteadyMs() + kEndGraceSeconds * 1000LL;
                for (;;) {
                    if (g_runsEnded.load() != run) return;
                    const long long now = SteadyMs();
                    if (now - g_endingProgressMs.load() >= kEndStallSeconds * 1000LL)
                        EndNow("the ending stood still after a termination signal");
                    if (now >= deadline) EndNow("the program did not end in time after a termination signal");
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }).detach();
        }
    });
}

void StopSignalThread() {
    if (!g_signalThread.joinable()) return;
    g_signalStop = true;
    const unsigned char stop = 0;
    (void)!write(g_signalPipe[1], &stop, 1);
    g_signalThread.join();
}

std::wstring ProgramFileW(const char* name) { return Utf8ToWide(hubstage::GetProgramFolder() + name); }

// A company whose servers carry a certificate of its own CA names that CA in
// jy.cfg ("SYS" "ca_file": the absolute path of a PEM file). It is trusted
// beside the system store by XMPP, HTTP and mail alike; verification itself
// never changes. A path that cannot be read leaves the system store alone.
void ApplyConfiguredTrust() {
    const std::string ca = GetSysConfig("ca_file");
    if (ca.empty()) return;
    if (ca[0] != '/' || access(ca.c_str(), R_OK) != 0) {
        SELF_TRACE(1, "jy.cfg names a CA file that cannot be read; only the system store is trusted");
        return;
    }
    WirelinkTlsSettings tls = wirelink_getTlsSettings();
    tls.caFile = ca;
    wirelink_setTlsSettings(tls);
}

}  // namespace

// The session reads on only while the pages keep up: a flood of messages
// then waits at the server, not in queued page calls.
constexpr size_t kPageBacklogBound = 5000;
std::atomic<DWORD> g_uiThread{0};

bool PagesBehind() {
    return Win32Model::QueuedMessages(g_uiThread.load()) + CefRendererBacklog() > kPageBacklogBound;
}

void RegisterProgramResources(HINSTANCE instance) {
    std::wstring icon = ProgramFileW("res/Hubstage.ico");
    const RESOURCE_ENTRY entries[] = {
        {RESOURCE_STRING, 103, L"Hubstage"},
        {RESOURCE_STRING, 109, L"HUBSTAGE"},
        {RESOURCE_ICON, 108, icon.c_str()},
        {RESOURCE_DIALOG, 103, nullptr},
    };
    RegisterModuleResources(instance, entries, int(sizeof entries / sizeof entries[0]));
}

void LoadBranding() {
    CProgramState& st = ProgramState();
    st.offlineIcon = hubstage::LoadBrandIcon("offline.ico");
    st.logoIcon = hubstage::LoadBrandIcon("logo.ico");
    st.programIcon = hubstage::LoadBrandIcon("Hubstage.ico");
    st.SetClientVersion(hubstage::ReadClientVersion());
    st.SetDisplayName(hubstage::ReadDisplayName());
}

void NoteEndingStep(const char* step) {
    g_endingStep.store(step);
    const long long now = SteadyMs();
    g_endingProgressMs.store(now);
    const int at = g_endingStepCount.fetch_add(1);
    if (at < kEndingSteps) {
        g_endingStepMs[at].store(now);
        g_endingStepNames[at].store(step);
    }
}

ATOM RegisterMainWndClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.hIcon = ProgramState().programIcon.load();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(uintptr_t(COLOR_WINDOW + 1));
    wc.lpszMenuName = MAKEINTRESOURCEW(109);
    wc.lpszClassName = g_windowClass;
    wc.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(108));
    return RegisterClassExW(&wc);
}

BOOL InitInstance(HINSTANCE instance) {
    hubstage::SwapPendingUpdates(hubstage::GetProgramFolder());

    HWND hidden = CreateWindowExW(0, g_windowClass, g_title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT,
                                  0, nullptr, nullptr, instance, nullptr);
    if (!hidden) return FALSE;
    ShowWindow(hidden, SW_HIDE);
    SetHiddenMainWnd(hidden);
    // Link-state prompts and boxes of other threads may come before any
    // page window's creator has run.
    SetCreateWarnMessageCallback(CreateWarnMessageWnd);

    CProgramState& st = ProgramState();
    CTrayIcon* tray = new CTrayIcon();
    st.SetTray(tray);
    tray->AddIcon(hidden, st.offlineIcon.load(), st.DisplayName().c_str(), kMsgTrayNotify);
    SetTimer(hidden, kTimerTip, 5000, nullptr);
    // The non-window managers come first.
    CreateOrgManager();
    CreateKvAdmin();
    CreateOrgReader();
    CreateNoticeWndManager();
    CreateGroupManager();
    // The window managers and their page windows, in the program's order
    // (login, popup, person card, chat, ...), as they arrive.
    CreateLoginWnd(instance);
    CreateMessageItermWnd(instance);
    CreateItemInfoWnd(instance);
    CreateChatWnd(instance);
    CreateChatHistoryWnd(instance);
    CreateMainPanelWnd(instance);
    CreateTrayMsgListWnd(instance);
    CreateTrayPanelWnd(instance);
    CreateSettingWnd(instance);
    CreateAboutWnd(instance, true);
    CreateKvPushMsgWnd(instance);
    return TRUE;
}

void TeardownProgram() {
    StopSignalThread();
    NoteEndingStep("teardown: OA address tests");
    // The OA address tests report on the main callback: they end first.
    JoinOaTestThreads();
    // An exit that sent leave requests left the session running and the
    // managers logged in: both end here, before anything is released.
    NoteEndingStep("teardown: session and logout");
    hubstage::StopSessionAndLogout();
    CProgramState& st = ProgramState();
    st.SetTray(nullptr);
    NoteEndingStep("teardown: chat quit");
    SendChatQuit();
    DeleteMemoryUser(wirelink_getLoginName());
    if (!st.severalUsers) UnregisterAllHotKeys();
    NoteEndingStep("teardown: browser");
    CefShutdown();
    NoteEndingStep("teardown: page windows");
    ReleasePageWindows();
    NoteEndingStep("teardown: managers");

    // Program-wide references go here, in order, while nothing else runs.
    ReleaseProgramMsgManage();
    ReleaseChatManager();
    ReleaseHistoryManager();
    ReleaseMainPanel();
    ReleaseGroupWnds();
    ReleaseMessageIterm();
    ReleaseTrayWnds();
    ReleaseSettingManager();
    ReleaseProgramOaMsgManage();
    ReleaseLoginWnd();
    ReleaseInfoWnds();
    ReleaseItemInfoWnd();
    ReleaseKvAdmin();
    ReleaseOrgReader();
    ReleaseOrgManager();
    ReleaseNoticeWndManager();
    ReleaseGroupManager();
    hubstage::ReleaseMailManager();
    CurrentWarnMessage.Clear();
    SetCreateWarnMessageCallback(nullptr);
    for (HICON icon : {st.offlineIcon.load(), st.logoIcon.load(), st.programIcon.load()})
        if (icon) DestroyIcon(icon);
    st.Reset();
    ResetPanelModes();
    ResetHotKeyAtoms();
    // Last: GLib takes the end of its session bus for the end of the program.
    hubstage::EndOwnSessionBus();
    g_endingStep.store(nullptr);
    g_runsEnded.fetch_add(1);
}

int WinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    // The program's trace configuration, read once (each library reads the
    // same one at its first trace).
    SELF_TOOLKIT::TraceReadConfiguration();
    hubstage::WaitForRestartingInstance();
    // Before any thread starts: a signal from here on waits for the signal thread.
    CatchTerminationSignals();
    if (Win32GtkActive()) hubstage::StartOwnSessionBusIfNone();

    LoadStringW(instance, 103, g_title, 100);
    LoadStringW(instance, 109, g_windowClass, 100);
    LoadBranding();
    RegisterMainWndClass(instance);
    SetProgramInstance(instance);
    ApplyConfiguredTrust();

    CefSettings settings;
    settings.single_process = true;
    settings.no_sandbox = true;
    settings.log_severity = LOGSEVERITY_DISABLE;
    CefRefPtr<ClientApp> app = new ClientApp();
    CefMainArgs args(instance);
    int code = CefExecuteProcess(args, app, nullptr);
    if (code >= 0) return code;
    if (!CefInitialize(args, settings, app, nullptr)) {
        SELF_TRACE(1, "the browser framework could not be started");
        return 1;
    }
    if (!InitInstance(instance)) {
        CefShutdown();
        return 0;
    }
    CreateProgramLinkKv();
    RegisterMainHooks();
    // The managers that report to the main program without a window.
    if (auto oa = ProgramOaMsgManage()) oa->SetMainCallbackFunc(&MainCallbackFunc);
    if (auto msg = ProgramMsgManage()) {
        msg->SetMainCallbackFunc(&MainCallbackFunc);
        msg->SetOrgCallbackFunc(&OrgCallbackFunc);
    }
    if (auto org = OrgManager()) {
        org->SetMainCallbackFunc(&MainCallbackFunc);
        org->SetOrgCallbackFunc(&OrgCallbackFunc);
    }
    // The organisation IQ handlers.
    if (auto org = OrgManager()) org->regXm();
    // Then the one receiver of every message.
    if (auto msg = ProgramMsgManage()) msg->regXm();
    StartSignalThread(GetHiddenMainWnd());
    g_uiThread = GetCurrentThreadId();
    wirelink_setReceiveGate(&PagesBehind);
    // The stop is given nothing to serve while it waits for the session: no
    // handler on the session or a probe thread waits for this thread (debug
    // builds stop at such a call, naming it).
    SetShellOpenFailedHandler(&OnShellOpenFailed);
    CefRunMessageLoop();
    NoteEndingStep("the message loop ended");
    SetShellOpenFailedHandler(nullptr);
    wirelink_setReceiveGate(nullptr);
    TeardownProgram();
    return 0;
}
