#!/usr/bin/python3
"""keychord-probe against real desktop applications, with the truth taken from the X server.

Each application runs in a private headless desktop of its own
(scripts/desktop-session.sh: Xvfb 1280x800, a session bus, the accessibility
bus, openbox) in two modes, each in a fresh desktop:

  before  the application is started and its window is active, then the probe
  after   the probe is started (and has answered a press), then the application

Nothing in the applications' or the probe's environment asks for
accessibility: no toolkit variable, no browser flag, and this script never
sets the accessibility bus's IsEnabled or ScreenReaderEnabled (what the probe
switches on, it switches on by itself, as the agent would).
Applications get fresh profiles; HOME, the runtime directory and TMPDIR are
the desktop's own temporary directories, so nothing is written outside them.

Per application and mode:

  first press   as soon as the window is active (in "before" mode: as soon as
                the probe has been started over it), one press, and another
                0.5 s later. Both are judged against the caret drawn a moment
                afterwards ("ok" when both frames are right; "{}" when the
                line has neither). When neither has both frames, presses go
                on every 0.25 s for up to 8 s after the window came up, and
                the table says from which press (and how many seconds after
                the window) lines have both frames. The caret may still move
                in that time (a browser focusing its page, a shell printing
                its prompt), so a first press can be judged wrong for
                pointing where the caret was.
  text line     a line of text is typed with real key events (xdotool type),
                then a press, then --presses more presses for the timing; all
                of them are judged against the same drawn caret (nothing moves
                it in between).
  empty line    in multi-line inputs, Return is typed so that the caret stands
                on a new, empty last line, then a press.

Browsers load a local page (file://) with a <textarea> (focused at load) and
an <input>; the input is reached with Tab, then the address bar with Ctrl+L,
and each is judged as a row of its own. The terminal runs `cat`, so that after
Return the caret is at the start of an empty last line.

Truth, from the X server only (never from the accessibility bus):

  window        the active window (_NET_ACTIVE_WINDOW), whose absolute
                upper-left corner, width and height come from `xwininfo -id`.
  drawn caret   screenshots of the root window (`import -window root`) are
                taken every ~0.1 s for 1.4 s right after the press, while
                nothing is typed.
                Text carets blink (GTK, Qt, Gecko, Blink and LibreOffice all
                blink by default, for at least 10 s after the last key), so
                the pixels inside the active window that change between those
                screenshots are the caret. Of their connected groups, the
                caret is the tallest one at most 4 px wide (a bar caret), or
                failing that a block at most 24 px wide (a terminal's cell).
                Its bounding box is the drawn caret. This needs no knowledge
                of fonts or colours, and works the same for every toolkit.
                xfce4-terminal does not blink its cursor by default; its
                cursor blinking is switched on in its own settings
                (MiscCursorBlinks in terminalrc, misc-cursor-blinks in
                xfconf), which is not an accessibility setting.
                No other application setting is changed.

Judgement of each line:

  inputFrame right  it lies inside the active window (1 px slack) and
                    contains the drawn caret (2 px slack); wrong otherwise;
                    absent when the line has none. When no drawn caret was
                    found the press is "unchecked" and not counted.
  caretFrame right  its x, y and height are each within 3 px of the drawn
                    caret's left edge, top and height.

The right/wrong/absent counts cover the text-line press, the timing presses
after it and the empty-line press. A second table shows, for the text-line and
empty-line presses, the drawn caret next to the frames the probe reported.

Timing: press-to-line, from writing the line on the probe's standard input to
reading its answer, over the text-line press and the --presses presses after
it (p50 and p95 in ms).

Prints a markdown table. Run by hand, not in CI; about 5 minutes for all
applications on a 2-core machine.

Usage: bench/desktop_apps_benchmark.py [--probe PATH] [--apps gedit,mousepad,...]
                                       [--modes before,after] [--presses 20] [--json FILE]
                                       [--verbose] [--keep]
"""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import queue
import time

import numpy

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SESSION = os.path.join(ROOT, "scripts", "desktop-session.sh")
SCREEN = (1280, 800)  # the private desktop's screen
FIRST_PRESS_WAIT = 8.0  # seconds after the window came up, pressing until a line has both frames
TEXT = "The quick brown fox 42"
PAGE_TITLE = "Bench page"
PAGE = f"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{PAGE_TITLE}</title></head>
<body style="font: 16px sans-serif; margin: 40px">
<p><textarea id="area" rows="6" cols="40" autofocus></textarea></p>
<p><input id="line" type="text" size="40"></p>
</body></html>
"""
# Variables and flags that would ask an application for accessibility; none
# of them reaches an application or the probe.
ACCESSIBILITY_VARIABLES = ("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY", "GNOME_ACCESSIBILITY",
                           "ACCESSIBILITY_ENABLED", "NO_AT_BRIDGE", "GTK_MODULES")


class App:
    def __init__(self, name, toolkit, command, window_class, targets, prepare=None, ready_title=None):
        self.name = name
        self.toolkit = toolkit
        self.command = command  # a function of the work directory
        self.window_class = window_class  # a regular expression on WM_CLASS
        self.targets = targets  # [(label, keys before typing, multi-line)]
        self.prepare = prepare  # makes the profile in the work directory
        self.ready_title = ready_title  # the window's title once it can be typed into


def firefox_profile(work):
    profile = os.path.join(work, "firefox-profile")
    os.makedirs(profile, exist_ok=True)
    # First-run pages and notices only; nothing about accessibility.
    prefs = {"browser.shell.checkDefaultBrowser": False, "browser.startup.homepage_override.mstone": "ignore",
             "startup.homepage_welcome_url": "", "startup.homepage_welcome_url.additional": "",
             "browser.aboutwelcome.enabled": False, "datareporting.policy.dataSubmissionEnabled": False,
             "datareporting.policy.dataSubmissionPolicyBypassNotification": True,
             "toolkit.telemetry.reportingpolicy.firstRun": False, "browser.startup.firstrunSkipsHomepage": True,
             "app.update.auto": False, "browser.tabs.warnOnClose": False}
    with open(os.path.join(profile, "user.js"), "w") as out:
        for key, value in prefs.items():
            out.write(f"user_pref({json.dumps(key)}, {json.dumps(value)});\n")
    write_page(work)


def write_page(work):
    with open(os.path.join(work, "page.html"), "w") as out:
        out.write(PAGE)


def libreoffice_profile(work):
    user = os.path.join(work, "libreoffice", "user")
    os.makedirs(user, exist_ok=True)
    with open(os.path.join(user, "registrymodifications.xcu"), "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                  '<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
                  'xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                  'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
                  '<item oor:path="/org.openoffice.Office.Common/Misc">'
                  '<prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>\n'
                  '<item oor:path="/org.openoffice.Office.Common/Misc">'
                  '<prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>\n'
                  '</oor:items>\n')


def terminal_settings(work):
    # The cursor blinks, so that it can be found on screen (see above): in
    # terminalrc for xfce4-terminal 1.0, in xfconf for later versions.
    config = os.path.join(os.environ.get("XDG_CONFIG_HOME", os.path.join(os.environ["HOME"], ".config")),
                          "xfce4", "terminal")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "terminalrc"), "w") as out:
        out.write("[Configuration]\nMiscCursorBlinks=TRUE\n")
    subprocess.run(["xfconf-query", "-c", "xfce4-terminal", "-p", "/misc-cursor-blinks", "-n", "-t", "bool",
                    "-s", "true"], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


EDITOR = [("text view", [], True)]
BROWSER = [("textarea", [], True), ("input", ["Tab"], False), ("address bar", ["ctrl+l"], False)]
APPS = [
    App("gedit", "GTK 3", lambda w: ["gedit", "--standalone"], r"gedit", EDITOR),
    App("mousepad", "GTK 3", lambda w: ["mousepad"], r"mousepad", EDITOR),
    App("gnome-text-editor", "GTK 4", lambda w: ["gnome-text-editor", "--standalone"],
        r"gnome-text-editor|TextEditor", EDITOR),
    App("featherpad", "Qt 5", lambda w: ["featherpad"], r"featherpad", EDITOR),
    App("focuswriter", "Qt 6", lambda w: ["focuswriter"], r"focuswriter", EDITOR),
    App("firefox-esr", "Gecko (GTK 3)",
        lambda w: ["firefox-esr", "--no-remote", "-profile", os.path.join(w, "firefox-profile"),
                   "file://" + os.path.join(w, "page.html")],
        r"firefox|Navigator", BROWSER, prepare=firefox_profile, ready_title=PAGE_TITLE),
    App("chromium", "Blink",
        # Chromium's sandbox refuses to run as root.
        lambda w: ["chromium", *(["--no-sandbox"] if os.geteuid() == 0 else []),
                   "--user-data-dir=" + os.path.join(w, "chromium-profile"),
                   "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                   "file://" + os.path.join(w, "page.html")],
        r"chromium", BROWSER, prepare=write_page, ready_title=PAGE_TITLE),
    App("libreoffice-writer", "VCL",
        lambda w: ["soffice", "--writer", "--norestore", "--nologo",
                   "-env:UserInstallation=file://" + os.path.join(w, "libreoffice")],
        r"libreoffice-writer|soffice", [("document", [], True)], prepare=libreoffice_profile,
        ready_title="Writer"),
    App("xfce4-terminal", "VTE (GTK 3)", lambda w: ["xfce4-terminal", "--disable-server"], r"xfce4-terminal",
        [("terminal", [], True)], prepare=terminal_settings),
]
APPS_BY_NAME = {app.name: app for app in APPS}


# ---------------------------------------------------------------- X server truth

def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False).stdout


def active_window():
    match = re.search(r"window id # (0x[0-9a-f]+)", run("xprop", "-root", "_NET_ACTIVE_WINDOW"))
    if not match or int(match.group(1), 16) == 0:
        return None
    return match.group(1)


def window_info(window):
    """WM_CLASS, title and pid of a window."""
    text = run("xprop", "-id", window, "WM_CLASS", "_NET_WM_NAME", "WM_NAME", "_NET_WM_PID")
    found = {"class": "", "title": "", "pid": 0}
    for line in text.splitlines():
        if line.startswith("WM_CLASS"):
            found["class"] = line.split("=", 1)[-1].strip()
        elif line.startswith(("_NET_WM_NAME", "WM_NAME")) and "=" in line and not found["title"]:
            found["title"] = line.split("=", 1)[1].strip().strip('"')
        elif line.startswith("_NET_WM_PID") and "=" in line:
            found["pid"] = int(line.split("=", 1)[1])
    return found


def window_geometry(window):
    """Absolute x, y, width and height of a window, from xwininfo."""
    text = run("xwininfo", "-id", window)
    values = []
    for label in ("Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"):
        match = re.search(re.escape(label) + r"\s*(-?\d+)", text)
        if not match:
            return None
        values.append(int(match.group(1)))
    return values


def screenshot():
    """The root window as an array of rows of 24-bit pixels (ImageMagick's import)."""
    data = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], capture_output=True,
                          check=True).stdout
    pixels = numpy.frombuffer(data, dtype=numpy.uint8).reshape(SCREEN[1], SCREEN[0], 3).astype(numpy.uint32)
    return pixels[:, :, 0] << 16 | pixels[:, :, 1] << 8 | pixels[:, :, 2]


def components(mask):
    """Bounding boxes (x, y, width, height, pixels) of 8-connected groups of set pixels."""
    points = set(zip(*numpy.nonzero(mask)))
    boxes = []
    while points:
        stack = [points.pop()]
        ys, xs = [], []
        while stack:
            y, x = stack.pop()
            ys.append(y)
            xs.append(x)
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    neighbour = (y + dy, x + dx)
                    if neighbour in points:
                        points.remove(neighbour)
                        stack.append(neighbour)
        boxes.append((int(min(xs)), int(min(ys)), int(max(xs) - min(xs) + 1), int(max(ys) - min(ys) + 1), len(xs)))
    return boxes


def drawn_caret(geometry):
    """The blinking caret inside the window, looked for twice (something else may have been redrawn)."""
    return blinking_caret(geometry) or blinking_caret(geometry)


def blinking_caret(geometry, duration=1.4, step=0.1):
    """The blinking caret inside the window: [x, y, width, height] on the screen, or None."""
    wx, wy, ww, wh = geometry
    frames = []
    end = time.monotonic() + duration
    while time.monotonic() < end or len(frames) < 4:
        shot = screenshot()
        frames.append(shot[max(wy, 0):wy + wh, max(wx, 0):wx + ww].copy())
        time.sleep(step)
    stack = numpy.stack(frames)
    channels = [(stack >> shift) & 0xFF for shift in (0, 8, 16)]
    changed = numpy.zeros(stack.shape[1:], dtype=bool)
    for channel in channels:
        changed |= (channel.max(axis=0).astype(int) - channel.min(axis=0).astype(int)) > 40
    if changed.sum() == 0 or changed.sum() > 20000:
        return None
    boxes = [box for box in components(changed) if 6 <= box[3] <= 80]
    bars = [box for box in boxes if box[2] <= 4]
    blocks = [box for box in boxes if 4 < box[2] <= 24]
    chosen = max(bars or blocks or [None], key=lambda box: box[3] if box else 0)
    if chosen is None:
        return None
    x, y, width, height, _ = chosen
    return [wx + max(-wx, 0) + x, wy + max(-wy, 0) + y, width, height]


# ---------------------------------------------------------------- judgement

def has_both_frames(line):
    return '"inputFrame":{' in line and '"caretFrame":{' in line


def frame(payload, name):
    value = payload.get(name)
    if not value:
        return None
    return [value["x"], value["y"], value["width"], value["height"]]


def judge(line, geometry, caret):
    """("right"|"wrong"|"absent"|"unchecked") for the input's frame and the caret's frame."""
    try:
        payload = json.loads(line.split("\t", 1)[1])
    except (IndexError, ValueError):
        payload = {}
    verdicts = {}
    field = frame(payload, "inputFrame")
    if field is None:
        verdicts["input"] = "absent"
    elif caret is None or geometry is None:
        verdicts["input"] = "unchecked"
    else:
        fx, fy, fw, fh = field
        wx, wy, ww, wh = geometry
        inside = fx >= wx - 1 and fy >= wy - 1 and fx + fw <= wx + ww + 1 and fy + fh <= wy + wh + 1
        cx, cy, cw, ch = caret
        holds = fx - 2 <= cx and fy - 2 <= cy and cx + cw <= fx + fw + 2 and cy + ch <= fy + fh + 2
        verdicts["input"] = "right" if inside and holds else "wrong"
    point = frame(payload, "caretFrame")
    if point is None:
        verdicts["caret"] = "absent"
    elif caret is None:
        verdicts["caret"] = "unchecked"
    else:
        close = (abs(point[0] - caret[0]) <= 3 and abs(point[1] - caret[1]) <= 3 and
                 abs(point[3] - caret[3]) <= 3)
        verdicts["caret"] = "right" if close else "wrong"
    return verdicts


# ---------------------------------------------------------------- one application in one desktop

class Probe:
    def __init__(self, path, env, log):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env,
                                     text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def press(self, timeout=10):
        """The line for one press and how long it took, in ms."""
        start = time.monotonic()
        self.proc.stdin.write("\n")
        self.proc.stdin.flush()
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            line = None
        return (line if line is not None else "(no line)"), (time.monotonic() - start) * 1000

    def stop(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def clean_environment(work):
    env = {key: value for key, value in os.environ.items() if key not in ACCESSIBILITY_VARIABLES}
    env["TMPDIR"] = os.path.join(work, "tmp")
    os.makedirs(env["TMPDIR"], exist_ok=True)
    return env


def wait_for_window(app, timeout):
    """The app's window once it is the active one."""
    return wait_until_ready(app, timeout, with_title=False, poll=0.05)


def wait_until_ready(app, timeout, with_title=True, poll=0.1):
    """Waits until the active window is the app's, with its title when it has one to wait for."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        window = active_window()
        if window:
            info = window_info(window)
            if re.search(app.window_class, info["class"], re.IGNORECASE) and (
                    not with_title or not app.ready_title or app.ready_title in info["title"]):
                return window
        time.sleep(poll)
    return None


def toolkit_of(pid, fallback):
    """The toolkit the window's process has loaded, from its memory map."""
    try:
        with open(f"/proc/{pid}/maps") as maps:
            text = maps.read()
    except OSError:
        return fallback
    for library, name in (("libvclplug_gtk3", "VCL gtk3"), ("libvclplug_gen", "VCL x11"),
                          ("libvclplug_kf5", "VCL kf5"), ("libvclplug_qt5", "VCL qt5"),
                          ("libQt6Core", "Qt 6"), ("libQt5Core", "Qt 5")):
        if library in text:
            return name
    return fallback


def key(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=False)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "40", text], check=False)


def run_one(args):
    app = APPS_BY_NAME[args.inner_app]
    work = args.work
    os.makedirs(work, exist_ok=True)
    env = clean_environment(work)
    for name in ACCESSIBILITY_VARIABLES:
        os.environ.pop(name, None)
    result = {"app": app.name, "mode": args.inner_mode, "toolkit": app.toolkit, "rows": [], "notes": []}
    if app.prepare:
        app.prepare(work)
    app_proc = None
    probe = None
    app_log = open(os.path.join(work, "app.log"), "w")
    probe_log = open(os.path.join(work, "probe.log"), "w")

    def stop_app(*_):
        if app_proc and app_proc.poll() is None:
            try:
                os.killpg(app_proc.pid, signal.SIGTERM)
                app_proc.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(app_proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def on_signal(number, _):
        stop_app()
        sys.exit(128 + number)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)

    def start_app():
        return subprocess.Popen(app.command(work), stdin=subprocess.DEVNULL, stdout=app_log, stderr=app_log, env=env,
                                cwd=work, start_new_session=True)

    try:
        first = []
        if args.inner_mode == "before":
            app_proc = start_app()
            window = wait_for_window(app, 90)
            if window is None:
                result["notes"].append("the window never became active")
                return result
            probe = Probe(args.probe, env, probe_log)
            since = time.monotonic()
            first.append(probe.press())
        else:
            probe = Probe(args.probe, env, probe_log)
            line, _ = probe.press()
            if not line.startswith("fn-space"):
                result["notes"].append(f"the probe did not answer before the app: {line}")
            app_proc = start_app()
            window = wait_for_window(app, 90)
            if window is None:
                result["notes"].append("the window never became active")
                return result
            since = time.monotonic()
            first.append(probe.press())
        time.sleep(0.5)
        first.append(probe.press())
        # More presses, every 0.25 s, until one has both frames (judged or not).
        complete = [index for index, (line, _) in enumerate(first) if has_both_frames(line)]
        presses = len(first)
        while not complete and time.monotonic() - since < FIRST_PRESS_WAIT:
            time.sleep(0.25)
            line, ms = probe.press()
            presses += 1
            if has_both_frames(line):
                complete = [presses - 1]
                result["first_complete"] = {"press": presses, "seconds": time.monotonic() - since}
        if complete and "first_complete" not in result:
            result["first_complete"] = {"press": complete[0] + 1, "seconds": None}
        window = wait_until_ready(app, 60)
        if window is None:
            result["notes"].append("the window never got its title: " + window_info(active_window() or "0")["title"])
            return result
        time.sleep(1.0)
        geometry = window_geometry(window)
        result["toolkit"] = toolkit_of(window_info(window)["pid"], app.toolkit)
        # The caret as it stands before anything is typed, for the first presses.
        caret = drawn_caret(geometry)
        result["first"] = [{"line": line, "ms": ms, **judge(line, geometry, caret)} for line, ms in first]
        result["first_caret"] = caret
        if caret is None:
            result["notes"].append("no blinking caret on screen before typing (first presses unchecked)")

        if app.name == "xfce4-terminal":
            type_text("cat")
            key("Return")
            time.sleep(0.5)
        for label, keys, multiline in app.targets:
            row = {"target": label, "presses": [], "ms": []}
            if keys:
                key(*keys)
                time.sleep(0.5)
            type_text(TEXT)
            time.sleep(0.5)
            window = active_window() or window
            geometry = window_geometry(window)
            line, ms = probe.press()
            caret = drawn_caret(geometry)
            row["window"] = geometry
            if caret is None:
                result["notes"].append(f"{label}: no blinking caret on screen after the text was typed")
            elif caret == result["first_caret"]:
                result["notes"].append(f"{label}: the caret did not move when the text was typed")
            row["text"] = {"line": line, "drawn": caret, **judge(line, geometry, caret)}
            row["presses"].append(judge(line, geometry, caret))
            row["ms"].append(ms)
            for _ in range(args.presses):
                time.sleep(0.05)
                line, ms = probe.press()
                row["presses"].append(judge(line, geometry, caret))
                row["ms"].append(ms)
            if multiline:
                key("Return")
                time.sleep(0.5)
                line, ms = probe.press()
                caret = drawn_caret(geometry)
                row["empty"] = {"line": line, "drawn": caret, **judge(line, geometry, caret)}
                if caret is None:
                    result["notes"].append(f"{label}: no blinking caret on screen after Return")
                elif row["text"]["drawn"] is not None and caret[1] <= row["text"]["drawn"][1]:
                    result["notes"].append(f"{label}: the caret did not go down a line after Return")
                row["presses"].append(judge(line, geometry, caret))
            result["rows"].append(row)
        return result
    finally:
        if probe:
            probe.stop()
        stop_app()
        app_log.close()
        probe_log.close()
        with open(args.out, "w") as out:
            json.dump(result, out, indent=1)


# ---------------------------------------------------------------- the table

def counts(presses, what):
    tally = {kind: sum(1 for press in presses if press[what] == kind)
             for kind in ("right", "wrong", "absent", "unchecked")}
    text = f"{tally['right']}/{tally['wrong']}/{tally['absent']}"
    if tally["unchecked"]:
        text += f" (+{tally['unchecked']} unchecked)"
    return text


def short(verdict):
    """One press as: ok, or what is missing or wrong."""
    if verdict["input"] == "right" and verdict["caret"] == "right":
        return "ok"
    if verdict["input"] == "absent" and verdict["caret"] == "absent":
        return "{}" if verdict["line"].startswith("fn-space") else "no line"
    parts = []
    for name, field in (("input", "input"), ("caret", "caret")):
        if verdict[field] != "right":
            parts.append(f"{name} {verdict[field]}")
    return ", ".join(parts)


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, round(fraction * (len(ordered) - 1))))
    return ordered[index]


def table(results):
    lines = ["| application | toolkit | mode | inputFrame right/wrong/absent | caretFrame right/wrong/absent | "
             "empty-last-line caret | first press | p50 ms | p95 ms |",
             "|---|---|---|---|---|---|---|---|---|"]
    notes = []
    for result in results:
        name = result["app"]
        if not result.get("rows"):
            lines.append(f"| {name} | {result['toolkit']} | {result['mode']} | – | – | – | "
                         f"{'; '.join(short(v) for v in result.get('first', [])) or '–'} | – | – |")
        first = "; ".join(short(v) for v in result.get("first", [])) or "–"
        done = result.get("first_complete")
        if result.get("first") and not done:
            first += f"; none complete in {FIRST_PRESS_WAIT:g} s"
        elif done and done["press"] > 2:
            first += f"; complete from press {done['press']} ({done['seconds']:.1f} s)"
        for row in result.get("rows", []):
            label = name if len(result["rows"]) == 1 else f"{name} ({row['target']})"
            empty = row.get("empty")
            if empty is None:
                empty_text = "n/a"
            elif empty["caret"] == "right":
                empty_text = "right"
            else:
                empty_text = empty["caret"]
            lines.append(f"| {label} | {result['toolkit']} | {result['mode']} | {counts(row['presses'], 'input')} | "
                         f"{counts(row['presses'], 'caret')} | {empty_text} | {first} | "
                         f"{statistics.median(row['ms']):.1f} | {percentile(row['ms'], 0.95):.1f} |")
        for note in result.get("notes", []):
            notes.append(f"- {name} ({result['mode']}): {note}")
    details = ["", "| application | mode | case | drawn caret x,y,w,h | caretFrame | inputFrame |",
               "|---|---|---|---|---|---|"]
    for result in results:
        cases = [("first press", {"line": press["line"], "drawn": result.get("first_caret")})
                 for press in result.get("first", [])[:1]]
        for row in result.get("rows", []):
            label = row["target"]
            cases.append((f"{label}: text", row["text"]))
            if "empty" in row:
                cases.append((f"{label}: empty line", row["empty"]))
        for case, seen in cases:
            try:
                payload = json.loads(seen["line"].split("\t", 1)[1])
            except (IndexError, ValueError):
                payload = {}
            shown = [",".join(f"{v:g}" for v in value) if value else "–"
                     for value in (seen.get("drawn"), frame(payload, "caretFrame"), frame(payload, "inputFrame"))]
            details.append(f"| {result['app']} | {result['mode']} | {case} | {' | '.join(shown)} |")
    return "\n".join(lines + ([""] + notes if notes else []) + details)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--probe", default=None, help="keychord-probe (default: found under build/)")
    parser.add_argument("--apps", default=",".join(app.name for app in APPS))
    parser.add_argument("--modes", default="before,after")
    parser.add_argument("--presses", type=int, default=20)
    parser.add_argument("--json", help="also write every line and verdict to this file")
    parser.add_argument("--verbose", action="store_true", help="print every judged line")
    parser.add_argument("--keep", action="store_true",
                        help="keep the temporary directory (the applications' and the probe's logs)")
    parser.add_argument("--inner-app", help=argparse.SUPPRESS)
    parser.add_argument("--inner-mode", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    parser.add_argument("--out", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.inner_app:
        run_one(args)
        return

    probe = args.probe
    if probe is None:
        found = subprocess.run(["find", os.path.join(ROOT, "build"), "-name", "keychord-probe", "-type", "f"],
                               capture_output=True, text=True).stdout.split()
        if not found:
            sys.exit("no keychord-probe under build/: build it, or give --probe")
        probe = sorted(found, key=os.path.getmtime)[-1]
    probe = os.path.abspath(probe)
    subprocess.run([os.path.join(ROOT, "scripts", "install-deps.sh"), "desktop-apps"], check=True)

    names = args.apps.split(",")
    for name in names:
        if name not in APPS_BY_NAME:
            sys.exit(f"unknown application {name}; known: {', '.join(APPS_BY_NAME)}")
    temp = tempfile.mkdtemp(prefix="desktop-apps-bench-")
    results = []
    started = time.monotonic()
    try:
        for name in names:
            for mode in args.modes.split(","):
                work = os.path.join(temp, f"{name}-{mode}")
                out = os.path.join(temp, f"{name}-{mode}.json")
                print(f"{name} {mode} ...", file=sys.stderr, flush=True)
                session = subprocess.Popen([SESSION, sys.executable, os.path.abspath(__file__), "--inner-app", name,
                                            "--inner-mode", mode, "--work", work, "--out", out, "--probe", probe,
                                            "--presses", str(args.presses)],
                                           start_new_session=True, stdin=subprocess.DEVNULL)
                try:
                    session.wait(timeout=600)
                except subprocess.TimeoutExpired:
                    os.killpg(session.pid, signal.SIGTERM)
                    session.wait()
                try:
                    with open(out) as data:
                        result = json.load(data)
                except (OSError, ValueError):
                    result = {"app": name, "mode": mode, "toolkit": APPS_BY_NAME[name].toolkit, "rows": [],
                              "notes": [f"the run failed (desktop session status {session.returncode})"]}
                results.append(result)
                if args.verbose:
                    print(json.dumps(result, indent=1), file=sys.stderr)
    finally:
        if args.keep:
            print(f"kept {temp}", file=sys.stderr)
        else:
            shutil.rmtree(temp, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)
    print(table(results))
    print(f"\n{len(results)} runs in {time.monotonic() - started:.0f} s; probe {probe}")


if __name__ == "__main__":
    main()
