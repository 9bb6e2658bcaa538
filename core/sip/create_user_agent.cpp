#include "core/sip/agent.h"

namespace halvero::sip {

// No SIP stack is linked in yet: start-up reports that the user agent cannot be created.
std::unique_ptr<Agent> createUserAgent(api::Core&, bool) { return nullptr; }

}  // namespace halvero::sip
