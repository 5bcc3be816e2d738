#pragma once

#include <chrono>
#include <string>

namespace testsupport {

// A property of the desktop's accessibility status (org.a11y.Status on the
// session bus's org.a11y.Bus: IsEnabled, the switch, or
// ScreenReaderEnabled), as the bus launcher has it now: "true" or "false",
// or what went wrong.
std::string accessibilityStatus(const std::string& property);

void setAccessibilityStatus(const std::string& property, bool value);

// Whether the property reads `value` within the time given.
bool accessibilityStatusBecomes(const std::string& property, const std::string& value,
                                std::chrono::milliseconds within);

}  // namespace testsupport
