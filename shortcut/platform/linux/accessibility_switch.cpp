#include "accessibility_switch.h"

#include <condition_variable>
#include <gio/gio.h>
#include <mutex>
#include <optional>

namespace keychord::platform::atspi {

namespace {

constexpr const char* busName = "org.a11y.Bus";
constexpr const char* busPath = "/org/a11y/bus";
constexpr const char* statusInterface = "org.a11y.Status";

// connecting: nothing sent yet; setting: the switch is being turned on.
enum class State { off, connecting, setting, on, done };

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::off;
    GDBusConnection* connection = nullptr;  // kept for the life of the process
};

Shared& shared() {
    static Shared* const instance = new Shared;  // never destroyed: used up to _Exit
    return *instance;
}

int milliseconds(std::chrono::milliseconds limit) { return static_cast<int>(std::max<long>(1, limit.count())); }

std::optional<bool> readStatus(GDBusConnection* connection, const char* property, std::chrono::milliseconds limit) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, busName, busPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", statusInterface, property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        milliseconds(limit), nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::optional<bool> value;
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) value = g_variant_get_boolean(boxed);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return value;
}

bool writeEnabled(GDBusConnection* connection, bool enabled, std::chrono::milliseconds limit) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, busName, busPath, "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", statusInterface, "IsEnabled", g_variant_new_boolean(enabled)), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, milliseconds(limit), nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

void turnOff(GDBusConnection* connection, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    // A screen reader turned on meanwhile keeps the switch on.
    if (readStatus(connection, "ScreenReaderEnabled", limit / 2).value_or(false)) return;
    const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start);
    writeEnabled(connection, false, std::max(left, std::chrono::milliseconds(1)));
}

}  // namespace

void turnAccessibilityOn(std::chrono::milliseconds callLimit) {
    Shared& s = shared();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.state != State::off) return;
        s.state = State::connecting;
    }
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    const bool off = connection && readStatus(connection, "IsEnabled", callLimit) == false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.connection = connection;
        // Put back before anything was sent: nothing to do.
        if (s.state == State::done) return;
        s.state = off ? State::setting : State::done;
    }
    if (!off) return;
    const bool turned = writeEnabled(connection, true, callLimit);
    bool undo = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.state == State::setting) {
            s.state = turned ? State::on : State::done;
        } else {
            undo = turned;  // put back while this was under way
        }
    }
    s.changed.notify_all();
    if (undo) turnOff(connection, callLimit);
}

void putAccessibilityBack(std::chrono::milliseconds limit) {
    Shared& s = shared();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    GDBusConnection* connection = nullptr;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        // Only a switch being turned on is waited for; one still connecting
        // (a session bus that does not answer) is left off.
        s.changed.wait_until(lock, deadline, [&s] { return s.state != State::setting; });
        const bool on = s.state == State::on;
        // A turnAccessibilityOn still under way turns the switch back off
        // itself.
        s.state = State::done;
        if (!on) return;
        connection = s.connection;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    turnOff(connection, std::max(left, std::chrono::milliseconds(50)));
}

}  // namespace keychord::platform::atspi
