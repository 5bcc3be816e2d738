#include "accessibility_status.h"

#include <thread>

#include "child_process.h"

namespace testsupport {

std::string accessibilityStatus(const std::string& property) {
    const auto result = runToEnd({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                  "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status",
                                  "string:" + property});
    if (result.output.find("boolean true") != std::string::npos) return "true";
    if (result.output.find("boolean false") != std::string::npos) return "false";
    return "unreadable: " + result.output + result.error;
}

void setAccessibilityStatus(const std::string& property, bool value) {
    runToEnd({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
              "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:" + property,
              std::string("variant:boolean:") + (value ? "true" : "false")});
}

bool accessibilityStatusBecomes(const std::string& property, const std::string& value,
                                std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (accessibilityStatus(property) != value) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace testsupport
