#pragma once

#include <chrono>

// The desktop's accessibility switch: the IsEnabled property of
// org.a11y.Status on the session bus's org.a11y.Bus. Firefox, Qt and
// Chromium keep their accessibility off (or do not join the accessibility
// bus at all) while it is false, and GTK ignores it. The bus launcher stores
// the property in the user's settings (GSettings), so it is on only while
// this process runs: whatever this process turned on, it puts back on every
// exit it sees. After SIGKILL it stays on until the session ends or
// something turns it off.
namespace keychord::platform::atspi {

// Turns the switch on when it is off. Blocks while the session bus does not
// answer; each call on it waits at most `callLimit`.
void turnAccessibilityOn(std::chrono::milliseconds callLimit = std::chrono::milliseconds(1000));

// Turns it back off if turnAccessibilityOn turned it on, unless a screen
// reader is on now (it needs the switch). From any thread, any number of
// times; waits at most about `limit` in all, also for a turnAccessibilityOn
// still under way (which then turns it back off itself).
void putAccessibilityBack(std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace keychord::platform::atspi
