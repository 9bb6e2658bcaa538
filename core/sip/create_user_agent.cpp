/*
 * Builds the agent and turns a standard exception thrown on the way into a null pointer.
 */
#include <exception>

#include "core/sip/agent.h"
#include "core/sip/user_agent.h"

namespace halvero::sip {

std::unique_ptr<Agent> createUserAgent(api::Core& core, bool useTls) {
    try {
        return std::make_unique<UserAgent>(core, useTls);
    } catch (const std::exception&) {
        return nullptr;  // start-up reports the failure
    }
}

}  // namespace halvero::sip
