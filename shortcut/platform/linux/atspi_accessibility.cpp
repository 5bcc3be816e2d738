#include "atspi_accessibility.h"

#include "accessibility_switch.h"

#include <algorithm>
#include <atomic>
#include <atspi/atspi.h>
#include <cmath>
#include <optional>
#include <vector>

namespace keychord::platform::atspi {

namespace {

// AX error codes.
constexpr int errorIllegalArgument = -25201;
constexpr int errorCannotComplete = -25204;
constexpr int errorAttributeUnsupported = -25205;
constexpr int errorNoValue = -25212;
constexpr int errorParameterizedAttributeUnsupported = -25213;

// Beyond the messaging timeout, what one whole query may spend on
// everything else.
constexpr std::chrono::milliseconds querySlack{100};

// How many elements a walk for the focus looks at in a window of an
// application that cannot be asked for its focused element directly: for a
// text beside a focused element that holds none, and for any focused
// element.
constexpr int textSearchBudget = 400;

// How far back the start of the caret's line is looked for, in characters.
constexpr int lineLookBack = 512;
constexpr int walkBudget = 2000;

std::atomic<long> liveCount{0};

// Every Ref is one of these, counted once per owner.
struct Object {
    enum class Kind { application, element, string, value };
    explicit Object(Kind kind) : kind(kind) { ++liveCount; }
    virtual ~Object() { --liveCount; }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    const Kind kind;
};

// The frontmost application: its pid.
struct Application final : Object {
    explicit Application(std::int32_t pid) : Object(Kind::application), pid(pid) {}
    const std::int32_t pid;
};

struct StringObject final : Object {
    explicit StringObject(std::string text) : Object(Kind::string), text(std::move(text)) {}
    const std::string text;
};

struct Value final : Object {
    explicit Value(AXValueKind valueKind) : Object(Kind::value), valueKind(valueKind) {}
    const AXValueKind valueKind;
    Rect rect;          // point: origin; size: size; rect: both
    CharRange range;
};

const Object* object(Ref ref) { return static_cast<const Object*>(ref); }

const Value* valueOf(Ref ref, AXValueKind kind) {
    const Object* found = object(ref);
    if (!found || found->kind != Object::Kind::value) return nullptr;
    const auto* value = static_cast<const Value*>(found);
    return value->valueKind == kind ? value : nullptr;
}

Ref newValue(AXValueKind kind, Rect rect, CharRange range = {}) {
    auto* value = new Value(kind);
    value->rect = rect;
    value->range = range;
    return value;
}

// Firefox answers zeros (or all -1) for what it has not laid out for
// accessibility yet (a text just typed, a page just shown); a moment later
// it answers. Such an answer is asked again a few times, within the query's
// time.
constexpr int layoutRetries = 4;
constexpr std::chrono::milliseconds layoutWait{15};

bool notLaidOut(const AtspiRect& rect) {
    return (rect.x == 0 && rect.y == 0 && rect.width == 0 && rect.height == 0) ||
           (rect.x == -1 && rect.y == -1 && rect.width == -1 && rect.height == -1);
}

// Clears a GError and tells whether there was one.
bool failed(GError*& error) {
    if (!error) return false;
    g_clear_error(&error);
    return true;
}

}  // namespace

// An application element (no accessible until one is needed) or an element
// of it. What one query reads of it is kept on it for that query.
struct AtspiAccessibility::Element final : Object {
    Element(std::int32_t pid, AtspiAccessible* accessible, bool application)
        : Object(Kind::element), pid(pid), accessible(accessible), application(application) {}
    ~Element() override {
        if (accessible) g_object_unref(accessible);
        if (states) g_object_unref(states);
    }
    const std::int32_t pid;
    AtspiAccessible* accessible;  // owned; null for an application element
    const bool application;
    AtspiStateSet* states = nullptr;
    std::optional<AtspiRect> bounds;
    // Whether the toolkit answers in window coordinates when asked for
    // screen ones; unknown until its extents were read.
    std::optional<bool> windowRelative;
};

namespace {

using Element = AtspiAccessibility::Element;

Element* elementOf(Ref ref) {
    const Object* found = object(ref);
    if (!found || found->kind != Object::Kind::element) return nullptr;
    return const_cast<Element*>(static_cast<const Element*>(found));
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_new()) {}

AtspiAccessibility::~AtspiAccessibility() {
    if (lastFocused_) g_object_unref(lastFocused_);
    // Once connected, the bus connection stays attached to the context for
    // the rest of the process: its reference is kept for it.
    if (!started_ || !available_) g_main_context_unref(context_);
    // The listener stays registered: AT-SPI keeps its own reference, and
    // deregistering would need the bus at exit.
}

long AtspiAccessibility::liveObjects() { return liveCount.load(); }

void AtspiAccessibility::start() {
    if (started_) return;
    started_ = true;
    // Before anything else: applications that start from now on see the
    // switch on, and those running see it change.
    turnAccessibilityOn();
    const int status = atspi_init();
    available_ = status == 0 || status == 1;
    if (!available_) return;
    // Events wait on the context given, handled on this thread only.
    atspi_set_main_context(context_);
    focusListener_ = atspi_event_listener_new(&AtspiAccessibility::onFocusEvent, this, nullptr);
    GError* error = nullptr;
    atspi_event_listener_register(focusListener_, "object:state-changed:focused", &error);
    g_clear_error(&error);
    handleEvents();
}

void AtspiAccessibility::onFocusEvent(AtspiEvent* event, void* self) {
    auto* backend = static_cast<AtspiAccessibility*>(self);
    if (event->source) {
        // Focus moves as one element gains it and another loses it, and the
        // two events may come in either order: only a loss by the element
        // we hold clears it.
        if (event->detail1 == 1) {
            if (backend->lastFocused_) g_object_unref(backend->lastFocused_);
            backend->lastFocused_ = static_cast<AtspiAccessible*>(g_object_ref(event->source));
        } else if (event->source == backend->lastFocused_) {
            g_object_unref(backend->lastFocused_);
            backend->lastFocused_ = nullptr;
        }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void AtspiAccessibility::handleEvents() {
    if (!available_) return;
    // Bounded: under a flood of events a query still goes on.
    for (int dispatched = 0; dispatched < 1000 && g_main_context_iteration(context_, FALSE); ++dispatched) {
    }
}

void AtspiAccessibility::waitForLayout() {
    std::this_thread::sleep_for(layoutWait);
    handleEvents();
}

bool AtspiAccessibility::beginRequest() {
    if (applicationHung_) return false;
    const auto now = Clock::now();
    if (now >= deadline_) return false;
    // A blocking D-Bus call to an application that does not answer can
    // wait its timeout twice before it gives up: each request gets half of
    // what is left.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
    requestLimit_ = std::max(std::chrono::milliseconds(1), std::min(requestTimeout_, left) / 2);
    atspi_set_timeout(static_cast<gint>(requestLimit_.count()), 0);
    requestStart_ = now;
    return true;
}

void AtspiAccessibility::endRequest() {
    // A request that used up its time met an application that does not
    // answer (some calls then return an empty answer instead of an error):
    // the rest of the query does without it.
    constexpr std::chrono::milliseconds margin{10};
    if (Clock::now() - requestStart_ + margin >= requestLimit_) applicationHung_ = true;
}

std::int32_t AtspiAccessibility::pidOf(AtspiAccessible* accessible) {
    AtspiObject* base = ATSPI_OBJECT(accessible);
    if (!base->app || !base->app->bus_name) return -1;
    const std::string busName = base->app->bus_name;
    if (const auto found = pidByBusName_.find(busName); found != pidByBusName_.end()) return found->second;
    // Answered by the bus itself, never by the application.
    GError* error = nullptr;
    const auto pid = static_cast<std::int32_t>(atspi_accessible_get_process_id(accessible, &error));
    if (failed(error) || pid <= 0) return -1;
    if (pidByBusName_.size() >= 256) pidByBusName_.clear();  // names of gone applications
    pidByBusName_[busName] = pid;
    return pid;
}

AtspiAccessible* AtspiAccessibility::applicationOf(std::int32_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* match = nullptr;
    GError* error = nullptr;
    if (beginRequest()) {
        const gint count = atspi_accessible_get_child_count(desktop, &error);
        endRequest();
        for (gint i = 0; !failed(error) && i < count && !match; ++i) {
            if (!beginRequest()) break;
            AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, i, &error);
            endRequest();
            if (!child) continue;
            if (pidOf(child) == pid) {
                match = child;
            } else {
                g_object_unref(child);
            }
        }
    }
    g_clear_error(&error);
    g_object_unref(desktop);
    return match;
}

bool AtspiAccessibility::loadStates(Element& element) {
    if (element.states) return true;
    if (!beginRequest()) return false;
    element.states = atspi_accessible_get_state_set(element.accessible);
    endRequest();
    return !applicationHung_;
}

Ref AtspiAccessibility::copyFrontmostApplication() {
    start();
    // A new query.
    deadline_ = Clock::now() + requestTimeout_ + querySlack;
    applicationHung_ = false;
    queryOrigin_.reset();
    queryToplevel_.reset();
    handleEvents();
    const auto pid = activeWindow_.ownerPid();
    if (!pid || *pid <= 0) return nullptr;
    return new Application(*pid);
}

std::int32_t AtspiAccessibility::processIdentifier(Ref application) {
    const Object* found = object(application);
    if (!found || found->kind != Object::Kind::application) return -1;
    return static_cast<const Application*>(found)->pid;
}

Ref AtspiAccessibility::createApplicationElement(std::int32_t pid) { return new Element(pid, nullptr, true); }

void AtspiAccessibility::setMessagingTimeout(Ref element, float seconds) {
    if (!elementOf(element) || !(seconds > 0)) return;
    requestTimeout_ = std::chrono::milliseconds(static_cast<long>(seconds * 1000.0f + 0.5f));
    deadline_ = Clock::now() + requestTimeout_ + querySlack;
}

int AtspiAccessibility::setAttributeValueTrue(Ref element, const std::string&) {
    // AXManualAccessibility and AXEnhancedUserInterface have no AT-SPI
    // counterpart: applications with a bridge always answer.
    return elementOf(element) ? errorAttributeUnsupported : errorIllegalArgument;
}

int AtspiAccessibility::copyAttributeValue(Ref ref, const std::string& attribute, Ref* value) {
    *value = nullptr;
    Element* element = elementOf(ref);
    if (!element) return errorIllegalArgument;
    if (!available_) return errorCannotComplete;
    if (element->application) {
        if (attribute == "AXFocusedUIElement") return focusedElement(*element, value);
        if (attribute == "AXFocusedWindow") return errorNoValue;
        return errorAttributeUnsupported;
    }
    if (attribute == "AXRole") return role(*element, value);
    if (attribute == "AXSelectedTextRange") return selectedRange(*element, value);
    if (attribute == "AXPosition" || attribute == "AXSize") {
        if (const int status = extents(*element); status != axSuccess) return status;
        const AtspiRect& bounds = *element->bounds;
        if (attribute == "AXPosition") {
            *value = newValue(AXValueKind::point, Rect{{double(bounds.x), double(bounds.y)}, {}});
        } else {
            *value = newValue(AXValueKind::size, Rect{{}, {double(bounds.width), double(bounds.height)}});
        }
        return axSuccess;
    }
    return errorAttributeUnsupported;
}

int AtspiAccessibility::copyParameterizedAttributeValue(Ref ref, const std::string& attribute, Ref parameter,
                                                        Ref* value) {
    *value = nullptr;
    Element* element = elementOf(ref);
    if (!element) return errorIllegalArgument;
    if (attribute != "AXBoundsForRange" || element->application) return errorParameterizedAttributeUnsupported;
    const Value* range = valueOf(parameter, AXValueKind::charRange);
    if (!range) return errorIllegalArgument;
    return caretBounds(*element, range->range, value);
}

int AtspiAccessibility::focusedElement(Element& application, Ref* value) {
    handleEvents();
    // The element that last gained focus, if it belongs to the application
    // and still has focus. Asking it also brings in the focus events sent
    // before the answer: when focus has moved on since, ask the newer one.
    for (int attempt = 0; attempt < 3 && lastFocused_; ++attempt) {
        AtspiAccessible* candidate = static_cast<AtspiAccessible*>(g_object_ref(lastFocused_));
        if (pidOf(candidate) != application.pid) {
            g_object_unref(candidate);
            break;
        }
        auto* element = new Element(application.pid, candidate, false);
        const bool answered = loadStates(*element);
        handleEvents();
        if (answered && candidate == lastFocused_ && atspi_state_set_contains(element->states, ATSPI_STATE_FOCUSED)) {
            // Qt gives the focus to a text and to the page tab over it, and
            // says so in either order: the text, which has the caret, is
            // the one that counts.
            if (!atspi_state_set_contains(element->states, ATSPI_STATE_EDITABLE)) {
                if (AtspiAccessible* text = focusedText(application.pid)) {
                    delete element;
                    element = new Element(application.pid, text, false);
                    g_object_unref(lastFocused_);
                    lastFocused_ = static_cast<AtspiAccessible*>(g_object_ref(text));
                }
            }
            *value = element;
            return axSuccess;
        }
        const bool moved = candidate != lastFocused_;
        delete element;
        if (!answered) return errorCannotComplete;
        if (!moved) break;
    }

    // No usable focus event (the application had its focus before this
    // process followed the events): one search of the application.
    AtspiAccessible* root = applicationOf(application.pid);
    if (!root) return errorNoValue;
    AtspiAccessible* found = searchApplication(root, false, walkBudget);
    g_object_unref(root);
    if (!found) return applicationHung_ ? errorCannotComplete : errorNoValue;
    // Until focus moves, this is the element that has it.
    if (lastFocused_) g_object_unref(lastFocused_);
    lastFocused_ = static_cast<AtspiAccessible*>(g_object_ref(found));
    *value = new Element(application.pid, found, false);
    return axSuccess;
}

AtspiAccessible* AtspiAccessibility::focusedText(std::int32_t pid) {
    AtspiAccessible* root = applicationOf(pid);
    if (!root) return nullptr;
    AtspiAccessible* found = searchApplication(root, true, textSearchBudget);
    g_object_unref(root);
    return found;
}

AtspiAccessible* AtspiAccessibility::searchApplication(AtspiAccessible* root, bool editableOnly, int budget) {
    bool supported = true;
    AtspiAccessible* found = matchFocused(root, true, &supported);
    if (!found && supported && !editableOnly) found = matchFocused(root, false, &supported);
    if (!supported) {
        // No Collection interface (GTK 4, Qt): the active window is walked.
        if (AtspiAccessible* window = activeWindowOf(root)) {
            found = searchFocused(window, budget, editableOnly);
            g_object_unref(window);
        }
    }
    return found;
}

AtspiAccessible* AtspiAccessibility::matchFocused(AtspiAccessible* root, bool editable, bool* supported) {
    if (!beginRequest()) return nullptr;
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
    if (editable) atspi_state_set_add(states, ATSPI_STATE_EDITABLE);
    AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr,
                                                ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(ATSPI_COLLECTION(root), rule,
                                                   ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
    endRequest();
    if (error) {
        // An application without the interface says so at once; one that
        // did not answer in time is not searched another way.
        if (!applicationHung_) *supported = false;
        g_clear_error(&error);
    }
    AtspiAccessible* found = nullptr;
    if (matches) {
        if (matches->len > 0) {
            found = static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches, AtspiAccessible*, 0)));
        }
        for (guint i = 0; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
        g_array_free(matches, TRUE);
    }
    g_object_unref(rule);
    g_object_unref(states);
    return found;
}

AtspiAccessible* AtspiAccessibility::activeWindowOf(AtspiAccessible* root) {
    GError* error = nullptr;
    if (!beginRequest()) return nullptr;
    const gint count = atspi_accessible_get_child_count(root, &error);
    endRequest();
    AtspiAccessible* only = nullptr;
    AtspiAccessible* active = nullptr;
    for (gint i = 0; !failed(error) && i < count && i < 64 && !active; ++i) {
        if (!beginRequest()) break;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, &error);
        endRequest();
        if (!child) continue;
        if (!beginRequest()) {
            g_object_unref(child);
            break;
        }
        AtspiStateSet* states = atspi_accessible_get_state_set(child);
        endRequest();
        if (states && atspi_state_set_contains(states, ATSPI_STATE_ACTIVE)) {
            active = child;
        } else if (count == 1) {
            only = child;
        } else {
            g_object_unref(child);
        }
        if (states) g_object_unref(states);
    }
    g_clear_error(&error);
    if (active) {
        if (only) g_object_unref(only);
        return active;
    }
    return only;
}

AtspiAccessible* AtspiAccessibility::searchFocused(AtspiAccessible* root, int budget, bool editableOnly) {
    // Depth first, in the order of the tree, through what is visible (GTK 4
    // does not say what is showing).
    std::vector<AtspiAccessible*> stack{static_cast<AtspiAccessible*>(g_object_ref(root))};
    AtspiAccessible* firstFocused = nullptr;
    AtspiAccessible* editable = nullptr;
    GError* error = nullptr;
    for (int visited = 0; !stack.empty() && !editable && visited < budget; ++visited) {
        AtspiAccessible* current = stack.back();
        stack.pop_back();
        AtspiStateSet* states = nullptr;
        if (beginRequest()) {
            states = atspi_accessible_get_state_set(current);
            endRequest();
        }
        const bool isRoot = current == root;
        bool descend = isRoot;
        if (states) {
            if (atspi_state_set_contains(states, ATSPI_STATE_FOCUSED)) {
                if (atspi_state_set_contains(states, ATSPI_STATE_EDITABLE)) {
                    editable = static_cast<AtspiAccessible*>(g_object_ref(current));
                } else if (!firstFocused && !editableOnly) {
                    firstFocused = static_cast<AtspiAccessible*>(g_object_ref(current));
                }
            }
            descend = descend || atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
            g_object_unref(states);
        }
        if (descend && !editable && beginRequest()) {
            const gint count = atspi_accessible_get_child_count(current, &error);
            endRequest();
            std::vector<AtspiAccessible*> children;
            for (gint i = 0; !failed(error) && i < count && i < budget; ++i) {
                if (!beginRequest()) break;
                AtspiAccessible* child = atspi_accessible_get_child_at_index(current, i, &error);
                endRequest();
                if (child) children.push_back(child);
            }
            g_clear_error(&error);
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
        g_object_unref(current);
        if (applicationHung_) break;
    }
    for (AtspiAccessible* left : stack) g_object_unref(left);
    if (editable) {
        if (firstFocused) g_object_unref(firstFocused);
        return editable;
    }
    return firstFocused;
}

int AtspiAccessibility::role(Element& element, Ref* value) {
    if (!beginRequest()) return errorCannotComplete;
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(element.accessible, &error);
    endRequest();
    if (failed(error) || role == ATSPI_ROLE_INVALID) return errorCannotComplete;

    std::string name;
    switch (role) {
    case ATSPI_ROLE_COMBO_BOX: name = "AXComboBox"; break;
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT: name = "AXTextField"; break;
    case ATSPI_ROLE_TEXT:
        // GTK reports entries and text views alike: the states tell.
        if (!loadStates(element)) return errorCannotComplete;
        name = atspi_state_set_contains(element.states, ATSPI_STATE_SINGLE_LINE) &&
                       !atspi_state_set_contains(element.states, ATSPI_STATE_MULTI_LINE)
                   ? "AXTextField"
                   : "AXTextArea";
        break;
    default: {
        gchar* roleName = atspi_role_get_name(role);
        name = roleName ? roleName : "";
        g_free(roleName);
    }
    }
    *value = new StringObject(std::move(name));
    return axSuccess;
}

int AtspiAccessibility::selectedRange(Element& element, Ref* value) {
    AtspiText* text = ATSPI_TEXT(element.accessible);
    GError* error = nullptr;
    if (!beginRequest()) return errorCannotComplete;
    const gint selections = atspi_text_get_n_selections(text, &error);
    endRequest();
    if (failed(error)) return errorAttributeUnsupported;  // no text interface
    CharRange range;
    if (selections > 0) {
        if (!beginRequest()) return errorCannotComplete;
        AtspiRange* selection = atspi_text_get_selection(text, 0, &error);
        endRequest();
        if (failed(error) || !selection) {
            g_free(selection);
            return errorCannotComplete;
        }
        range.location = selection->start_offset;
        range.length = selection->end_offset - selection->start_offset;
        g_free(selection);
    } else {
        if (!beginRequest()) return errorCannotComplete;
        const gint caret = atspi_text_get_caret_offset(text, &error);
        endRequest();
        if (failed(error) || caret < 0) return errorNoValue;
        range.location = caret;
    }
    *value = newValue(AXValueKind::charRange, {}, range);
    return axSuccess;
}

int AtspiAccessibility::extents(Element& element) {
    if (element.bounds) return axSuccess;
    AtspiComponent* component = ATSPI_COMPONENT(element.accessible);
    GError* error = nullptr;
    for (int attempt = 0; !element.bounds || (notLaidOut(*element.bounds) && attempt < layoutRetries); ++attempt) {
        if (attempt > 0) waitForLayout();
        if (!beginRequest()) return errorCannotComplete;
        AtspiRect* screen = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
        endRequest();
        if (failed(error) || !screen || applicationHung_) {
            g_free(screen);
            element.bounds.reset();
            return errorCannotComplete;
        }
        element.bounds = *screen;
        g_free(screen);
    }
    // Some toolkits (GTK 4) do not know where their window is and answer a
    // question in screen coordinates in the window's. Where the window's
    // own answer is the same, the window itself tells: one that places
    // itself at the screen's origin while the X server has it elsewhere, or
    // of another size, answers in window coordinates, and the rectangle is
    // moved by where the window's content lies on the screen.
    if (!beginRequest()) return axSuccess;
    AtspiRect* window = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, &error);
    endRequest();
    const bool same = !failed(error) && window && window->x == element.bounds->x && window->y == element.bounds->y;
    g_free(window);
    element.windowRelative = same && windowCoordinatesOnly(element);
    if (*element.windowRelative) {
        const auto origin = contentOrigin(element);
        if (!origin) {
            element.bounds.reset();
            return errorCannotComplete;
        }
        element.bounds->x += static_cast<gint>(origin->x);
        element.bounds->y += static_cast<gint>(origin->y);
    }
    return axSuccess;
}

bool AtspiAccessibility::windowCoordinatesOnly(Element& element) {
    const auto frame = toplevelScreenExtents(element);
    const auto place = activeWindow_.placement();
    if (!frame || !place) return false;
    return frame->x == 0 && frame->y == 0 &&
           (place->x != 0 || place->y != 0 || place->width != frame->width || place->height != frame->height);
}

std::optional<Point> AtspiAccessibility::contentOrigin(Element& element) {
    if (queryOrigin_) return *queryOrigin_;
    queryOrigin_.emplace();
    const auto place = activeWindow_.placement();
    if (!place) return std::nullopt;
    Point origin{double(place->x), double(place->y)};
    if (place->frameExtents) {
        origin.x += double((*place->frameExtents)[0]);
        origin.y += double((*place->frameExtents)[2]);
    } else if (const auto frame = toplevelScreenExtents(element)) {
        // No frame stated: the content sits in the middle of the X window,
        // with as much around it on every side (GTK's border without a
        // compositor).
        if (place->width > frame->width) origin.x += std::floor((place->width - frame->width) / 2);
        if (place->height > frame->height) origin.y += std::floor((place->height - frame->height) / 2);
    }
    *queryOrigin_ = origin;
    return origin;
}

std::optional<AtspiRect> AtspiAccessibility::toplevelScreenExtents(Element& element) {
    if (queryToplevel_) return *queryToplevel_;
    queryToplevel_.emplace();
    // The application's active window: fewer requests than walking up from
    // the element (GTK 4 answers each in about half a millisecond).
    AtspiAccessible* root = applicationOf(element.pid);
    if (!root) return std::nullopt;
    AtspiAccessible* window = activeWindowOf(root);
    g_object_unref(root);
    if (!window) return std::nullopt;
    if (beginRequest()) {
        GError* error = nullptr;
        AtspiRect* rect = atspi_component_get_extents(ATSPI_COMPONENT(window), ATSPI_COORD_TYPE_SCREEN, &error);
        endRequest();
        if (!failed(error) && rect && !applicationHung_) *queryToplevel_ = *rect;
        g_free(rect);
    }
    g_object_unref(window);
    return *queryToplevel_;
}

std::optional<AtspiRect> AtspiAccessibility::textExtents(Element& element, gint start, gint end) {
    AtspiText* text = ATSPI_TEXT(element.accessible);
    GError* error = nullptr;
    const bool character = end == start + 1;
    const auto ask = [&](AtspiCoordType type) -> std::optional<AtspiRect> {
        std::optional<AtspiRect> answer;
        for (int attempt = 0; !answer || (notLaidOut(*answer) && attempt < layoutRetries); ++attempt) {
            if (attempt > 0) waitForLayout();
            if (!beginRequest()) return std::nullopt;
            AtspiRect* rect = character ? atspi_text_get_character_extents(text, start, type, &error)
                                        : atspi_text_get_range_extents(text, start, end, type, &error);
            endRequest();
            const bool answered = !failed(error) && rect && !applicationHung_;
            if (answered) answer = *rect;
            g_free(rect);
            if (!answered) return std::nullopt;
        }
        return answer;
    };
    if (element.windowRelative != true) {
        if (auto screen = ask(ATSPI_COORD_TYPE_SCREEN)) return screen;
        // Refused in screen coordinates (GTK 4): the window's, moved below.
        if (applicationHung_) return std::nullopt;
    }
    auto window = ask(ATSPI_COORD_TYPE_WINDOW);
    if (!window) return std::nullopt;
    const auto origin = contentOrigin(element);
    if (!origin) return std::nullopt;
    window->x += static_cast<gint>(origin->x);
    window->y += static_cast<gint>(origin->y);
    return window;
}

int AtspiAccessibility::caretBounds(Element& element, CharRange range, Ref* value) {
    AtspiText* text = ATSPI_TEXT(element.accessible);
    GError* error = nullptr;
    if (range.location < 0 || range.length < 0 || range.location + range.length > G_MAXINT) {
        return errorIllegalArgument;
    }
    const auto start = static_cast<gint>(range.location);
    if (range.length > 0) {
        const auto rect = textExtents(element, start, static_cast<gint>(start + range.length));
        if (!rect) return errorCannotComplete;
        *value = newValue(AXValueKind::rect, Rect{{double(rect->x), double(rect->y)},
                                                  {double(rect->width), double(rect->height)}});
        return axSuccess;
    }

    // An empty range has no extents of its own. Inside a line the caret is
    // at the left edge of the character after it; at the end of a line
    // (before its newline, or at the end of the text) at the right edge of
    // the character before it; on an empty line at the start of that line,
    // one line below the newline before it.
    if (!beginRequest()) return errorCannotComplete;
    const gint count = atspi_text_get_character_count(text, &error);
    endRequest();
    if (failed(error)) return errorCannotComplete;
    // The text before the caret back to the start of its line (as far as
    // lineLookBack characters), and the character after it.
    gunichar before = 0, after = 0;
    gint lineStart = 0;
    if (start > 0 && start <= count) {
        const gint from = std::max(0, start - lineLookBack);
        if (!beginRequest()) return errorCannotComplete;
        gchar* around = atspi_text_get_text(text, from, std::min(start + 1, count), &error);
        endRequest();
        if (failed(error) || !around || !g_utf8_validate(around, -1, nullptr) || !*around) {
            g_free(around);
            return errorCannotComplete;
        }
        lineStart = from;
        gint offset = from;
        for (const gchar* at = around; *at; at = g_utf8_next_char(at), ++offset) {
            const gunichar character = g_utf8_get_char(at);
            if (offset == start - 1) before = character;
            if (offset == start) after = character;
            if (character == '\n' && offset < start - 1) lineStart = offset + 1;
        }
        g_free(around);
    }
    const bool lineEnd = start >= count || after == '\n';
    const bool emptyLine = lineEnd && start > 0 && before == '\n';

    std::optional<AtspiRect> rect;
    if (emptyLine) {
        const auto newline = textExtents(element, start - 1, start);
        if (!newline) return errorCannotComplete;
        // Toolkits that place the caret there themselves (GTK) answer for
        // its own offset on the line below; others answer nothing useful
        // there (zeros in Firefox at the end of the text).
        rect = textExtents(element, start, start + 1);
        if (!rect || rect->height <= 0 || rect->y < newline->y + newline->height / 2) {
            // Otherwise the line starts below the newline, at the left edge
            // of the line that the newline ends.
            const auto first = lineStart == start - 1 ? newline : textExtents(element, lineStart, lineStart + 1);
            if (!first) return errorCannotComplete;
            rect = AtspiRect{first->x, newline->y + newline->height, 0, newline->height};
        }
    } else if (lineEnd && start > 0) {
        rect = textExtents(element, start - 1, start);
        if (rect) {
            rect->x += rect->width;
            rect->width = 0;
        }
    } else {
        rect = textExtents(element, start, start + 1);
        // Firefox answers for the first character of an empty text with
        // the whole input: that is no place for a caret.
        if (rect && count == 0 && element.bounds && rect->x == element.bounds->x && rect->y == element.bounds->y &&
            rect->width == element.bounds->width && rect->height == element.bounds->height) {
            rect.reset();
        }
        if (rect) rect->width = 0;
    }
    if (!rect) return errorCannotComplete;
    *value = newValue(AXValueKind::rect, Rect{{double(rect->x), double(rect->y)}, {0, double(rect->height)}});
    return axSuccess;
}

bool AtspiAccessibility::isElement(Ref value) { return value && object(value)->kind == Object::Kind::element; }

bool AtspiAccessibility::isAXValue(Ref value) { return value && object(value)->kind == Object::Kind::value; }

bool AtspiAccessibility::stringValue(Ref value, std::string* text) {
    if (!value || object(value)->kind != Object::Kind::string) return false;
    *text = static_cast<const StringObject*>(object(value))->text;
    return true;
}

bool AtspiAccessibility::getPoint(Ref value, Point* point) {
    const Value* found = valueOf(value, AXValueKind::point);
    if (found) *point = found->rect.origin;
    return found != nullptr;
}

bool AtspiAccessibility::getSize(Ref value, Size* size) {
    const Value* found = valueOf(value, AXValueKind::size);
    if (found) *size = found->rect.size;
    return found != nullptr;
}

bool AtspiAccessibility::getRect(Ref value, Rect* rect) {
    const Value* found = valueOf(value, AXValueKind::rect);
    if (found) *rect = found->rect;
    return found != nullptr;
}

bool AtspiAccessibility::getCharRange(Ref value, CharRange* range) {
    const Value* found = valueOf(value, AXValueKind::charRange);
    if (found) *range = found->range;
    return found != nullptr;
}

Ref AtspiAccessibility::createCharRangeValue(CharRange range) {
    return newValue(AXValueKind::charRange, {}, range);
}

void AtspiAccessibility::release(Ref ref) { delete object(ref); }

}  // namespace keychord::platform::atspi
