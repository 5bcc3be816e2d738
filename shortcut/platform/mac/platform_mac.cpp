// The macOS services of keychord-agent.
#include <csignal>

#include "../platform.h"

#include "backend_mac.h"

namespace keychord::platform {

Platform makeSystemPlatform() {
    // A host that closes its end of standard output ends the agent through
    // the host watch (status 0, like its exit), not through SIGPIPE at the
    // next line written.
    std::signal(SIGPIPE, SIG_IGN);
    return Platform{mac::makeAccessibility(), mac::makeEventTap(), mac::makeEmissionQueue(), {}};
}

}  // namespace keychord::platform
