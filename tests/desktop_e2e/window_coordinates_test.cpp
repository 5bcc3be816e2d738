// GTK 4 cannot answer in screen coordinates, so keychord's AT-SPI backend
// asks it for window coordinates and adds where the X server has the window.
// GTK3 answers both ways: here the two must agree, for the input's extents
// and for the caret's character, which is what makes the addition right.
// Runs inside a private desktop (scripts/desktop-session.sh).
#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

std::optional<int> numberAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(text.c_str() + at + label.size());
}

// The focused accessible of the application with this pid, or null.
AtspiAccessible* focusedIn(AtspiAccessible* node, int depth = 0) {
    if (!node || depth > 30) return nullptr;
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    if (states) g_object_unref(states);
    if (focused) return static_cast<AtspiAccessible*>(g_object_ref(node));
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        AtspiAccessible* found = focusedIn(child, depth + 1);
        if (child) g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

AtspiAccessible* focusedOf(pid_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count && !found; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (application && atspi_accessible_get_process_id(application, nullptr) == static_cast<guint>(pid)) {
            found = focusedIn(application);
        }
        if (application) g_object_unref(application);
    }
    g_object_unref(desktop);
    return found;
}

struct Extents {
    int x, y, width, height;
};

std::optional<Extents> extentsOf(AtspiRect* rect, GError* error) {
    std::optional<Extents> found;
    if (rect && !error) found = Extents{rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
    g_clear_error(&error);
    return found;
}

TEST(Gtk3WindowCoordinates, PlusTheWindowsOriginAreTheScreenCoordinates) {
    ASSERT_GE(atspi_init(), 0);
    ChildProcess window({GTK_TEST_WINDOW_PATH});
    const auto ready = window.readLine(20s);
    ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << window.standardError();
    const auto placed = testsupport::runToEnd({"/usr/bin/xwininfo", "-name", "keychord e2e"});
    const auto originX = numberAfter(placed.output, "Absolute upper-left X:");
    const auto originY = numberAfter(placed.output, "Absolute upper-left Y:");
    ASSERT_TRUE(originX && originY) << placed.output << placed.error;
    ASSERT_TRUE(*originX != 0 || *originY != 0) << "the window at the origin would prove nothing";

    for (const std::string widget : {"filled", "text"}) {
        SCOPED_TRACE(widget);
        window.writeInput("focus " + widget + "\n");
        ASSERT_TRUE(window.readLine(10s));
        AtspiAccessible* focused = nullptr;
        for (int i = 0; i < 50 && !focused; ++i) {
            focused = focusedOf(window.pid());
            if (!focused) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(focused);

        GError* error = nullptr;
        AtspiRect* rect = atspi_component_get_extents(ATSPI_COMPONENT(focused), ATSPI_COORD_TYPE_SCREEN, &error);
        const auto screen = extentsOf(rect, error);
        error = nullptr;
        rect = atspi_component_get_extents(ATSPI_COMPONENT(focused), ATSPI_COORD_TYPE_WINDOW, &error);
        const auto inWindow = extentsOf(rect, error);
        ASSERT_TRUE(screen && inWindow);
        EXPECT_EQ(screen->x, inWindow->x + *originX);
        EXPECT_EQ(screen->y, inWindow->y + *originY);
        EXPECT_EQ(screen->width, inWindow->width);
        EXPECT_EQ(screen->height, inWindow->height);

        const gint caret = atspi_text_get_caret_offset(ATSPI_TEXT(focused), nullptr);
        ASSERT_GT(caret, 0);
        error = nullptr;
        rect = atspi_text_get_character_extents(ATSPI_TEXT(focused), caret - 1, ATSPI_COORD_TYPE_SCREEN, &error);
        const auto screenCharacter = extentsOf(rect, error);
        error = nullptr;
        rect = atspi_text_get_character_extents(ATSPI_TEXT(focused), caret - 1, ATSPI_COORD_TYPE_WINDOW, &error);
        const auto windowCharacter = extentsOf(rect, error);
        ASSERT_TRUE(screenCharacter && windowCharacter);
        EXPECT_EQ(screenCharacter->x, windowCharacter->x + *originX);
        EXPECT_EQ(screenCharacter->y, windowCharacter->y + *originY);
        EXPECT_EQ(screenCharacter->height, windowCharacter->height);
        g_object_unref(focused);
    }
}

}  // namespace
