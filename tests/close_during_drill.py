#!/usr/bin/env python3
"""Runs a drill in the real program, closes it through the desktop, and listens.

Run inside a private desktop set up by the calling script (tests/lib/session.sh), with a
private PulseAudio server whose null sink the program plays into:

  close_during_drill.py x11 EXE
      X display with openbox: the window is driven with xdotool and closed through openbox
      (_NET_CLOSE_WINDOW, which openbox turns into WM_DELETE_WINDOW).
  close_during_drill.py wayland EXE WESTON_PID
      headless weston: the window is driven through its accessible objects over AT-SPI (the
      accessibility bus runs on the private session bus), and closed by weston itself
      (xdg_toplevel.close, which the test module close-windows.so sends on SIGUSR2).

The drill runs with a 2 s prepare and a 1 s draw-and-anchor phase, so cues start at Start
(get ready), at 2 s (draw) and at 3 s (shoot or let down). The null sink's monitor is recorded
and every cue onset (sound after silence) is stamped with the time it was heard. Once the draw
cue has been heard where it belongs, the window is closed 150 ms before the next phase end.
Then:
  - the process ends within 300 ms of the close request, with exit code 0;
  - no cue starts after the close request: the phase end that was due never plays its cue;
  - where the calling script runs the stand-in screen saver service (session_screensaver), the
    screen was kept awake during the drill and the service was told when the window closed.
Only when the time to end is all that failed does the drill run once more, and then it must
pass; both runs are printed.
"""
import os
import signal
import subprocess
import sys
import threading
import time

RATE = 8000  # recording rate: plenty to tell sound from silence
CHUNK = 40  # samples per reading, 5 ms
LOUD = 300  # a 16-bit sample above this is sound; silence is digital zero
QUIET_BEFORE_ONSET = 0.1  # an onset follows at least this much silence
PREPARE, DRAW = 2, 1  # whole seconds read the same in every locale
CLOSE_LEAD = 0.15
EXIT_LIMIT = 0.3


class Listener:
    """Records the null sink's monitor and stamps each chunk with the time it arrived."""

    def __init__(self):
        self.chunks = []  # (time, loud)
        self.proc = subprocess.Popen(
            ["parec", "--device=null.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=1", "--latency-msec=10"],
            stdout=subprocess.PIPE, bufsize=0)
        threading.Thread(target=self._read, daemon=True).start()
        # The sound server hands the first recording over with a delay: go on once it flows.
        deadline = time.monotonic() + 10
        while len(self.chunks) < 40 and time.monotonic() < deadline:
            time.sleep(0.02)

    def _read(self):
        while True:
            data = self.proc.stdout.read(CHUNK * 2)
            if not data:
                return
            now = time.monotonic()
            self.chunks.append((now, max(abs(s) for s in memoryview(data).cast("h")) > LOUD))

    def onsets(self):
        found, quiet_since = [], None
        for stamp, loud in list(self.chunks):
            if not loud:
                quiet_since = stamp if quiet_since is None else quiet_since
            elif quiet_since is not None:
                if stamp - quiet_since >= QUIET_BEFORE_ONSET:
                    found.append(stamp)
                quiet_since = None
        return found

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()


class X11Window:
    """The window on an X display, driven like a user would with xdotool."""

    def __init__(self):
        found = run("timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quivrel$")
        self.wid = found.splitlines()[0]
        run("xdotool", "windowactivate", "--sync", self.wid)

    def set_times(self, prepare, draw):
        for y, seconds in ((48, prepare), (96, draw)):
            run("xdotool", "mousemove", "--window", self.wid, "196", str(y), "click", "1",
                "key", "ctrl+a", "type", str(seconds))

    def press_start(self):
        run("xdotool", "mousemove", "--window", self.wid, "72", "204", "click", "1")

    def close(self):
        run("wmctrl", "-i", "-c", self.wid)


class AccessibleWindow:
    """The window through its accessible objects, found by their names, over AT-SPI."""

    def __init__(self, app, weston_pid):
        import pyatspi  # only this driver needs it

        self.weston_pid = weston_pid
        deadline = time.monotonic() + 30
        self.app = None
        while self.app is None and time.monotonic() < deadline:
            for candidate in pyatspi.Registry.getDesktop(0):
                if candidate is not None and candidate.get_process_id() == app.pid:
                    self.app = candidate
            time.sleep(0.1)
        if self.app is None:
            raise RuntimeError("the program did not appear on the accessibility bus")

    def find(self, role, name):
        stack = [self.app]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            if node.getRoleName() == role and node.name == name:
                return node
            stack.extend(node)
        raise RuntimeError(f"no {role} named {name!r}")

    def set_times(self, prepare, draw):
        for name, seconds in (("Prepare time", prepare), ("Draw and anchor time", draw)):
            box = self.find("text", name)
            box.queryEditableText().setTextContents(str(seconds))
            shown = box.queryText().getText(0, -1)
            if shown != str(seconds):
                raise RuntimeError(f"{name} shows {shown!r} after setting {seconds}")

    def press_start(self):
        action = self.find("push button", "Start").queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press"))

    def close(self):
        os.kill(self.weston_pid, signal.SIGUSR2)


class Failure(Exception):
    def __init__(self, message, timing=False):
        super().__init__(message)
        self.timing = timing  # only the time the program took to end was wrong


class ScreenSaverLog:
    """What the stand-in screen saver service (tests/lib/fake_screensaver.py) was asked, from
    the moment this object is made; nothing to check when no stand-in runs."""

    def __init__(self):
        self.path = os.environ.get("SESSION_SCREENSAVER_LOG")
        self.start = os.path.getsize(self.path) if self.path else 0

    def calls(self):
        with open(self.path, encoding="utf-8") as log:
            log.seek(self.start)
            return [line.split() for line in log]

    def held(self, calls=None):
        """The cookies granted and not given back."""
        calls = self.calls() if calls is None else calls
        returned = {c[1] for c in calls if c[0] == "uninhibit"}
        return [c[1] for c in calls if c[0] == "inhibit" and c[1] not in returned]

    def given_back(self):
        """Waits until every hold is given back or its holder has left the bus without that;
        returns the cookies never given back and how many holds there were."""
        deadline = time.monotonic() + 5
        while True:
            calls = self.calls()
            kept = self.held(calls)
            holders = {c[2] for c in calls if c[0] == "inhibit"}
            gone = {c[1] for c in calls if c[0] == "gone"}
            if not kept or holders <= gone or time.monotonic() > deadline:
                return kept, sum(c[0] == "inhibit" for c in calls)
            time.sleep(0.02)


def attempt(mode, exe, app_log):
    def fail(message, timing=False):
        with open(app_log, encoding="utf-8", errors="replace") as log:
            raise Failure(message + "\n" + log.read(), timing)

    screen = ScreenSaverLog()
    listener = Listener()
    with open(app_log, "w") as log:
        app = subprocess.Popen([exe], cwd="/", stdout=log, stderr=subprocess.STDOUT)
    try:
        window = X11Window() if mode == "x11" else AccessibleWindow(app, int(sys.argv[3]))
        window.set_times(PREPARE, DRAW)
        # The drill starts after this moment, so every phase end is due after it too.
        started = time.monotonic()
        window.press_start()

        # The draw cue at the end of the prepare phase shows that the drill runs and that a cue
        # is heard where it belongs.
        draw_heard = None
        while time.monotonic() < started + PREPARE + 1.0 and draw_heard is None:
            time.sleep(0.02)
            draw_heard = next((t for t in listener.onsets() if t > started + PREPARE), None)
        if draw_heard is None:
            fail(f"no draw cue heard; onsets at {[round(t - started, 3) for t in listener.onsets()]} s")
        if screen.path and not screen.held():
            fail("the screen is not kept awake during the drill")

        # Ticks never come early, so the next phase end is due at least a whole drill cycle after
        # Start; it would play its cue right after the close.
        time.sleep(max(0.0, started + PREPARE + DRAW - CLOSE_LEAD - time.monotonic()))
        closed = time.monotonic()
        window.close()
        try:
            app.wait(timeout=5)
        except subprocess.TimeoutExpired:
            fail("the program did not end after the close")
        ended = time.monotonic()
        time.sleep(0.3)  # anything still on its way through the sound server or the bus
    finally:
        if app.poll() is None:
            app.kill()
        listener.stop()

    late = [round(t - closed, 3) for t in listener.onsets() if t > closed]
    print(f"cues heard at {[round(t - started, 3) for t in listener.onsets()]} s after Start")
    print(f"close requested {closed - started:.3f} s after Start; the program ended "
          f"{1000 * (ended - closed):.0f} ms after the request, exit code {app.returncode}")
    if late:
        fail(f"cues started after the close request, at {late} s")
    if app.returncode != 0:
        fail(f"the program ended with exit code {app.returncode}")
    if screen.path:
        kept, granted = screen.given_back()
        if kept:
            fail(f"the program left the bus without telling the screen saver that the drill ended "
                 f"(cookies {kept}; it was told {screen.calls()})")
        print(f"the screen was kept awake during the drill and given back at the close ({granted} hold)")
    if ended - closed > EXIT_LIMIT:
        fail(f"the program took {1000 * (ended - closed):.0f} ms to end (limit {1000 * EXIT_LIMIT:.0f} ms)",
             timing=True)


def main():
    mode, exe = sys.argv[1], os.path.abspath(sys.argv[2])
    app_log = os.path.join(os.environ["SESSION_DIR"], "close-app.log")
    try:
        attempt(mode, exe, app_log)
    except Failure as first:
        print(first)
        if not first.timing:
            sys.exit(1)
        # A machine busy with other work may hold the program's last steps back for a moment;
        # a program that is slow to end is slow twice.
        print("once more, to tell a slow ending from a busy machine")
        try:
            attempt(mode, exe, app_log)
        except Failure as second:
            print(second)
            sys.exit(1)
    print("close during drill passed")


if __name__ == "__main__":
    main()
