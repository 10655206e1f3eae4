#!/usr/bin/python3
"""Plays the desktop's notification service (org.freedesktop.Notifications) on the session bus,
for the notification tests:
    notification_service.py
Prints "READY" once it owns the name and one line "NOTIFY <json>" per Notify call
(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, id, sender).
Reads commands on stdin, one per line, and emits the signal from the name's owner:
    click ID          ActivationToken(ID, "test-token"), then ActionInvoked(ID, "default")
    close ID          NotificationClosed(ID, 2), as when the user dismisses it
CloseNotification calls are printed as "CLOSE <id>"."""

import json
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
</method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetServerInformation">
  <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
</method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
<signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"
state = {"next": 1, "connection": None}


def plain(value):
    return value.unpack() if isinstance(value, GLib.Variant) else value


def call(connection, sender, path, interface, method, parameters, invocation):
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup", "persistence"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "test", "0", "1.2")))
    elif method == "Notify":
        app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = parameters.unpack()
        number = replaces_id or state["next"]
        state["next"] += 0 if replaces_id else 1
        record = {"app_name": app_name, "replaces_id": replaces_id, "app_icon": app_icon, "summary": summary,
                  "body": body, "actions": actions, "hints": {k: plain(v) for k, v in hints.items()},
                  "expire_timeout": timeout, "id": number, "sender": sender}
        print("NOTIFY", json.dumps(record, ensure_ascii=False), flush=True)
        invocation.return_value(GLib.Variant("(u)", (number,)))
    elif method == "CloseNotification":
        print("CLOSE", parameters.unpack()[0], flush=True)
        invocation.return_value(None)


def emit(name, signature, args):
    state["connection"].emit_signal(None, PATH, INTERFACE, name, GLib.Variant(signature, args))


def command(channel, condition):
    line = channel.readline()
    if not line:
        return GLib.SOURCE_REMOVE
    words = line.split()
    if len(words) == 2 and words[0] == "click":
        emit("ActivationToken", "(us)", (int(words[1]), "test-token"))
        emit("ActionInvoked", "(us)", (int(words[1]), "default"))
    elif len(words) == 2 and words[0] == "close":
        emit("NotificationClosed", "(uu)", (int(words[1]), 2))
    print("DONE", line.strip(), flush=True)
    return GLib.SOURCE_CONTINUE


def bus_acquired(connection, name):
    state["connection"] = connection
    connection.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, None, None)


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  command)
Gio.bus_own_name(Gio.BusType.SESSION, INTERFACE, Gio.BusNameOwnerFlags.NONE, bus_acquired,
                 lambda *_: print("READY", flush=True), lambda *_: sys.exit("the service's name was lost"))
GLib.MainLoop().run()
