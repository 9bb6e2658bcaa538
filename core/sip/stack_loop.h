// The one libre event loop of the process, shared by every core.
#pragma once

#include <pthread.h>

#include <memory>
#include <future>
#include <mutex>
#include <thread>

struct mqueue;

namespace halvero::sip {

// Recursive lock that is also libre's loop mutex (re_set_mutex): whoever holds it
// may call libre; the loop holds it while it runs handlers and releases it only
// while it waits for sockets and timers. Meets the Lockable requirements.
class StackLock {
public:
    StackLock();
    ~StackLock();
    StackLock(const StackLock&) = delete;
    StackLock& operator=(const StackLock&) = delete;

    void lock();
    void unlock();
    bool try_lock();

    pthread_mutex_t* native() { return &mutex_; }

private:
    pthread_mutex_t mutex_;
};

// Thread: acquire() and release() (the shared_ptr's deleter) from any thread that
// does not hold the lock; poke() from any thread. The loop runs on its own stack
// thread, started by the first acquire and stopped and joined when the last
// holder lets go. libre's global context is used (never re_thread_init).
class StackLoop {
public:
    static std::shared_ptr<StackLoop> acquire();

    ~StackLoop();
    StackLoop(const StackLoop&) = delete;
    StackLoop& operator=(const StackLoop&) = delete;

    // The process-wide core lock; hold it around every libre call.
    static StackLock& lock();

    // Wakes the loop so it sees timers and sockets that another thread added or
    // cancelled; call after every libre call made off the stack thread.
    void poke();

    bool onStackThread() const;

private:
    StackLoop();
    void run();
    static void onWake(int id, void* data, void* arg);

    struct mqueue* wakeQueue_ = nullptr;
    std::promise<void> started_;
    std::thread thread_;
};

// Holds the core lock for a scope and pokes the loop when leaving it, so every
// libre call made inside reaches the loop.
class StackCall {
public:
    explicit StackCall(StackLoop& loop) : loop_(loop), guard_(StackLoop::lock()) {}
    ~StackCall() { loop_.poke(); }
    StackCall(const StackCall&) = delete;
    StackCall& operator=(const StackCall&) = delete;

private:
    StackLoop& loop_;
    std::lock_guard<StackLock> guard_;
};

}  // namespace halvero::sip
