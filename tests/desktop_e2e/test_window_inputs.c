#include "test_window_inputs.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

GtkWidget *place(GtkWidget *fixed, GtkWidget *widget, int x, int y, int width, int height) {
    gtk_widget_set_size_request(widget, width, height);
    gtk_fixed_put(GTK_FIXED(fixed), widget, x, y);
    return widget;
}

void textViewContent(GtkTextView *view, int *length, int *caret) {
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(view);
    GtkTextIter iter;
    gtk_text_buffer_get_iter_at_mark(buffer, &iter, gtk_text_buffer_get_insert(buffer));
    *length = gtk_text_buffer_get_char_count(buffer);
    *caret = gtk_text_iter_get_offset(&iter);
}

void answer(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

void answerFocused(const char *name, const GdkRectangle *input, const GdkRectangle *caret) {
    if (caret) {
        answer("focused %s input %d %d %d %d caret %d %d %d %d\n", name, input->x, input->y, input->width,
               input->height, caret->x, caret->y, caret->width, caret->height);
    } else {
        answer("focused %s input %d %d %d %d caret none\n", name, input->x, input->y, input->width, input->height);
    }
}

static void (*runCommand)(const char *command);
static void (*inputEnded)(void);

static gboolean onCommand(GIOChannel *channel, GIOCondition condition, gpointer data) {
    (void)condition;
    (void)data;
    gchar *line = NULL;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, NULL, NULL);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_free(line);
        inputEnded();
        return G_SOURCE_REMOVE;
    }
    if (line) runCommand(g_strstrip(line));
    g_free(line);
    return G_SOURCE_CONTINUE;
}

void readCommands(void (*run)(const char *command), void (*ended)(void)) {
    runCommand = run;
    inputEnded = ended;
    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, onCommand, NULL);
    g_io_channel_unref(input);
}

typedef struct {
    const TestWindowInputs *inputs;
    int length, caret;
    gboolean arrived;
} Where;

/* Answers one tick after the keys have arrived, so that the text's layout
 * has caught up with them. */
static gboolean answerWhere(gpointer data) {
    Where *where = data;
    GtkWidget *input = where->inputs->focusedInput();
    int length = -1, caret = -1;
    if (input) where->inputs->content(input, &length, &caret);
    if (length != where->length || caret != where->caret) {
        where->arrived = FALSE;
        return G_SOURCE_CONTINUE;
    }
    if (!where->arrived) {
        where->arrived = TRUE;
        return G_SOURCE_CONTINUE;
    }
    GdkRectangle rect;
    where->inputs->caret(input, &rect);
    answer("caret %d %d %d %d\n", rect.x, rect.y, rect.width, rect.height);
    return G_SOURCE_REMOVE;
}

gboolean runInputCommand(const char *command, const TestWindowInputs *inputs) {
    int length, caret;
    if (!strcmp(command, "clear")) {
        GtkWidget *input = inputs->focusedInput();
        if (input) inputs->clear(input);
        answer(input ? "cleared\n" : "unfocused\n");
        return TRUE;
    }
    if (sscanf(command, "where %d %d", &length, &caret) == 2) {
        Where *where = g_new0(Where, 1);
        where->inputs = inputs;
        where->length = length;
        where->caret = caret;
        g_timeout_add_full(G_PRIORITY_DEFAULT, 20, answerWhere, where, g_free);
        return TRUE;
    }
    return FALSE;
}
