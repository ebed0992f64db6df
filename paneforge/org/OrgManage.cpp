// The organisation manager: life cycle, reply dispatch with its sender and
// request checks, the sync chain and its passes, the caches.
#include "OrgManage.h"

#include <gloox/tag.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "Deployment.h"
#include "JidParts.h"
#include "SafeFileName.h"
#include "ShellHelpers.h"
#include "StanzaBuilders.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

// Atomic because a pass and a caller swapping the clock may be on different threads; no lock
// guards it. Null selects the foundation's own tick counter.
std::atomic<COrgManage::TickSource> g_tickSource{nullptr};

}  // namespace

// Helpers shared by the sources of this folder.
namespace orgsync {

// Asks the tag for its namespace first and falls back to a plain "xmlns" attribute. A null tag
// gives "", so callers can pass the result of findChild unchecked and just compare the text.
std::string NsOf(const gloox::Tag* tag) {
    if (!tag) return "";
    std::string ns = tag->xmlns();
    return ns.empty() ? tag->findAttribute("xmlns") : ns;
}

// A missing child and a child without text both give "", so a caller that must tell them apart has
// to look for the child itself, as handleAddrPriv does for "update_time".
std::string ChildText(const gloox::Tag* tag, const char* name) {
    if (!tag) return "";
    const gloox::Tag* child = tag->findChild(name);
    return child ? child->cdata() : "";
}

// The tag is the caller's until SendOrgRequest hangs it under the query; from then on the stanza
// owns it.
gloox::Tag* MakeOrganization(const char* ns) {
    gloox::Tag* org = new gloox::Tag("organization");
    org->setXmlns(ns);
    return org;
}

}  // namespace orgsync

using orgsync::ChildText;
using orgsync::MakeOrganization;
using orgsync::NsOf;

void COrgManage::SetTickSource(TickSource source) { g_tickSource = source; }

// The pointer is loaded once into a local, so a SetTickSource(nullptr) between the test and the
// call cannot make this call through null.
uint32_t COrgManage::Tick() {
    TickSource source = g_tickSource.load();
    return source ? source() : FoundationTickCount();
}

COrgManage::COrgManage() { SELF_TOOLKIT::CEventObj::Create(&countStopEvent, false); }

COrgManage::~COrgManage() {
    // Both registrations go (the office-auto one and the ticket one); once
    // these calls return no reply reaches this object any more.
    if (iqSlot >= 0) wirelink_unregistIQ(iqSlot);
    if (ticketSlot >= 0) wirelink_unregistIQ(ticketSlot);
    StopCountThread();
    SELF_TOOLKIT::CEventObj::Close(&countStopEvent);
    // The updaters point back at this object: they go first.
    CMyAutoLock lock(&updaterLock);
    for (auto& entry : updaterMap)
        if (entry.second) entry.second->Reset();
    updaterMap.clear();
}

void COrgManage::SetMainCallbackFunc(MainBusFunc callback) { mainBus.Set(callback); }
void COrgManage::SetOrgCallbackFunc(OrgCallback callback) { orgCallback = callback; }

// The context is the manager that regXm passed as "this". The return value is 0 whatever the
// dispatcher did with the stanza, dropped ones included.
int OrgIqCallback(void* context, const gloox::Tag* stanza) {
    if (context) static_cast<COrgManage*>(context)->orgXmlCallback(context, stanza);
    return 0;
}

// Slots are found by trial: a number the registration refuses is skipped and the next one tried.
// If 0 and 1 are refused, the office-auto handler lands on 2 and the search for the ticket slot
// starts at 3. Both numbers are kept for the destructor.
void COrgManage::regXm() {
    if (iqSlot >= 0) return;  // once per object
    int id = 0;
    while (wirelink_registIQ(id, orgsync::kOfficeAutoNs, OrgIqCallback, this) != 0) ++id;
    iqSlot = id;
    ++id;
    while (wirelink_registIQ(id, orgsync::kTicketNs, OrgIqCallback, this) != 0) ++id;
    ticketSlot = id;
}

// ---- life cycle ----------------------------------------------------------------

void COrgManage::loginOK(std::string jid, std::string version) {
    LoginChain(jid, version);
    // Outside callbackLock: a stop waits for a pass that may need it.
    StartCountThread();
}

// Sets up the user's store, then sends the first two requests. The reply to the server type
// request continues the chain through updateSelfInfo, on success as well as on error. A new login
// of the same user keeps the store that is already open.
void COrgManage::LoginChain(std::string jid, std::string /*version*/) {
    CMyAutoLock lock(&callbackLock);
    mainWndOpened = false;
    if (jid != ownJid || !database) {
        COADatabase* db = nullptr;
        LoadOADatabase(jid, &db);
        // Taken only after the store was loaded, so readers that need nothing but stateLock are
        // not held up by the loading. Here and elsewhere stateLock is taken inside callbackLock;
        // keep that order.
        CMyAutoLock state(&stateLock);
        ownJid = jid;
        database = db;
    }
    // Zero means "no earlier query", which switches off the throttle in updateOrgAddrPriv.
    lastUnitQueryTick = 0;
    std::string t = database ? database->selectUpdateTimeWithtp("UPDATE_ORG_TIME") : "";
    {
        CMyAutoLock state(&stateLock);
        // A text flag, not a bool: getIsFirstUptOrg compares it with "false". It is derived from
        // the stamp that EndSync writes, so a user whose sync never got that stamp counts as a
        // first update again.
        orgLoaded = t.empty() ? "false" : "true";
    }
    if (t.empty() && database) database->SetNewVersion("2");
    wirelink_setServerInfo("UPDATE_ORG_TIME", t);
    updateUrl();
    updateOrgType();
}

void COrgManage::logout() {
    // First the online-count thread (its pass may be waiting for
    // callbackLock), then the user's queues: the next user is never asked
    // about this one's contacts.
    StopCountThread();
    {
        CMyAutoLock presence(&presenceLock);
        presenceQueue.clear();
        presenceQueued.clear();
    }
    {
        CMyAutoLock count(&countLock);
        countQueue.clear();
        countNodes.clear();
        countNodesStamp = {-1, -1};
    }
    CMyAutoLock lock(&callbackLock);
    {
        CMyAutoLock state(&stateLock);
        ownJid.clear();
    }
    mainWndOpened = false;
    {
        CMyAutoLock profile(&profileLock);
        selfList.clear();
        selfMain = nullptr;
    }
    {
        CMyAutoLock updaters(&updaterLock);
        for (auto& entry : updaterMap)
            if (entry.second) entry.second->Reset();
        updaterMap.clear();
    }
    {
        CMyAutoLock state(&stateLock);
        addrPrivCache.clear();
        unitCache.clear();
        levelCache.clear();
        serverType.clear();
        allUnitsTime.clear();
    }
    unitQueue.clear();
    staffQueryMap.clear();
    refreshList.clear();
    addrPrivPages.clear();
    outstanding.clear();
    // Cleared by hand and not through EndPass, which would start a follow-up pass if passAgain
    // were set while the store is still attached.
    passRunning = false;
    passAgain = false;
    unitRestarts.clear();
    givenUpUnits.clear();
    visitedUnits.clear();
    lastUnitQueryTick = 0;
    // This local takes over the reference, so the member becomes null under stateLock while the
    // release, which may close the store, happens after that lock is gone. Threads that got a
    // holder from GetDatabase keep the store alive until they drop it.
    CAutoPtr<COADatabase> store;
    {
        CMyAutoLock state(&stateLock);
        store = database;
        database = nullptr;
    }
    // The store closes when this was its last holder.
    store = nullptr;
}

// Force skips only the throttle. While a pass is running and still getting replies, a forced call
// too is just noted for later.
void COrgManage::StartUpdateOrg() { updateOrgAddrPriv(true); }
void COrgManage::regUpdateUnit() { updateOrgAddrPriv(false); }
void COrgManage::regUpdateDept(std::string /*unitId*/) { updateOrgAddrPriv(false); }

// Only "refresh_people" uses the id, for a refresh of those people alone. With another kind the id
// is ignored and the throttled full pass is requested.
void COrgManage::regUpdatePeople(std::string id, std::string kind) {
    CMyAutoLock lock(&callbackLock);
    if (kind == "refresh_people")
        updatePeople(id);
    else
        updateOrgAddrPriv(false);
}

// Announces a reply to a request that was sent elsewhere. Without this entry orgXmlCallback drops
// the reply as not awaited, so the call has to come before the reply does. The kind "expected"
// leads to the token and ticket branch there.
void COrgManage::ExpectReply(const std::string& id) {
    if (id.empty()) return;
    CMyAutoLock lock(&callbackLock);
    Outstanding entry;
    entry.kind = "expected";
    entry.serial = ++outstandingSerial;
    outstanding[id] = entry;
    TrimOutstanding();
}

// ---- requests ------------------------------------------------------------------

std::string COrgManage::GetId() { return wirelink_getPackId(); }

// Evicts by lowest serial, since the map is ordered by id and not by age. With a limit of 2 and
// serials 4, 5 and 6, entry 4 goes, and a late reply to it is then dropped. The caller must hold
// callbackLock.
void COrgManage::TrimOutstanding() {
    while (outstanding.size() > orgsync::kMaxOutstanding) {
        auto oldest = outstanding.begin();
        for (auto it = outstanding.begin(); it != outstanding.end(); ++it)
            if (it->second.serial < oldest->second.serial) oldest = it;
        outstanding.erase(oldest);
    }
}

// Wraps the organization tag in an iq and records the request under its packet id. The recorded
// kind is the tag's own namespace, which orgXmlCallback later compares with that of the result;
// unitId lets handleOtherXML check which unit the reply is for. On -1 nothing stays recorded, and
// a caller inside a pass must end or continue the pass itself, because no reply will.
int COrgManage::SendOrgRequest(gloox::Tag* organization, const std::string& unitId, std::string* idOut) {
    CMyAutoLock lock(&callbackLock);
    std::string kind = NsOf(organization);
    std::string id = GetId();
    gloox::Tag* iq = MakeIqTag("get", id, "", "");
    gloox::Tag* query = new gloox::Tag(iq, "query");
    query->setXmlns(orgsync::kOfficeAutoNs);
    query->addChild(organization);
    Outstanding entry;
    entry.kind = kind;
    entry.unitId = unitId;
    entry.serial = ++outstandingSerial;
    // Recorded before sending, so the request is already known whenever its reply is looked up; a
    // failed send takes the entry out again.
    outstanding[id] = entry;
    TrimOutstanding();
    if (idOut) *idOut = id;
    if (wirelink_sendTag(iq) != 0) {
        outstanding.erase(id);
        SELF_TRACE(2, "org: no session, %s not sent", kind.c_str());
        return -1;
    }
    return 0;
}

void COrgManage::updateUrl() {
    {
        // Read before stateLock is taken, because GetServerType may go to the store and locks
        // stateLock itself. The stored stamp seeds allUnitsTime, whose value at the end of the
        // sync is what EndSync writes back.
        std::string type = GetServerType();
        std::string stamp = database ? database->selectUpdateTimeWithtptd("ACCOUNT", type) : "";
        CMyAutoLock state(&stateLock);
        allUnitsTime = stamp;
    }
    SendOrgRequest(MakeOrganization("organization:http:url"));
}

void COrgManage::updateOrgType() { SendOrgRequest(MakeOrganization("organization:server:type")); }

void COrgManage::updateSelfInfo() {
    gloox::Tag* org = MakeOrganization("organization:self:info:query");
    gloox::Tag* staff = new gloox::Tag(org, "staff");
    new gloox::Tag(staff, "update_time",
                   database ? database->selectUpdateTimeWithtptd("SELFINFO", "SELFINFO") : "");
    SendOrgRequest(org);
}

void COrgManage::updatePrivilage(std::string stamp) {
    gloox::Tag* org = MakeOrganization("organization:unit:and:role:privilege");
    gloox::Tag* priv = new gloox::Tag(org, "privilege");
    new gloox::Tag(priv, "accid");
    new gloox::Tag(priv, "update_time", stamp);
    SendOrgRequest(org);
}

// First step of a pass. If the request cannot be sent, no reply would ever move the pass on, so it
// is ended here instead of blocking new ones until it counts as stale.
void COrgManage::SendAddrPrivRequest() {
    gloox::Tag* org = MakeOrganization("organization:alladdrprivilege:query");
    new gloox::Tag(org, "update_time", database ? database->selectUpdateTimeWithtptd("ADDRPRIV", "ADDRPRIV") : "");
    if (SendOrgRequest(org) != 0) EndPass("address-book privilege request not sent");
}

int COrgManage::sendGetToken() {
    // The request carries the login password: never on a session whose
    // certificate was not verified, and never traced.
    if (wirelink_getTlsSettings().allowPlainText) {
        SELF_TRACE(2, "org: OA link authentication refused on an unverified session");
        return -1;
    }
    std::string jid = GetOwnJid();
    gloox::Tag* iq = new gloox::Tag("iq");
    iq->addAttribute("type", "get");
    // A fixed id, so a second call before the reply replaces the first entry instead of adding
    // one. The result runs through HandleResult, which puts its status into "linkQ7Status".
    iq->addAttribute("id", "gettoken");
    gloox::Tag* query = new gloox::Tag(iq, "query");
    query->setXmlns(orgsync::kOfficeAutoNs);
    gloox::Tag* org = new gloox::Tag(query, "organization");
    org->setXmlns("organization:dog:auth");
    new gloox::Tag(org, "encryType", "1");
    new gloox::Tag(org, "user", UrlEncode(wirelink_getLoginName()));
    // The part before the '@'. Without an '@', find gives npos and substr keeps the whole text.
    new gloox::Tag(org, "memberid", jid.substr(0, jid.find('@')));
    new gloox::Tag(org, "password", UrlEncode(wirelink_getServerInfo("Password")));
    new gloox::Tag(org, "caCertMark");
    new gloox::Tag(org, "keyNum");
    new gloox::Tag(org, "smsCode");
    CMyAutoLock lock(&callbackLock);
    Outstanding entry;
    entry.kind = "organization:dog:auth";
    entry.serial = ++outstandingSerial;
    outstanding["gettoken"] = entry;
    TrimOutstanding();
    if (wirelink_sendTag(iq) != 0) {
        outstanding.erase("gettoken");
        return -1;
    }
    return 0;
}

// ---- passes --------------------------------------------------------------------

void COrgManage::updateOrgAddrPriv(bool force) {
    // Starts a pass, or notes the wish if one is alive. The order matters: the throttle comes
    // first, so a throttled call does not even set passAgain; then a running pass is either left
    // to finish or, when silent too long, abandoned and replaced.
    CMyAutoLock lock(&callbackLock);
    if (!database) return;
    // The unsigned difference stays right when the tick counter wraps: a last query at 0xFFFFFFF0
    // and a tick of 0x10 now give 32 ms. The cast to signed makes a tick slightly older than the
    // last query come out negative instead of huge.
    if (!force && lastUnitQueryTick != 0 &&
        static_cast<int32_t>(Tick() - lastUnitQueryTick) < orgsync::kRefreshThrottleMs)
        return;
    if (passRunning) {
        if (!PassStale()) {
            passAgain = true;
            return;
        }
        AbandonPass();
    }
    BeginPass();
    SendAddrPrivRequest();
}

// Measures silence, not duration. orgXmlCallback calls TouchPass for each awaited reply, even one
// of a request outside the pass, so a long sync whose answers keep coming in never turns stale.
bool COrgManage::PassStale() {
    return static_cast<int32_t>(Tick() - passTouched) >= orgsync::kPassSilenceMs;
}

void COrgManage::TouchPass() {
    CMyAutoLock lock(&callbackLock);
    passTouched = Tick();
}

bool COrgManage::IsPassRunning() {
    CMyAutoLock lock(&callbackLock);
    return passRunning;
}

// Resets everything that is counted per pass. passWritesOk starts true and is lowered by a failed
// write or a unit given up; EndSync reads it to decide whether the sync may be stamped as
// complete.
void COrgManage::BeginPass() {
    passRunning = true;
    passTouched = Tick();
    passWritesOk = true;
    unitRestarts.clear();
    givenUpUnits.clear();
    visitedUnits.clear();
    unitQueue.clear();
}

// A pass whose replies stayed away: its late replies are no longer awaited.
void COrgManage::AbandonPass() {
    SELF_TRACE(2, "org: a sync pass got no reply for %d ms and is over", orgsync::kPassSilenceMs);
    for (auto it = outstanding.begin(); it != outstanding.end();) {
        const std::string& kind = it->second.kind;
        // People queries also serve single refreshes, which have nothing to do with the pass.
        // Those are listed in staffQueryMap by packet id and stay awaited.
        bool ofPass = kind == "organization:alladdrprivilege:query" || kind == "organization:level:query" ||
                      kind == "organization:unit:query" ||
                      (kind == "organization:staff:query" && !staffQueryMap.count(it->first));
        it = ofPass ? outstanding.erase(it) : std::next(it);
    }
    {
        CMyAutoLock updaters(&updaterLock);
        // The updaters are reset but stay in the map; StartUnit picks them up again in the next
        // pass.
        for (auto& entry : updaterMap)
            if (entry.second) entry.second->Reset();
    }
    // Pages of an answer that broke off must not be stored together with those of the next one.
    addrPrivPages.clear();
    unitQueue.clear();
    passRunning = false;
}

void COrgManage::EndPass(const char* why) {
    // Several paths can end the same pass, so a second call does nothing.
    if (!passRunning) return;
    SELF_TRACE(2, "org: sync pass over (%s)", why);
    passRunning = false;
    // However many updates were asked for during the pass, one follow-up covers them. The flag is
    // cleared first: if the new request cannot be sent, SendAddrPrivRequest calls back into
    // EndPass, which then finds no further wish and really finishes.
    if (passAgain && database) {
        passAgain = false;
        BeginPass();
        SendAddrPrivRequest();
        return;
    }
    // What the pass held (the store's page cache of its writes, the answers
    // it parsed) goes back to the system: a client runs all day after it.
    if (database) database->ReleaseMemory();
    malloc_trim(0);
}

// ---- dispatch ------------------------------------------------------------------

bool COrgManage::SenderIsServer(const gloox::Tag* stanza) {
    // Accepts three senders: none at all, the user's own bare account and the user's domain. For
    // user ann on domain corp, a stanza from ann's account or from corp passes, while one from bob
    // on corp or from a subdomain of corp does not.
    const std::string& from = stanza->findAttribute("from");
    if (from.empty()) return true;
    const std::string bare = JidBare(from);
    if (bare.empty()) return false;  // no address: nobody
    std::string own = JidBare(GetOwnJid());
    // ownJid is empty before the login chain has run and after a logout; the session's own address
    // stands in then.
    if (own.empty()) own = JidBare(wirelink_getJid());
    if (!own.empty() && bare == own) return true;
    if (bare.find('@') != std::string::npos) return false;
    std::string domain = GetUserDomain();
    if (domain.empty()) domain = JidDomain(own);
    return !domain.empty() && bare == domain;
}

// Compares page counters as text, on the first known list found. A total of 3 with current 2 means
// more to come, 3 and 3 the end. If both attributes are missing, two empty strings compare equal
// and the reply counts as complete, as does one without a known list.
bool COrgManage::IsLastPage(const gloox::Tag* organization) {
    if (!organization) return true;
    for (const char* name : {"privileges", "units", "levels"}) {
        const gloox::Tag* list = organization->findChild(name);
        if (list) return list->findAttribute("total") == list->findAttribute("current");
    }
    if (const gloox::Tag* info = organization->findChild("info")) {
        const gloox::Tag* staff = info->findChild("staff");
        if (staff) return staff->findAttribute("total") == staff->findAttribute("current");
        return true;
    }
    if (const gloox::Tag* pi = organization->findChild("privilegeinfo"))
        return pi->findAttribute("all") == pi->findAttribute("index");
    return true;
}

int COrgManage::orgXmlCallback(void* /*context*/, const gloox::Tag* stanza) {
    if (!stanza) return 0;
    // Held through the whole handling, handlers included. These lock callbackLock again on the
    // same thread, as TouchPass and SendOrgRequest do, so the lock has to be re-entrant.
    CMyAutoLock lock(&callbackLock);
    const std::string type = stanza->findAttribute("type");
    const std::string id = stanza->findAttribute("id");
    if (!SenderIsServer(stanza)) {
        SELF_TRACE(2, "org: %s from %s dropped: not the server", type.c_str(),
                   stanza->findAttribute("from").c_str());
        return 0;
    }
    const gloox::Tag* query = stanza->findChild("query");

    if (type == "set") {
        // Pushes come unasked, for the own profile, the unit privileges and
        // the presence of people asked about, and only from the service
        // itself (the server: no address or the user domain).
        if (!IsServerOwnAddress(stanza->findAttribute("from"))) {
            SELF_TRACE(2, "org: push from %s dropped: not the service", stanza->findAttribute("from").c_str());
            return 0;
        }
        // A push in another namespace leaves org null; NsOf then gives "" and the push ends in the
        // last branch, so the handlers below get a real tag.
        const gloox::Tag* org = query && NsOf(query) == orgsync::kOfficeAutoNs ? query->findChild("organization") : nullptr;
        std::string ns = NsOf(org);
        if (ns == "organization:self:info:query")
            handleselfInfoChange(org);
        else if (ns == "organization:unit:and:role:privilege")
            handlePrivilegeChange("set", org);
        else if (ns == "organization:staff:regisonline:query")
            handleOnline(org, false);
        else
            SELF_TRACE(2, "org: push %s dropped", ns.c_str());
        return 0;
    }
    if (type != "result" && type != "error") {
        SELF_TRACE(2, "org: %s dropped", type.c_str());
        return 0;
    }
    auto it = outstanding.find(id);
    if (it == outstanding.end()) {
        SELF_TRACE(2, "org: %s with an id not awaited dropped", type.c_str());
        return 0;
    }
    // A copy, because the map entry is erased before the handlers run, and these add and trim
    // entries themselves.
    Outstanding request = it->second;
    TouchPass();

    if (request.kind == "expected") {
        // A token or ticket reply of the main program's request.
        outstanding.erase(it);
        const gloox::Tag* org = query ? query->findChild("organization") : nullptr;
        if (type != "result") {
            mainBus.Call("openQ7FirstPage", nullptr, 0);
        } else {
            // Token and ticket replies share this branch. Only the office-auto query with the
            // token namespace inside is read as a token; otherwise the "ticket" child is taken,
            // which gives "" if it is absent.
            bool token = NsOf(query) == orgsync::kOfficeAutoNs && NsOf(org) == "jabber:iq:getoatoken";
            std::string text = ChildText(org, token ? "token" : "ticket");
            mainBus.Call("openQ7FirstPage", const_cast<char*>(text.c_str()), 0);
        }
        return 0;
    }

    if (type == "error") {
        // Erased before the handler, which may send the next request of the chain.
        outstanding.erase(it);
        HandleErrorReply(id, request);
        return 0;
    }
    const gloox::Tag* org = query && NsOf(query) == orgsync::kOfficeAutoNs ? query->findChild("organization") : nullptr;
    // The entry stays when the content does not fit, so the proper answer with this id is still
    // accepted.
    if (!org || NsOf(org) != request.kind) {
        SELF_TRACE(2, "org: result not matching its request dropped");
        return 0;
    }
    // All pages of an answer carry the id of the one request, so the entry has to survive until
    // the last page; dropping it on page 1 of 3 would make pages 2 and 3 count as not awaited.
    if (IsLastPage(org)) outstanding.erase(id);
    HandleResult(id, request, org);
    return 0;
}

// Routes by the kind recorded with the request, which the caller has already matched with the
// reply's namespace. Unit and people queries each have two uses, and the request's own data
// decides between them.
void COrgManage::HandleResult(const std::string& id, const Outstanding& request, const gloox::Tag* org) {
    const std::string& ns = request.kind;
    if (ns == "organization:self:info:query") {
        handleSelfInfo(org);
    } else if (ns == "organization:server:type") {
        handleOrgTypeInfo(org);
    } else if (ns == "organization:unit:and:role:privilege") {
        handlePrivilege(org);
    } else if (ns == "organization:unit:query") {
        const gloox::Tag* units = org->findChild("units");
        if (!units) return;
        // An "accid" marks the answer about one unit, which belongs to that unit's updater.
        // Without it this is the unit list, taken only if the request named no unit.
        if (units->findChild("accid"))
            handleOtherXML(ns, units, request.unitId, id);
        else if (request.unitId.empty())
            handleUnit(units);
    } else if (ns == "organization:staff:query") {
        if (staffQueryMap.count(id))
            handleStaff(org, id);
        else
            handleOtherXML(ns, org, request.unitId, id);
    } else if (ns == "organization:level:query") {
        handleOtherXML(ns, org, request.unitId, id);
    } else if (ns == "organization:dog:auth") {
        if (const gloox::Tag* status = org->findChild("status")) wirelink_setServerInfo("linkQ7Status", status->cdata());
    } else if (ns == "organization:alladdrprivilege:query") {
        handleAddrPriv(org);
    } else if (ns == "organization:staff:regisonline:query") {
        handleOnline(org, true);
    } else if (ns == "organization:staff:num:query") {
        handleStaffNum(org);
    } else if (ns == "organization:http:url") {
        handleHttpUrl(org);
    }
}

// Keeps the chain moving when the server refuses a step: where a next step exists it is taken
// without the missing data, otherwise the unit or the whole pass is given up. The entry is already
// gone from outstanding at this point.
void COrgManage::HandleErrorReply(const std::string& id, const Outstanding& request) {
    const std::string& ns = request.kind;
    SELF_TRACE(2, "org: error reply to %s", ns.c_str());
    if (ns == "organization:server:type") {
        updateSelfInfo();
    } else if (ns == "organization:self:info:query") {
        OpenMainWndOnce();
        updatePrivilage(database ? database->selectUpdateTimeWithtptd("PRIVILEGE", "PRIVILEGE") : "");
    } else if (ns == "organization:alladdrprivilege:query") {
        // Pages received before the error are dropped unstored, and the pass goes on to the units
        // just as it does after a complete answer.
        addrPrivPages.clear();
        if (passRunning) updateOrg();
    } else if (ns == "organization:staff:query" && staffQueryMap.count(id)) {
        staffQueryMap.erase(id);
        refreshList.clear();
    } else if (!request.unitId.empty()) {
        // A people request asked before the unit restarted or was given up
        // is no longer the unit's concern.
        CAutoPtr<CUpdateUnit> updater = GetUpdateUnitObjWithUnitID(request.unitId, false);
        // Without this check a late error to a superseded people request would give up a unit that
        // is busy with newer ones.
        if (ns == "organization:staff:query" && (!updater || !updater->AwaitsPeople(id))) return;
        GiveUpUnit(request.unitId);
    } else if (ns == "organization:unit:query") {
        EndPass("error reply to the unit list");
    }
}

// Takes no lock, so the caller must already hold callbackLock, under which the map is changed
// elsewhere.
void COrgManage::ForgetOutstanding(const std::string& id) { outstanding.erase(id); }

// Works out from the reply itself which unit it speaks of and hands it to that unit's updater only
// if this is the unit that was asked about.
void COrgManage::handleOtherXML(const std::string& ns, const gloox::Tag* element, const std::string& unitHint,
                                 const std::string& packetId) {
    std::string unitId;
    if (ns == "organization:unit:query") {
        unitId = ChildText(element, "accid");
    } else if (ns == "organization:staff:query") {
        const gloox::Tag* info = element->findChild("info");
        if (!info) return;
        unitId = info->findAttribute("unitid");
        // People replies may lack the unit id. It is then looked up through the department, and if
        // that fails too, the unit of the request is taken. A reply with neither a unit id nor a
        // staff element is dropped.
        if (unitId.empty()) {
            if (!info->findChild("staff")) return;
            if (database) unitId = database->GetUnitId(ChildText(info, "department_id"));
        }
        if (unitId.empty()) unitId = unitHint;
    } else if (ns == "organization:level:query") {
        const gloox::Tag* levels = element->findChild("levels");
        if (!levels) return;
        unitId = ChildText(levels, "account_id");
    }
    if (unitId != unitHint) {
        SELF_TRACE(2, "org: reply for another unit than asked dropped");
        return;
    }
    CAutoPtr<CUpdateUnit> updater = GetUpdateUnitObjWithUnitID(unitId, false);
    if (updater) updater->handleXML(ns, element, packetId);
}

// The returned holder keeps the updater alive even if it is taken out of the map. Null means that
// no updater exists for the unit; none is created here.
CAutoPtr<CUpdateUnit> COrgManage::GetUpdateUnitObjWithUnitID(std::string unitId, bool remove) {
    CMyAutoLock lock(&updaterLock);
    auto it = updaterMap.find(unitId);
    if (it == updaterMap.end()) return CAutoPtr<CUpdateUnit>();
    CAutoPtr<CUpdateUnit> found = it->second;
    if (remove) updaterMap.erase(it);
    return found;
}

// ---- server type and address-book privileges ------------------------------------

void COrgManage::handleOrgTypeInfo(const gloox::Tag* organization) {
    if (database) {
        if (const gloox::Tag* dbTime = organization->findChild("serverdbupdatetime")) {
            std::string fresh = dbTime->cdata();
            std::string old = database->selectUpdateTimeWithtptd("SERVERDB", "SERVERDB");
            // Another server database makes the local copy worthless, so everything is cleared. A
            // store without a stamp is treated the same way.
            if (old.empty() || old != fresh) {
                bool ok = database->clearLevelTable() == 0;
                // The call stands left of "&& ok" so that each table is cleared even after an
                // earlier one failed; the other way round, the first failure would skip the rest.
                ok = database->clearPostTable() == 0 && ok;
                ok = database->clearMemberInfoTable() == 0 && ok;
                ok = database->clearUnitAndDepartmentTable() == 0 && ok;
                ok = database->clearUnitPriTable() == 0 && ok;
                ok = database->clearUpdateTime() == 0 && ok;
                ok = database->clearMyInfoTable() == 0 && ok;
                ok = database->clearGroupInfo() == 0 && ok;
                ok = database->clearGroupMemberInfo() == 0 && ok;
                ok = database->ClearAddrPrivTable() == 0 && ok;
                {
                    CMyAutoLock state(&stateLock);
                    addrPrivCache.clear();
                    unitCache.clear();
                    levelCache.clear();
                }
                // Written last, since clearUpdateTime wipes the stamps, and only after a complete
                // wipe. After a partial one the old stamp is missing or still differs, and the
                // next server type reply clears again.
                if (ok) WriteStamp("SERVERDB", "SERVERDB", fresh);
            }
        }
        if (const gloox::Tag* typeTag = organization->findChild("servertype")) {
            std::string type = typeTag->cdata();
            std::string cur = GetServerType();
            if (cur.empty() || cur != type) {
                // The ACCOUNT stamp is kept per server type. On a change the old type's stamp goes
                // and the new type starts with an empty one.
                database->deleteUpdateTime("ACCOUNT", cur);
                WriteStamp("ACCOUNT", type, "");
            }
            CMyAutoLock state(&stateLock);
            serverType = type;
        }
    }
    CallOrgUpdateFun("unit_type_update_ok", "", "", nullptr);
    updateSelfInfo();
}

// Collects the pages and stores them in one go when the last has arrived. Each outcome except
// "more pages follow" leads to updateOrg, so the pass goes on even if there was nothing to store
// or the store failed.
void COrgManage::handleAddrPriv(const gloox::Tag* organization) {
    const gloox::Tag* privilege = organization->findChild("privilege");
    if (!privilege) {
        updateOrg();
        return;
    }
    CAutoPtr<COrgAddrPriv> priv(new COrgAddrPriv());
    priv->praseXmlTag(*privilege);
    calcAddrPrivMySeeMoubleAndLevel(priv.get());
    addrPrivPages.push_back(priv);
    const gloox::Tag* info = organization->findChild("privilegeinfo");
    if (!info) {
        updateOrg();
        return;
    }
    // With all at 3, the pages with index 1 and 2 stop here and the one with index 3 goes on to
    // the store.
    if (info->findAttribute("all") != info->findAttribute("index")) return;  // more pages follow
    bool ok = database && database->InsertAddrPriv(addrPrivPages) == 0;
    passWritesOk = passWritesOk && ok;
    for (auto& p : addrPrivPages) {
        std::string unitId = p->unitid;
        // After the insert and before the recalculation: the next lookup then reads the new rows
        // instead of the cached old ones.
        CacheClearAddrPriv(unitId);
        CAutoPtr<CUnitAndDepartment> unit = CacheGetUnitInfo(unitId);
        if (unit) calcCanSeeMemberWithAccount(unit.get());
    }
    addrPrivPages.clear();
    // A failed insert leaves the old stamp in place, so the next query still asks from the earlier
    // state.
    if (ok && organization->findChild("update_time"))
        WriteStamp("ADDRPRIV", "ADDRPRIV", ChildText(organization, "update_time"));
    updateOrg();
}

// ---- end of a unit and of the sync -------------------------------------------------

void COrgManage::UnitUpdateEnd(std::string unitId, std::string /*unitPath*/) {
    // Runs for finished and given-up units alike and is what moves the pass to the next one.
    // Visibility is recalculated only for a unit that was not given up.
    CMyAutoLock lock(&callbackLock);
    visitedUnits.insert(unitId);
    if (!givenUpUnits.count(unitId) && GetUpdateUnitObjWithUnitID(unitId, false) && database) {
        CAutoPtr<CUnitAndDepartment> unit = database->selectUnitAndDepartmentInfo(unitId);
        if (unit) calcCanSeeMemberWithAccount(unit.get());
    }
    NextUnit();
}

// Drives the unit queue one unit at a time: each end of a unit leads back here. An empty queue is
// refilled once through UpdateAllStateZeorUnit, and if that brings nothing, the sync is over.
void COrgManage::NextUnit() {
    if (!passRunning) return;
    if (unitQueue.empty()) UpdateAllStateZeorUnit();
    if (unitQueue.empty()) {
        EndSync();
        return;
    }
    CAutoPtr<CUnitAndDepartment> next = unitQueue.front();
    unitQueue.pop_front();
    StartUnit(next);
}

// Reuses the unit's updater or creates it, then gives it the current path and store before
// starting. updaterLock covers only the map access and is released before the updater runs.
void COrgManage::StartUnit(CAutoPtr<CUnitAndDepartment> unit) {
    CAutoPtr<CUpdateUnit> updater;
    {
        CMyAutoLock lock(&updaterLock);
        auto it = updaterMap.find(unit->itemID);
        if (it != updaterMap.end()) {
            updater = it->second;
        } else {
            updater = new CUpdateUnit(CAutoPtr<COrgManage>(this));
            updaterMap[unit->itemID] = updater;
        }
    }
    updater->SetUnitInfo(unit->itemID, unit->path);
    updater->SetDBObj(database.get());
    updater->StartUpdate();
}

// The unit is marked before UnitUpdateEnd, which looks at that mark to skip the recalculation.
// Lowering passWritesOk keeps EndSync from stamping a sync with gaps as complete.
void COrgManage::GiveUpUnit(const std::string& unitId) {
    CMyAutoLock lock(&callbackLock);
    SELF_TRACE(2, "org: unit %s given up for this pass", unitId.c_str());
    givenUpUnits.insert(unitId);
    passWritesOk = false;
    CAutoPtr<CUpdateUnit> updater = GetUpdateUnitObjWithUnitID(unitId, false);
    if (updater) {
        // Departments answered in full keep what they got.
        updater->StorePeople();
        updater->StopQueue();
    }
    UnitUpdateEnd(unitId, "");
}

// Counts this restart and tells whether it is still allowed. With a limit of 2 the first two calls
// for a unit give true and the third false. BeginPass starts the counts afresh.
bool COrgManage::CountUnitRestart(const std::string& unitId) {
    CMyAutoLock lock(&callbackLock);
    return ++unitRestarts[unitId] <= orgsync::kMaxUnitRestarts;
}

void COrgManage::EndSync() {
    if (!database) return;
    std::string accountTime = GetUpdateTimeAllUnit();
    // This stamp goes first because WriteStamp lowers passWritesOk on failure, and the next line
    // must see that.
    if (unitListOk) WriteStamp("ACCOUNT", GetServerType(), accountTime);
    if (passWritesOk) WriteStamp("UPDATE_ORG_TIME", "", "ok");
    {
        CMyAutoLock state(&stateLock);
        // Set even when the stored stamp was withheld: this session counts as loaded, while the
        // next login goes by what is in the store.
        orgLoaded = "true";
    }
    wirelink_setServerInfo("UPDATE_ORG_TIME", "ok");
    database->SetNewVersion("2");
    mainBus.Call("update_org_ok", nullptr, 0);
    wcalcMemberSee();
    UnitAndDepartmentList all;
    database->selectAllUnit(all, "");
    OnlineSizeList sizes;
    for (auto& node : all) {
        if (node->itemID.empty() || node->path == orgsync::kGroupRootPath) continue;
        CAutoPtr<CUnitAndDepartmentOnlineSize> size = database->GetUnitAndDeptCountAndOnlineSizeStatus(node->itemID);
        if (size) sizes.push_back(size);
    }
    RaiseOnlineSizes(sizes);
    // Comes last, since it may begin a follow-up pass right away and that would reset the state
    // used above.
    EndPass("update_org_ok");
}

void COrgManage::RaiseOnlineSizes(OnlineSizeList& list) {
    if (list.empty()) return;
    hook_RunHookMsg("hook_unit_online_size", "", &list);
}

// ---- callbacks, stamps -------------------------------------------------------------

void COrgManage::CallOrgUpdateFun(std::string kind, std::string a, std::string b, void* context) {
    if (orgCallback) orgCallback(kind, a, b, context);
}

// A failed write also lowers passWritesOk, so a pass with a lost stamp is not recorded as
// complete. Returns false without a store, leaving that flag alone.
bool COrgManage::WriteStamp(const std::string& type, const std::string& typeId, const std::string& value) {
    if (!database) return false;
    CUpdateTime stamp;
    stamp.type = type;
    stamp.typeid_ = typeId;
    stamp.updateTime = value;
    bool ok = database->insertUpdateTime(&stamp) == 0;
    if (!ok) passWritesOk = false;
    return ok;
}

// Several steps of the login chain may get here; the flag lets the first one through, and
// LoginChain and logout reset it for the next login.
void COrgManage::OpenMainWndOnce() {
    if (mainWndOpened) return;
    mainWndOpened = true;
    mainBus.Call("openMainWnd", nullptr, 0);
}

// ---- photos ------------------------------------------------------------------------

int COrgManage::SetMemberPhoto(CMemberInfo* member, bool raiseDownload, const std::string* photoDir) {
    std::string name = GetAfterAmpersand(member->photo);
    // Without a photo name the folder is not looked up at all. A caller that handles many members
    // can pass the folder in and spare the lookup for each.
    std::string folder = name.empty() ? std::string() : photoDir ? *photoDir : GetPhotoDir();
    struct stat st;
    std::string path = folder.empty() ? std::string() : JoinFileName(folder, name, &st);
    // The path is tested first because st holds nothing usable when no path came back. A directory
    // or other non-regular file of that name counts as missing.
    if (!path.empty() && S_ISREG(st.st_mode)) {
        member->extend2 = "file://" + path;
        member->extend3 = "1";
        return kPhotoPresent;
    }
    member->extend2 = "css/images/person";
    member->extend3 = "0";
    // A name that is no plain file name has nothing to download.
    if (path.empty()) return kPhotoNone;
    if (raiseDownload) mainBus.Call("download_person_photo", member, 0);
    return kPhotoMissing;
}

// ---- caches ------------------------------------------------------------------------

CAutoPtr<COrgAddrPriv> COrgManage::CacheGetAddrPriv(std::string& unitId) {
    {
        CMyAutoLock lock(&stateLock);
        auto it = addrPrivCache.find(unitId);
        if (it != addrPrivCache.end()) return it->second;
    }
    CAutoPtr<COADatabase> db = GetDatabase();
    CAutoPtr<COrgAddrPriv> priv = db ? db->SelectAddrPriv(unitId) : CAutoPtr<COrgAddrPriv>();
    CMyAutoLock lock(&stateLock);
    // A null result is cached too, so a unit without a privilege row does not cost a query each
    // time. After storing such a row, CacheClearAddrPriv must be called or the null keeps being
    // returned.
    addrPrivCache[unitId] = priv;
    return priv;
}

void COrgManage::CacheClearAddrPriv(std::string& unitId) {
    CMyAutoLock lock(&stateLock);
    addrPrivCache.erase(unitId);
}

CAutoPtr<CUnitAndDepartment> COrgManage::CacheGetUnitInfo(std::string& id) {
    {
        CMyAutoLock lock(&stateLock);
        auto it = unitCache.find(id);
        if (it != unitCache.end()) return it->second;
    }
    CAutoPtr<COADatabase> db = GetDatabase();
    CAutoPtr<CUnitAndDepartment> unit = db ? db->selectUnitAndDepartmentInfo(id) : CAutoPtr<CUnitAndDepartment>();
    // Unlike the privilege and level caches, this one keeps no misses: a unit that is not stored
    // yet is looked up again next time.
    if (unit) {
        CMyAutoLock lock(&stateLock);
        unitCache[id] = unit;
    }
    return unit;
}

void COrgManage::CacheClearUnitInfo(std::string& id) {
    CMyAutoLock lock(&stateLock);
    unitCache.erase(id);
}

CAutoPtr<CLevel> COrgManage::CacheGetLevelInfo(std::string& levelId) {
    {
        CMyAutoLock lock(&stateLock);
        auto it = levelCache.find(levelId);
        if (it != levelCache.end()) return it->second;
    }
    CAutoPtr<COADatabase> db = GetDatabase();
    CAutoPtr<CLevel> level = db ? db->selectLevelInfo(levelId) : CAutoPtr<CLevel>();
    CMyAutoLock lock(&stateLock);
    levelCache[levelId] = level;
    return level;
}

void COrgManage::CacheClearLevelInfo(std::string& levelId) {
    CMyAutoLock lock(&stateLock);
    levelCache.erase(levelId);
}

// ---- accessors -----------------------------------------------------------------------

std::string COrgManage::GetServerType() {
    {
        CMyAutoLock lock(&stateLock);
        if (!serverType.empty()) return serverType;
    }
    CAutoPtr<COADatabase> db = GetDatabase();
    std::string type = db ? db->selectAccountType() : "";
    CMyAutoLock lock(&stateLock);
    // Tested again because the store was read without the lock. If handleOrgTypeInfo set the type
    // from the server meanwhile, that value wins over the stored one.
    if (serverType.empty()) serverType = type;
    return serverType;
}

// Returns a copy, so the caller can read it without profileLock while the profile is replaced or
// cleared. Null means that no main profile is loaded.
CAutoPtr<CSelfInfo> COrgManage::GetSelfInfo() {
    CMyAutoLock lock(&profileLock);
    if (!selfMain) return CAutoPtr<CSelfInfo>();
    return CAutoPtr<CSelfInfo>(new CSelfInfo(*selfMain));
}

SelfInfoList COrgManage::GetSelfList() {
    CMyAutoLock lock(&profileLock);
    SelfInfoList copy;
    for (auto& row : selfList) copy.push_back(CAutoPtr<CSelfInfo>(new CSelfInfo(*row)));
    return copy;
}

std::string COrgManage::GetUpdateTimeAllUnit() {
    CMyAutoLock lock(&stateLock);
    return allUnitsTime;
}

bool COrgManage::getIsFirstUptOrg() {
    CMyAutoLock lock(&stateLock);
    return orgLoaded == "false";
}

bool COrgManage::isExternal() {
    CMyAutoLock lock(&profileLock);
    return selfMain && selfMain->isInternal == "0";
}

// The returned holder keeps the store usable for the caller even if logout detaches it meanwhile,
// so hold it in a local for the length of the work.
CAutoPtr<COADatabase> COrgManage::GetDatabase() {
    CMyAutoLock lock(&stateLock);
    return database;
}

std::string COrgManage::GetOwnJid() {
    CMyAutoLock lock(&stateLock);
    return ownJid;
}

bool COrgManage::IsAdministrator() { return wirelink_getLoginName() == orgsync::kAdministrator; }

// Sets user and store together and drops the caches filled from the previous store. A later login
// with the same jid finds both in place and does not load another store.
void COrgManage::AttachStore(const std::string& jid, CAutoPtr<COADatabase> store) {
    CMyAutoLock lock(&callbackLock);
    {
        CMyAutoLock state(&stateLock);
        ownJid = jid;
        database = store;
        addrPrivCache.clear();
        unitCache.clear();
        levelCache.clear();
    }
    saveAllSelfInfoToMemory();
}
