/* A GTK 4 window with a single-line and a multi-line text input, driven by
 * commands on standard input, for the end-to-end tests of the accessibility
 * backend. Both inputs start empty.
 *
 * Commands (one per line):
 *   focus <widget>     activate the window and focus the widget (line: a
 *                      GtkEntry, text: a GtkTextView); answers
 *                      "focused <widget> input x y w h caret x y w h"
 *   clear, where       see test_window_inputs.h
 * Rectangles are in the coordinates of the X window whose title is the
 * first argument (default "keychord gtk4"), as xwininfo gives its corner.
 * The window prints "ready <pid>" once it is mapped and active. */
#include <gtk/gtk.h>
#include <string.h>
#include <unistd.h>

#include "test_window_inputs.h"

static GtkWidget *window, *line, *text;
static GtkWidget *pending; /* widget waiting for focus */
static char pendingName[32];
static gboolean quit;

/* The toplevel's X window is its GdkSurface, which holds the client-side
 * decoration (the shadow or the solid frame, when GTK draws one) around the
 * GtkWindow widget: gtk_native_get_surface_transform gives where the
 * widget's coordinates start in the surface. A point of `widget` in X
 * window coordinates is its place in the GtkWindow's coordinates plus that
 * offset. This window sets no title bar of its own, so under a window
 * manager that decorates it the offset is 0; with client-side decorations
 * (a header bar) it is the frame's width, 5 px without a compositor. */
static void toSurface(GtkWidget *widget, double x, double y, int *outX, int *outY) {
    graphene_point_t in = GRAPHENE_POINT_INIT((float)x, (float)y), out;
    if (!gtk_widget_compute_point(widget, window, &in, &out)) out = in;
    double offsetX, offsetY;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &offsetX, &offsetY);
    *outX = (int)(out.x + offsetX + 0.5);
    *outY = (int)(out.y + offsetY + 0.5);
}

/* The widget's border box: a widget's own coordinates start at its content
 * box, inside its padding and border. */
static void widgetRect(GtkWidget *widget, GdkRectangle *rect) {
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget, widget, &bounds)) graphene_rect_init(&bounds, 0, 0, 0, 0);
    toSurface(widget, bounds.origin.x, bounds.origin.y, &rect->x, &rect->y);
    rect->width = (int)(bounds.size.width + 0.5);
    rect->height = (int)(bounds.size.height + 0.5);
}

/* The entry draws its text in a GtkText child, which knows its caret in its
 * own coordinates. */
static void lineCaret(GdkRectangle *rect) {
    GtkText *inner = GTK_TEXT(gtk_editable_get_delegate(GTK_EDITABLE(line)));
    graphene_rect_t strong;
    gtk_text_compute_cursor_extents(inner, (gsize)gtk_editable_get_position(GTK_EDITABLE(line)), &strong, NULL);
    toSurface(GTK_WIDGET(inner), strong.origin.x, strong.origin.y, &rect->x, &rect->y);
    rect->width = 0;
    rect->height = (int)(strong.size.height + 0.5);
}

static void textCaret(GdkRectangle *rect) {
    GdkRectangle strong;
    gtk_text_view_get_cursor_locations(GTK_TEXT_VIEW(text), NULL, &strong, NULL);
    int x, y;
    gtk_text_view_buffer_to_window_coords(GTK_TEXT_VIEW(text), GTK_TEXT_WINDOW_WIDGET, strong.x, strong.y, &x, &y);
    toSurface(text, x, y, &rect->x, &rect->y);
    rect->width = 0;
    rect->height = strong.height;
}

static void caretOf(GtkWidget *widget, GdkRectangle *rect) {
    if (widget == text) {
        textCaret(rect);
    } else {
        lineCaret(rect);
    }
}

/* The focus sits on the entry's GtkText, inside the entry. */
static gboolean holdsFocus(GtkWidget *widget) {
    GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(window));
    return gtk_window_is_active(GTK_WINDOW(window)) && focus &&
           (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

static GtkWidget *focusedInput(void) {
    return holdsFocus(text) ? text : holdsFocus(line) ? line : NULL;
}

/* Characters held and the caret's character offset. */
static void contentOf(GtkWidget *widget, int *length, int *caret) {
    if (widget == text) {
        textViewContent(GTK_TEXT_VIEW(text), length, caret);
    } else {
        *length = (int)g_utf8_strlen(gtk_editable_get_text(GTK_EDITABLE(widget)), -1);
        *caret = gtk_editable_get_position(GTK_EDITABLE(widget));
    }
}

static gboolean reportFocus(gpointer data) {
    (void)data;
    if (!pending) return G_SOURCE_REMOVE;
    if (!holdsFocus(pending)) {
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(pending);
        return G_SOURCE_CONTINUE;
    }
    GdkRectangle input, caret;
    widgetRect(pending, &input);
    caretOf(pending, &caret);
    answerFocused(pendingName, &input, &caret);
    pending = NULL;
    return G_SOURCE_REMOVE;
}

static gboolean reportReady(gpointer data) {
    (void)data;
    if (!holdsFocus(line)) {
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(line);
        return G_SOURCE_CONTINUE;
    }
    answer("ready %d\n", (int)getpid());
    return G_SOURCE_REMOVE;
}

static void clearInput(GtkWidget *widget) {
    if (widget == text) {
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), "", -1);
    } else {
        gtk_editable_set_text(GTK_EDITABLE(widget), "");
    }
}

static const TestWindowInputs inputs = {focusedInput, contentOf, caretOf, clearInput};

static void runCommand(const char *command) {
    if (g_str_has_prefix(command, "focus ")) {
        const char *name = command + 6;
        GtkWidget *widget = !strcmp(name, "line") ? line : !strcmp(name, "text") ? text : NULL;
        if (widget) {
            pending = widget;
            g_strlcpy(pendingName, name, sizeof pendingName);
            gtk_window_present(GTK_WINDOW(window));
            gtk_widget_grab_focus(widget);
            g_timeout_add(20, reportFocus, NULL);
        } else {
            answer("unknown %s\n", name);
        }
    } else {
        runInputCommand(command, &inputs);
    }
}

static void stop(void) { quit = TRUE; }

static void onDestroy(GtkWidget *widget, gpointer data) {
    (void)widget;
    (void)data;
    stop();
}

int main(int argc, char **argv) {
    gtk_init();
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, NULL);

    window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "keychord gtk4");
    gtk_window_set_default_size(GTK_WINDOW(window), 520, 300);
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), NULL);

    GtkWidget *fixed = gtk_fixed_new();
    gtk_window_set_child(GTK_WINDOW(window), fixed);
    line = place(fixed, gtk_entry_new(), 20, 20, 300, 34);
    text = place(fixed, gtk_text_view_new(), 20, 70, 400, 120);

    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(line);

    readCommands(runCommand, stop);
    g_timeout_add(20, reportReady, NULL);
    while (!quit) g_main_context_iteration(NULL, TRUE);
    return 0;
}
