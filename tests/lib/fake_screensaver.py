#!/usr/bin/env python3
"""A stand-in for the desktop's screen saver service, on the private session bus.

  fake_screensaver.py LOG

Owns org.freedesktop.ScreenSaver, grants every Inhibit a fresh cookie and writes one line per
call to LOG, as it arrives: "inhibit COOKIE SENDER" and "uninhibit COOKIE SENDER"; and "gone
SENDER" when a caller leaves the bus, which the bus announces after all the caller sent. The
desktop portal is not there, so a program that asks the portal first comes here next.
"""
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg name="application" type="s" direction="in"/>
      <arg name="reason" type="s" direction="in"/>
      <arg name="cookie" type="u" direction="out"/>
    </method>
    <method name="UnInhibit">
      <arg name="cookie" type="u" direction="in"/>
    </method>
  </interface>
</node>
"""


def main():
    log = open(sys.argv[1], "a", buffering=1)
    cookies = iter(range(1, 1 << 31))

    def called(connection, sender, path, interface, method, args, invocation):
        if method == "Inhibit":
            cookie = next(cookies)
            callers.add(sender)
            log.write(f"inhibit {cookie} {sender}\n")
            invocation.return_value(GLib.Variant("(u)", (cookie,)))
        else:
            log.write(f"uninhibit {args[0]} {sender}\n")
            invocation.return_value(None)

    def acquired(connection, name):
        log.write("ready\n")

    callers = set()

    def owner_changed(connection, sender, path, interface, signal, args):
        name, _, new_owner = args
        if name in callers and not new_owner:
            log.write(f"gone {name}\n")

    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, owner_changed)
    bus.register_object("/org/freedesktop/ScreenSaver", info, called, None, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.ScreenSaver", Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
