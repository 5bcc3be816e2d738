// A Qt Widgets window with a single-line and a multi-line text input,
// driven by commands on standard input, for the end-to-end tests of the
// accessibility backend. Both inputs start empty.
//
// Commands (one per line):
//   focus <widget>     activate the window and focus the widget (line: a
//                      QLineEdit, text: a QTextEdit); answers
//                      "focused <widget> input x y w h caret x y w h"
//   clear              empty the focused widget; answers "cleared"
//   where <n> <at>     once the focused widget holds n characters and its
//                      caret is before character <at> (keys typed on the X
//                      server may still be on their way), answers
//                      "caret x y w h"
// Rectangles are in the window's coordinates: its X window has no
// decorations of its own, so they start at the corner xwininfo gives. The
// first argument is the window's title (default "keychord qt"). The window
// prints "ready <pid>" once it is mapped and active.
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

struct Window {
    QWidget top;
    QLineEdit* line = new QLineEdit(&top);
    QTextEdit* text = new QTextEdit(&top);

    QWidget* focusedInput() const {
        if (!top.isActiveWindow()) return nullptr;
        if (line->hasFocus()) return line;
        if (text->hasFocus()) return text;
        return nullptr;
    }

    QRect rectOf(const QWidget* widget) const { return {widget->mapTo(&top, QPoint(0, 0)), widget->size()}; }

    // Where the caret line is drawn, zero wide.
    QRect caretOf(const QWidget* widget) const {
        if (widget == text) {
            // In the viewport's coordinates, one pixel wide at the caret.
            const QRect caret = text->cursorRect();
            return {text->viewport()->mapTo(&top, caret.topLeft()), QSize(0, caret.height())};
        }
        // The line edit's cursor rectangle is centred on its caret line and
        // one pixel taller than the line of text it is drawn over.
        const QRect caret = line->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QPoint at = line->mapTo(&top, QPoint(caret.x() + caret.width() / 2, caret.y()));
        return {at, QSize(0, caret.height() - 1)};
    }

    // Characters held and the caret's offset.
    std::pair<int, int> contentOf(const QWidget* widget) const {
        if (widget == text) {
            return {static_cast<int>(text->toPlainText().size()), text->textCursor().position()};
        }
        return {static_cast<int>(line->text().size()), line->cursorPosition()};
    }
};

void answer(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string rectText(const QRect& rect) {
    return std::to_string(rect.x()) + " " + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + " " +
           std::to_string(rect.height());
}

// Calls `step` every 20 ms until it returns true.
template <typename Step>
void repeatUntilDone(QObject* owner, Step step) {
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step]() mutable {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

void bringForward(Window& window, QWidget* widget) {
    window.top.activateWindow();
    window.top.raise();
    widget->setFocus(Qt::OtherFocusReason);
}

void runCommand(Window& window, const std::string& command) {
    if (command.rfind("focus ", 0) == 0) {
        const std::string name = command.substr(6);
        QWidget* widget = name == "line" ? static_cast<QWidget*>(window.line)
                          : name == "text" ? static_cast<QWidget*>(window.text)
                                           : nullptr;
        if (!widget) {
            answer("unknown " + name);
            return;
        }
        bringForward(window, widget);
        repeatUntilDone(&window.top, [&window, widget, name] {
            if (window.focusedInput() != widget) {
                bringForward(window, widget);
                return false;
            }
            answer("focused " + name + " input " + rectText(window.rectOf(widget)) + " caret " +
                   rectText(window.caretOf(widget)));
            return true;
        });
    } else if (command == "clear") {
        QWidget* widget = window.focusedInput();
        if (widget == window.text) window.text->clear();
        if (widget == window.line) window.line->clear();
        answer(widget ? "cleared" : "unfocused");
    } else if (int length = 0, at = 0; std::sscanf(command.c_str(), "where %d %d", &length, &at) == 2) {
        // One tick after the keys have arrived, so that the layout has them.
        repeatUntilDone(&window.top, [&window, wanted = std::make_pair(length, at), matched = false]() mutable {
            const QWidget* widget = window.focusedInput();
            if (!widget || window.contentOf(widget) != wanted) {
                matched = false;
                return false;
            }
            if (!matched) {
                matched = true;
                return false;
            }
            answer("caret " + rectText(window.caretOf(widget)));
            return true;
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setCursorFlashTime(0);  // a caret that does not blink
    const QStringList arguments = QApplication::arguments();

    Window window;
    window.top.setWindowTitle(arguments.size() > 1 ? arguments.at(1) : QStringLiteral("keychord qt"));
    window.top.resize(520, 300);
    window.line->setGeometry(20, 20, 300, 34);
    window.text->setGeometry(20, 70, 400, 120);
    window.top.show();
    bringForward(window, window.line);

    std::string pendingInput;
    QSocketNotifier commands(0, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &application, [&] {
        char buffer[4096];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) {
            commands.setEnabled(false);
            QApplication::quit();
            return;
        }
        pendingInput.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pendingInput.find('\n')) != std::string::npos;) {
            const std::string command = pendingInput.substr(0, end);
            pendingInput.erase(0, end + 1);
            runCommand(window, command);
        }
    });

    repeatUntilDone(&window.top, [&window] {
        if (window.focusedInput() != window.line) {
            bringForward(window, window.line);
            return false;
        }
        answer("ready " + std::to_string(::getpid()));
        return true;
    });
    return QApplication::exec();
}
