// Start-up, shut-down, registration and the core thread.
#include "core/api/halvero_core.h"

#include <utility>

#include "core/api/av_log_route.h"

using halvero::api::MAX_LINES;
using halvero::api::kDefaultStunPort;

// All MAX_LINES sessions are created once and kept across restarts; initialize decides how many of
// them are used.
HalveroCore::HalveroCore(Services services) : services_(std::move(services)) {
    halvero::api::routeAvLogToCoreLog();
    if (services_.wakeOnAgentWork) setWakeHook([this] { requestPass(); });
    lines_.reserve(MAX_LINES);
    for (int i = 0; i < MAX_LINES; ++i) lines_.push_back(std::make_unique<halvero::sip::DialogSession>());
}

HalveroCore::~HalveroCore() { unInitialize(); }

namespace {

// 5060 is the default SIP port and is left out of the URI: 5060 gives "", 5080 gives ":5080".
std::string portSuffix(int port) { return port == 5060 ? std::string() : ":" + std::to_string(port); }

}  // namespace

bool HalveroCore::initialize(SIPCallbackEvent* sink, bool useTls, int maxLines,
                             const std::string& userName, const std::string& authName,
                             const std::string& password, const std::string& userAgent,
                             const std::string& localIP, int localSipPort,
                             const std::string& userDomain, const std::string& sipServer,
                             int sipServerPort, const std::string& outboundProxy,
                             int outboundProxyPort, const std::string& stunServer, int stunPort) {
    // Whatever is built below is dropped again unless start-up completes, so a failed
    // start leaves no agent, transport or adapter behind and the host may try again. It
    // is dropped after the core lock is released: the agent's stack thread may need the
    // lock to finish.
    struct Rollback {
        HalveroCore& core;
        bool armed = false;
        ~Rollback() {
            if (!armed) return;
            core.sink_ = nullptr;
            core.audio_.reset();
            core.video_.reset();
            core.agent_.reset();
        }
    } rollback{*this};
    // Declared after rollback and so destroyed before it; swapping the two would run the rollback
    // with the lock still held.
    std::lock_guard lock(coreLock_);
    if (initialized_ || sink == nullptr) return false;
    // Sockets need no library start on this platform.
    if (userName.empty() && authName.empty()) return false;
    // A core without a usable line could take no call, and the port plan divides by it.
    if (maxLines < 1) return false;
    if (localSipPort > 65520) return false;

    // Armed only after the argument checks, so a second initialize on a running core returns false
    // without tearing down its agent.
    rollback.armed = true;
    try {
        // A factory that throws is treated like one that returns null: both end in the false
        // below.
        if (services_.createAgent) agent_ = services_.createAgent(*this, useTls);
    } catch (...) {
        agent_.reset();
    }
    if (!agent_) return false;

    // Just one transport is opened. TLS takes precedence, so a STUN server does not affect this
    // choice when useTls is set.
    bool transportOpen = false;
    if (useTls)
        transportOpen = addTlsTransport(localSipPort, localIP);
    else if (!stunServer.empty())
        transportOpen = addUdpStunTransport(localSipPort, 1, localIP);
    else
        transportOpen = addUdpTransport(localSipPort);
    if (!transportOpen) return false;

    sink_ = sink;
    localSipPort_ = localSipPort;
    // Started once the transport is open and sink_ is set, so events raised from here on find
    // their receiver.
    agent_->startStackThread();

    // Either name stands in for the other when empty; the check above ensures that at least one is
    // given.
    const std::string effectiveAuthName = authName.empty() ? userName : authName;
    const std::string effectiveUserName = userName.empty() ? authName : userName;
    authName_ = effectiveAuthName;

    if (!sipServer.empty() && !userDomain.empty())
        addressOfRecord_ = "sip:" + effectiveUserName + "@" + userDomain;
    else if (!sipServer.empty())
        addressOfRecord_ = "sip:" + effectiveUserName + "@" + sipServer + portSuffix(sipServerPort);
    else
        // Without a server the address is where we listen: our own SIP port, since a
        // server port of 0 would name a port nobody can reach.
        addressOfRecord_ = "sip:" + effectiveUserName + "@" + localIP +
                           portSuffix(sipServerPort == 0 ? localSipPort : sipServerPort);

    password_ = password;
    userDomain_ = userDomain;
    sipServer_ = sipServer;
    sipServerPort_ = sipServerPort;
    userAgent_ = userAgent;
    outboundProxy_ = outboundProxy;
    outboundProxyPort_ = outboundProxyPort;
    localIP_ = localIP;
    stunServer_ = stunServer;
    stunPort_ = stunPort;
    stunService_.configure(stunServer_, stunPort_ == 0 ? kDefaultStunPort : stunPort_);

    // Clamped because lineCount_ indexes lines_, which holds exactly MAX_LINES sessions.
    lineCount_ = maxLines >= MAX_LINES ? MAX_LINES : maxLines;
    planRtpPorts(localIP);

    if (services_.createAudio) audio_ = services_.createAudio();
    if (services_.createVideo) video_ = services_.createVideo();
    for (int i = 0; i < lineCount_; ++i) lines_[i]->setCore(this);

    startUp(addressOfRecord_, password_, authName_, userDomain_, sipServer_, sipServerPort_,
            userAgent_, outboundProxy_, outboundProxyPort_);

    // The new thread needs the core lock for its first pass, so it cannot run the agent until this
    // function has returned. If creating the thread throws, the rollback is still armed.
    startCoreThread();
    initialized_ = true;
    rollback.armed = false;
    return true;
}

// Must not run on the core thread, which stopCoreThread joins, nor with the core lock held, since
// that thread may be waiting for it.
void HalveroCore::unInitialize() {
    if (!initialized_) return;

    for (int i = 0; i < lineCount_; ++i) {
        halvero::sip::DialogSession& session = *lines_[i];
        int dialogKey = -1;
        bool unanswered = false;
        {
            // The state is copied out under the line's mutex and used after its release, so this
            // thread never waits for the core lock while holding a line.
            std::lock_guard lineLock(session.mutex());
            unanswered = session.isInUse() && !session.isMediaStarted();
            dialogKey = session.getDialogKey();
        }
        if (unanswered) {
            std::lock_guard lock(coreLock_);
            Core::rejectCall(dialogKey, 404, "Not Found");
        }
        session.reset();
    }
    {
        std::lock_guard lock(coreLock_);
        endAllSessions();
    }
    if (registered_) {
        // Sleeps without the core lock, leaving the core thread free to process the ended
        // sessions.
        services_.sleep(std::chrono::milliseconds(25));
        unRegisterServer();
        services_.sleep(std::chrono::milliseconds(25));
        registered_ = false;
    }

    // Stopped before the agent's shutdown begins, so the loop below is not competing with the core
    // thread for process().
    stopCoreThread();

    {
        std::lock_guard lock(coreLock_);
        if (agent_) agent_->shutdownDum();
    }
    // The core thread is gone: the remaining SIP work runs here, and its events reach the
    // host on this thread. The lock is still taken per pass, as the agent's loop needs it.
    constexpr int kMaxShutdownPasses = 1001;
    // Bounds the wait if the agent never reports its end: 1001 passes with 10 ms of sleep each are
    // about 10 seconds, plus the time spent in process().
    for (int pass = 0; agent_ && pass < kMaxShutdownPasses; ++pass) {
        {
            std::lock_guard lock(coreLock_);
            if (agent_->isDumShutdown()) break;
            agent_->process();
            if (agent_->isDumShutdown()) break;
        }
        services_.sleep(std::chrono::milliseconds(10));
    }

    std::unique_ptr<halvero::sip::Agent> agent;
    {
        std::lock_guard lock(coreLock_);
        // Once moved out under the lock, other threads find agent_ null and the forwarders do
        // nothing.
        agent = std::move(agent_);
        for (int i = 0; i < lineCount_; ++i) lines_[i]->setCore(nullptr);
        registered_ = false;
        initialized_ = false;
    }
    // Deleted without the core lock: the agent's stack thread may need it to finish.
    agent.reset();
    audio_.reset();
    video_.reset();
}

// True means the request was handed to the agent, not that the server accepted it; registered_ is
// not set here.
bool HalveroCore::registerServer(int expiresSec) {
    std::lock_guard lock(coreLock_);
    if (!initialized_ || registered_ || sipServer_.empty()) return false;
    if (!stunServer_.empty())
        discoverPublicAddress(stunServer_, stunPort_ == 0 ? kDefaultStunPort : stunPort_);
    if (expiresSec < 0) return false;
    registerAccount(addressOfRecord_, expiresSec);
    return true;
}

void HalveroCore::unRegisterServer() {
    std::lock_guard lock(coreLock_);
    if (!initialized_) return;
    endAllSessions();
    services_.sleep(std::chrono::milliseconds(25));
    if (registered_) unregisterAccount(addressOfRecord_);
    services_.sleep(std::chrono::milliseconds(25));
    // Cleared without waiting for the server's answer, so registerServer can be called again at
    // once.
    registered_ = false;
}

// Before the start and after the join this is the default id, which matches no running thread.
std::thread::id HalveroCore::coreThreadId() const { return coreThread_.get_id(); }

void HalveroCore::startCoreThread() {
    {
        std::lock_guard stopLock(stopMutex_);
        // Left true by the previous stop; without this a restarted thread would leave its loop at
        // once.
        stopRequested_ = false;
        wakeRequested_ = false;
    }
    coreThreadFinished_ = false;
    coreThread_ = std::thread([this] { coreThreadBody(); });
}

void HalveroCore::requestPass() {
    {
        std::lock_guard stopLock(stopMutex_);
        // Set under the mutex so that the request cannot fall between the waiter's test and its
        // sleep. Several requests before the next pass merge into one.
        wakeRequested_ = true;
    }
    stopWake_.notify_all();
}

void HalveroCore::stopCoreThread() {
    {
        std::lock_guard stopLock(stopMutex_);
        stopRequested_ = true;
    }
    stopWake_.notify_all();
    if (coreThread_.joinable()) coreThread_.join();
}

void HalveroCore::coreThreadBody() {
    constexpr auto kPass = std::chrono::milliseconds(30);
    for (;;) {
        {
            std::unique_lock stopLock(stopMutex_);
            // Returns at once if a request is already pending, otherwise after 30 ms at the
            // latest, so a pass also runs without any wake.
            stopWake_.wait_for(stopLock, kPass, [this] { return stopRequested_ || wakeRequested_; });
            if (stopRequested_) break;
            // Cleared before process(), so work queued during the pass brings on another one
            // without the full wait.
            wakeRequested_ = false;
        }
        {
            std::lock_guard lock(coreLock_);
            if (agent_) agent_->process();
        }
        pollDtmf();
    }
    coreThreadFinished_ = true;
}

void HalveroCore::raise(std::unique_ptr<SIPCallbackCommand> record) {
    if (sink_ == nullptr) return;
    // Ownership goes to the sink with release(); nothing here deletes the record afterwards. With
    // no sink, the unique_ptr frees it on return.
    sink_->onEvent(record.release());
}
