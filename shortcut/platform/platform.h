#pragma once

#include <functional>
#include <memory>

#include "accessibility.h"
#include "event_tap.h"

namespace keychord::platform {

// The services of one backend. The backend linked into the program defines
// makeSystemPlatform().
struct Platform {
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<EventTap> eventTap;
    // The serial emission queue (user-initiated quality of service).
    std::shared_ptr<SerialQueue> emissionQueue;
    // Puts back what the backend changed outside the process for its work
    // (a desktop-wide setting); the program calls it on every exit it sees.
    // Empty when the backend changes nothing.
    std::function<void()> restoreDesktop;
};

Platform makeSystemPlatform();

}  // namespace keychord::platform
