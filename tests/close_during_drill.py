#!/usr/bin/env python3
"""Closes the real program through the window manager while a drill runs, and listens.

Run by window_manager.sh, inside its private X display (openbox managing it) and PulseAudio
server: close_during_drill.py EXE

The drill runs with a 2 s prepare and a 1 s draw-and-anchor phase, so cues start at Start
(get ready), at 2 s (draw) and at 3 s (shoot or let down). The null sink's monitor is recorded
and every cue onset (sound after silence) is stamped with the time it was heard. Once the draw
cue has been heard where it belongs, the window is closed through openbox (_NET_CLOSE_WINDOW,
which openbox turns into WM_DELETE_WINDOW) 150 ms before the next phase end. Then:
  - the process ends within 300 ms of the close request;
  - no cue starts after the close request: the phase end that was due never plays its cue.
"""
import os
import subprocess
import sys
import threading
import time

RATE = 8000  # recording rate: plenty to tell sound from silence
CHUNK = 40  # samples per reading, 5 ms
LOUD = 300  # a 16-bit sample above this is sound; silence is digital zero
QUIET_BEFORE_ONSET = 0.1  # an onset follows at least this much silence
PREPARE, DRAW = 2.0, 1.0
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
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        size = CHUNK * 2
        while True:
            data = self.proc.stdout.read(size)
            if not data:
                return
            now = time.monotonic()
            samples = memoryview(data).cast("h")
            self.chunks.append((now, max(abs(s) for s in samples) > LOUD))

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


def fail(message, app_log):
    print(message)
    with open(app_log, encoding="utf-8", errors="replace") as log:
        sys.stdout.write(log.read())
    sys.exit(1)


def main():
    exe = os.path.abspath(sys.argv[1])
    app_log = os.path.join(os.environ["SESSION_DIR"], "close-app.log")
    listener = Listener()
    # The sound server hands the first recording over with a delay: start once it flows.
    deadline = time.monotonic() + 10
    while len(listener.chunks) < 40 and time.monotonic() < deadline:
        time.sleep(0.02)
    with open(app_log, "w") as log:
        app = subprocess.Popen([exe], cwd="/", stdout=log, stderr=subprocess.STDOUT)
    try:
        wid = run("timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quivrel$")
        wid = wid.splitlines()[0]
        run("xdotool", "windowactivate", "--sync", wid)
        for y, seconds in ((48, PREPARE), (96, DRAW)):
            run("xdotool", "mousemove", "--window", wid, "196", str(y), "click", "1",
                "key", "ctrl+a", "type", str(int(seconds)))
        # The drill starts after this moment, so every phase end is due after it too.
        started = time.monotonic()
        run("xdotool", "mousemove", "--window", wid, "72", "204", "click", "1")

        # The draw cue at the end of the prepare phase shows that the drill runs and that a cue
        # is heard where it belongs.
        draw_heard = None
        while time.monotonic() < started + PREPARE + 1.0 and draw_heard is None:
            time.sleep(0.02)
            draw_heard = next((t for t in listener.onsets() if t > started + PREPARE), None)
        if draw_heard is None:
            fail(f"no draw cue heard; onsets at {[round(t - started, 3) for t in listener.onsets()]}", app_log)

        # Ticks never come early, so the next phase end is at least a draw-and-anchor phase after
        # the draw cue began; it would play its cue right after the close.
        close_at = started + PREPARE + DRAW - CLOSE_LEAD
        time.sleep(max(0.0, close_at - time.monotonic()))
        closed = time.monotonic()
        run("wmctrl", "-i", "-c", wid)
        try:
            app.wait(timeout=5)
        except subprocess.TimeoutExpired:
            fail("the program did not end after the close", app_log)
        ended = time.monotonic()
        time.sleep(0.3)  # anything still on its way through the sound server
    finally:
        if app.poll() is None:
            app.kill()
        listener.stop()

    late = [round(t - closed, 3) for t in listener.onsets() if t > closed]
    print(f"cues heard at {[round(t - started, 3) for t in listener.onsets()]} s after Start")
    print(f"draw cue heard {draw_heard - started:.3f} s after Start; close requested "
          f"{closed - started:.3f} s after Start; the program ended {1000 * (ended - closed):.0f} ms "
          f"after the request, exit code {app.returncode}")
    if ended - closed > EXIT_LIMIT:
        fail(f"the program took {1000 * (ended - closed):.0f} ms to end (limit {1000 * EXIT_LIMIT:.0f} ms)",
             app_log)
    if late:
        fail(f"cues started after the close request, at {late} s", app_log)
    if app.returncode != 0:
        fail(f"the program ended with exit code {app.returncode}", app_log)
    print("close during drill passed")


if __name__ == "__main__":
    main()
