/*
 * Supplies the functions through which a core gets its agent, media adapters, local addresses,
 * random numbers and sleep, and chooses the set for a new core. An installed factory wins over the
 * defaults, and one mutex guards both reading and replacing it.
 */
#include <mutex>
#include <random>
#include <thread>

#include "core/api/halvero_core.h"
#include "platform/net/local_address_list.h"
#include "platform/net/system_interface_source.h"

namespace halvero::api {

CoreServices defaultCoreServices() {
    CoreServices services;
    services.createAgent = [](Core& core, bool useTls) { return sip::createUserAgent(core, useTls); };
    services.createAudio = [] { return createAudioBase(); };
    services.createVideo = [] { return createVideoBase(); };
    services.localAddresses = [] {
        static const net::SystemInterfaceSource source;
        std::vector<std::string> addresses = net::LocalAddressList(source).addresses();
        // A host with no network still has itself.
        if (addresses.empty()) addresses.push_back("127.0.0.1");
        return addresses;
    };
    services.random = [] {
        // One generator per thread, as std::mt19937 must not be shared without a lock.
        static thread_local std::mt19937 generator{std::random_device{}()};
        // Clearing the top bit keeps the int non-negative: 0xffffffff becomes 0x7fffffff.
        return static_cast<int>(generator() & 0x7fffffff);
    };
    services.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    return services;
}

namespace {

std::mutex factoryMutex;
std::function<CoreServices()> servicesFactory;

}  // namespace

CoreServices servicesForNewCores() {
    std::lock_guard lock(factoryMutex);
    // The factory runs with the non-recursive mutex held, so it must not call either of these two
    // functions.
    return servicesFactory ? servicesFactory() : defaultCoreServices();
}

void setServicesForNewCores(std::function<CoreServices()> factory) {
    std::lock_guard lock(factoryMutex);
    // An empty function brings the defaults back.
    servicesFactory = std::move(factory);
}

}  // namespace halvero::api
