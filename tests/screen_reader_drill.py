#!/usr/bin/python3
# Drives a short drill of the running program through AT-SPI, the way a screen reader user's
# tools would, and checks what Orca said meanwhile:
#   screen_reader_drill.py ORCA_DEBUG_FILE SPEECH_DISPATCHER_LOG
#
# The keyboard focus is put on Start and left there; both times are set to a second and the
# percentage to 100, Start is pressed through its action, the percentage goes to 0 after
# the first "SHOOT" and Stop is pressed after the first "Let Down". Every text the status line
# took from Start on must then have been spoken by Orca, once, in that order, with nothing else
# in between; it must have reached speech-dispatcher's output module and been flashed on the
# braille display (Orca logs its braille lines with no display attached); and the focus must
# still be where it was.
import html
import os
import re
import sys
import time
from datetime import datetime

import pyatspi
from gi.repository import GLib

STATUSES = ("Prepare", "Prepare done", "SHOOT", "Let Down")
SETTLE_SECONDS = 0.5  # Orca counts as done when its debug output stays put this long
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    sys.exit("gave up waiting for " + what)


def descendants(node):
    for child in node:
        if child is not None:
            yield child
            yield from descendants(child)


def find_program():
    def quivrel():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "Quivrel":
                controls = {(c.getRole(), c.name): c for c in descendants(app)}
                if (pyatspi.ROLE_PUSH_BUTTON, "Start") in controls:
                    return app, controls
        return None

    return wait_for("the program's window on the accessibility bus", quivrel, 30)


def settled(path):
    """Waits until Orca has stopped writing, which it does while it handles anything."""
    last = -1
    since = time.monotonic()
    deadline = since + 20
    while time.monotonic() < deadline:
        size = os.path.getsize(path)
        if size != last:
            last, since = size, time.monotonic()
        elif time.monotonic() - since >= SETTLE_SECONDS:
            return size
        time.sleep(0.05)
    sys.exit("Orca kept writing for 20 s")


def read_from(path, offset):
    with open(path, encoding="utf-8", errors="replace") as f:
        f.seek(offset)
        return f.read()


def spoken_by_orca(text):
    # "12:00:00.123456 - SPEECH OUTPUT: 'SHOOT.'{...voice...}"; Orca ends an utterance with a
    # full stop.
    return [(m.group(1), m.group(2).rstrip("."))
            for m in re.finditer(r"^(\d\d:\d\d:\d\d\.\d+) - SPEECH OUTPUT: '(.*?)'(?:\{.*\})?$", text, re.M)]


def given_to_speech_module(text):
    # "...Command sent to output module: |<speak><mark name="0:5"/>SHOOT.<mark .../></speak>| (0)"
    return [html.unescape(re.sub(r"<[^>]*>", "", m.group(1))).rstrip(".")
            for m in re.finditer(r"Command sent to output module: \|(<speak>.*?</speak>)\|", text)]


def braille_lines(text):
    return re.findall(r"BRAILLE LINE:  '(.*)'$", text, re.M)


def orca_focus(text):
    return set(re.findall(r"EVENT MANAGER: locusOfFocus: (\[[^]]*\]|None)", text))


def main():
    orca_debug, speech_log = sys.argv[1:3]
    _, controls = find_program()
    start = controls[(pyatspi.ROLE_PUSH_BUTTON, "Start")]
    stop = controls[(pyatspi.ROLE_PUSH_BUTTON, "Stop")]
    frame = start.parent
    status_line = controls[(pyatspi.ROLE_LABEL, "-")]  # the form's text before any drill
    percentage = controls[(pyatspi.ROLE_TEXT, "Shot percentage")].queryEditableText()
    controls[(pyatspi.ROLE_TEXT, "Prepare time")].queryEditableText().setTextContents("1")
    controls[(pyatspi.ROLE_TEXT, "Draw and anchor time")].queryEditableText().setTextContents("1")
    percentage.setTextContents("100")

    start.queryComponent().grabFocus()
    wait_for("the focus on Start", lambda: start.getState().contains(pyatspi.STATE_FOCUSED), 10)
    wait_for("Orca to follow the focus to Start",
             lambda: "[push button | Start]" in orca_focus(read_from(orca_debug, 0)), 10)
    orca_mark = settled(orca_debug)
    focus_braille = braille_lines(read_from(orca_debug, 0))[-1]  # Start, as shown
    speech_mark = os.path.getsize(speech_log)

    shown = []  # (time, text) of each status the status line took
    speech_deadline = []

    def on_name_changed(event):
        if event.source != status_line:
            return
        name = event.source.name
        shown.append((time.time(), name))
        if name == "SHOOT":
            percentage.setTextContents("0")  # read at the next decision
        elif name == "Let Down":
            stop.queryAction().doAction(0)
            speech_deadline.append(time.monotonic() + 10)
            GLib.timeout_add(50, until_spoken)

    def until_spoken():
        if len(spoken_by_orca(read_from(orca_debug, orca_mark))) < len(shown) \
                and time.monotonic() < speech_deadline[0]:
            return True  # look again
        pyatspi.Registry.stop()
        return False

    def press_start():
        start.queryAction().doAction(0)
        return False

    def give_up():
        fail("no \"Let Down\" within 30 s; the status line took " + repr([s for _, s in shown]))
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(on_name_changed, "object:property-change:accessible-name")
    GLib.timeout_add_seconds(30, give_up)
    GLib.idle_add(press_start)
    pyatspi.Registry.start()

    settled(orca_debug)  # anything Orca had still to say about the drill
    statuses = [s for _, s in shown]
    orca_text = read_from(orca_debug, orca_mark)
    orca_said = spoken_by_orca(orca_text)
    module_got = given_to_speech_module(read_from(speech_log, speech_mark))
    print("status line:", statuses)
    print("Orca said:  ", [s for _, s in orca_said])
    print("speech-dispatcher's output module got:", module_got)
    # The braille display goes back to the focus a few seconds after each flash.
    flashed = [line for line in braille_lines(orca_text) if line != focus_braille]
    print("braille flashed:", flashed)

    if statuses[:1] != ["Prepare"] or not set(STATUSES) <= set(statuses):
        fail("the drill did not show all four statuses, beginning with \"Prepare\"")
    if [s for _, s in orca_said] != statuses:
        fail("Orca did not speak each status once, in order, and nothing else")
    if module_got != statuses:
        fail("speech-dispatcher's output module did not get each status once, in order")
    if flashed != statuses:
        fail("the braille display did not show each status once, in order")
    if not start.getState().contains(pyatspi.STATE_FOCUSED):
        fail("the keyboard focus left Start")
    if not frame.getState().contains(pyatspi.STATE_ACTIVE):
        fail("the window is no longer the active one")
    if orca_focus(orca_text) - {"[push button | Start]"}:
        fail("Orca's focus moved: " + repr(sorted(orca_focus(orca_text))))

    if len(orca_said) == len(shown):
        today = datetime.now().date()
        delays = [datetime.combine(today, datetime.strptime(t, "%H:%M:%S.%f").time()).timestamp() - shown_at
                  for (t, _), (shown_at, _) in zip(orca_said, shown)]
        print("from each status change (as this script heard of it) to Orca's speech: %s ms" % ", ".join("%.0f" % (d * 1000) for d in delays))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
