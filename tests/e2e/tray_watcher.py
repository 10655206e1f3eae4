#!/usr/bin/python3
"""Plays a desktop's StatusNotifierWatcher on the session bus, for the tray tests:
    tray_watcher.py [--no-host]
Prints "READY" once it owns org.kde.StatusNotifierWatcher, and "REGISTERED <sender> <service>"
for each item that registers. With --no-host it reports that no host shows items until it
receives SIGUSR1: then a host registers (StatusNotifierHostRegistered)."""

import signal
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

host = "--no-host" not in sys.argv
items = []


def call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        service = parameters.unpack()[0]
        items.append(service)
        print("REGISTERED", sender, service, flush=True)
        connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
    invocation.return_value(None)


def get_property(connection, sender, path, interface, name):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", host),
            "ProtocolVersion": GLib.Variant("i", 0)}[name]


node = Gio.DBusNodeInfo.new_for_xml(XML)


def bus_acquired(connection, name):
    connection.register_object("/StatusNotifierWatcher", node.interfaces[0], call, get_property, None)

    def host_arrives():
        global host
        host = True
        connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "StatusNotifierHostRegistered", None)
        print("HOST", flush=True)
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, host_arrives)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, bus_acquired,
                 lambda *_: print("READY", flush=True), lambda *_: sys.exit("the watcher's name was lost"))
GLib.MainLoop().run()
