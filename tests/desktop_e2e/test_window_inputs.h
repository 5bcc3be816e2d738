/* The commands on a GTK test window's text inputs, answered the same way by
 * the GTK3 and the GTK 4 window (compiled into each, against its GTK):
 *   clear              empty the focused input; answers "cleared"
 *   where <n> <at>     once the focused input holds n characters and its
 *                      caret is before character <at> (keys typed on the X
 *                      server may still be on their way), answers
 *                      "caret x y w h" in window coordinates
 * and the reading of commands from standard input, and the placing of
 * widgets. */
#pragma once

#include <gtk/gtk.h>

/* What a window knows of its text inputs. */
typedef struct {
    /* The input that has the keyboard focus in the active window, or NULL. */
    GtkWidget *(*focusedInput)(void);
    /* How many characters the input holds, and the caret's offset. */
    void (*content)(GtkWidget *input, int *length, int *caret);
    /* The caret as the toolkit draws it, zero wide, in window coordinates. */
    void (*caret)(GtkWidget *input, GdkRectangle *rect);
    void (*clear)(GtkWidget *input);
} TestWindowInputs;

/* Puts the widget on a GtkFixed at x, y with the size asked; returns it. */
GtkWidget *place(GtkWidget *fixed, GtkWidget *widget, int x, int y, int width, int height);

/* How many characters a text view holds, and its caret's offset. */
void textViewContent(GtkTextView *view, int *length, int *caret);

/* Writes one answer line (format ends with its newline) and flushes it. */
void answer(const char *format, ...) G_GNUC_PRINTF(1, 2);

/* Answers a focus command: "focused <name> input x y w h caret x y w h", or
 * "caret none" when there is no caret. */
void answerFocused(const char *name, const GdkRectangle *input, const GdkRectangle *caret);

/* Calls run() with each line of standard input, stripped, and ended() once
 * standard input ends. */
void readCommands(void (*run)(const char *command), void (*ended)(void));

/* Runs the command if it is one of the inputs' commands above: TRUE if it
 * was. */
gboolean runInputCommand(const char *command, const TestWindowInputs *inputs);
