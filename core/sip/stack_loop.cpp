#include "core/sip/stack_loop.h"

#include <condition_variable>
#include <stdexcept>

#include "core/sip/libre.h"

namespace halvero::sip {

StackLock::StackLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

StackLock::~StackLock() { pthread_mutex_destroy(&mutex_); }
void StackLock::lock() { pthread_mutex_lock(&mutex_); }
void StackLock::unlock() { pthread_mutex_unlock(&mutex_); }
bool StackLock::try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

namespace {

enum WakeMessage { kWake = 0, kStarted = 1, kStop = 2 };

// Registry of the one loop: a new loop may start only after the previous one has
// left re_main (libre refuses a second poller on its global context).
struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::weak_ptr<StackLoop> current;
    bool running = false;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

// Runs on the stack thread with the stack lock held, so it takes no other lock
// that someone holding the registry might wait for.
void StackLoop::onWake(int id, void*, void* arg) {
    switch (id) {
    case kStarted:
        static_cast<StackLoop*>(arg)->started_.set_value();
        break;
    case kStop:
        re_cancel();
        break;
    default:
        break;  // the wake-up itself was the point
    }
}

StackLock& StackLoop::lock() {
    // Never destroyed: cores and libre may still use it during static destruction.
    static StackLock* instance = new StackLock;
    return *instance;
}

std::shared_ptr<StackLoop> StackLoop::acquire() {
    Registry& r = registry();
    std::unique_lock<std::mutex> guard(r.mutex);
    if (auto existing = r.current.lock())
        return existing;
    r.changed.wait(guard, [&] { return !r.running; });
    std::shared_ptr<StackLoop> loop(new StackLoop);
    r.running = true;
    r.current = loop;
    loop->thread_ = std::thread([raw = loop.get()] { raw->run(); });
    loop->started_.get_future().wait();
    return loop;
}

StackLoop::StackLoop() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (libre_init() != 0)
            throw std::runtime_error("libre_init failed");
        re_set_mutex(lock().native());
    });
    std::lock_guard<StackLock> guard(lock());
    if (mqueue_alloc(&wakeQueue_, onWake, this) != 0)
        throw std::runtime_error("mqueue_alloc failed");
}

void StackLoop::run() {
    mqueue_push(wakeQueue_, kStarted, nullptr);
    re_main(nullptr);
}

StackLoop::~StackLoop() {
    if (thread_.joinable()) {
        mqueue_push(wakeQueue_, kStop, nullptr);
        thread_.join();
    }
    {
        std::lock_guard<StackLock> guard(lock());
        mem_deref(wakeQueue_);
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.running = false;
    r.changed.notify_all();
}

void StackLoop::poke() {
    if (!onStackThread())
        mqueue_push(wakeQueue_, kWake, nullptr);
}

bool StackLoop::onStackThread() const { return std::this_thread::get_id() == thread_.get_id(); }

}  // namespace halvero::sip
