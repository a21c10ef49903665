#!/usr/bin/env python3
"""A stand-in for the desktop's screen saver service, on the private session bus.

  fake_screensaver.py LOG [--portal-refuses]

Owns org.freedesktop.ScreenSaver, grants every Inhibit a fresh cookie and writes one line per
call to LOG, as it arrives: "inhibit COOKIE SENDER" and "uninhibit COOKIE SENDER"; and "gone
SENDER" when a caller leaves the bus, which the bus announces after all the caller sent.

Without --portal-refuses the desktop portal is not there, so a program that asks the portal
first comes here next. With it, a stand-in portal (org.freedesktop.portal.Desktop) answers its
Inhibit as a real portal that says no: it returns the request handle built from the caller's
unique name and handle_token, then sends the request's Response 2 (not inhibited) to the
caller; LOG gets "portal-refused TOKEN SENDER" ("-" for no token).
"""
import sys

from gi.repository import Gio, GLib

SCREENSAVER = """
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

PORTAL = """
<node>
  <interface name="org.freedesktop.portal.Inhibit">
    <method name="Inhibit">
      <arg name="window" type="s" direction="in"/>
      <arg name="flags" type="u" direction="in"/>
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="handle" type="o" direction="out"/>
    </method>
  </interface>
</node>
"""

PORTAL_PATH = "/org/freedesktop/portal/desktop"


def main():
    log = open(sys.argv[1], "a", buffering=1)
    portal_refuses = "--portal-refuses" in sys.argv[2:]
    cookies = iter(range(1, 1 << 31))
    tokens = iter(range(1, 1 << 31))

    def called(connection, sender, path, interface, method, args, invocation):
        if method == "Inhibit":
            cookie = next(cookies)
            callers.add(sender)
            log.write(f"inhibit {cookie} {sender}\n")
            invocation.return_value(GLib.Variant("(u)", (cookie,)))
        else:
            log.write(f"uninhibit {args[0]} {sender}\n")
            invocation.return_value(None)

    def portal_called(connection, sender, path, interface, method, args, invocation):
        options = args[2]
        token = options.get("handle_token")
        handle = f"{PORTAL_PATH}/request/{sender[1:].replace('.', '_')}/{token or f'portal{next(tokens)}'}"
        log.write(f"portal-refused {token or '-'} {sender}\n")
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        # The outcome follows the handle, to the caller alone, as the portal sends it.
        connection.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (2, {})))

    def acquired(connection, name):
        if name == "org.freedesktop.ScreenSaver":
            log.write("ready\n")

    callers = set()

    def owner_changed(connection, sender, path, interface, signal, args):
        name, _, new_owner = args
        if name in callers and not new_owner:
            log.write(f"gone {name}\n")

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, owner_changed)
    bus.register_object("/org/freedesktop/ScreenSaver", Gio.DBusNodeInfo.new_for_xml(SCREENSAVER).interfaces[0],
                        called, None, None)
    if portal_refuses:
        # Owned before the screen saver, so that "ready" means both are there.
        bus.register_object(PORTAL_PATH, Gio.DBusNodeInfo.new_for_xml(PORTAL).interfaces[0],
                            portal_called, None, None)
        Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                                       acquired, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.ScreenSaver", Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
