#!/usr/bin/python3
"""Plays an X11 panel that knows only the older XEmbed tray (the system tray protocol):
    xembed_tray.py
Owns the _NET_SYSTEM_TRAY_S<screen> selection, announces itself with MANAGER, embeds every
icon that asks to dock and prints "READY" and "DOCK <window id>" lines."""

from Xlib import X, display
from Xlib.protocol import event

REQUEST_DOCK = 0
XEMBED_EMBEDDED_NOTIFY = 0

d = display.Display()
screen = d.screen()
panel = screen.root.create_window(0, 0, 240, 48, 0, screen.root_depth, background_pixel=screen.white_pixel,
                                  event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
panel.set_wm_name("xembed-tray")
panel.map()
selection = d.intern_atom("_NET_SYSTEM_TRAY_S%d" % d.get_default_screen())
opcode = d.intern_atom("_NET_SYSTEM_TRAY_OPCODE")
xembed = d.intern_atom("_XEMBED")
panel.set_selection_owner(selection, X.CurrentTime)
screen.root.send_event(event.ClientMessage(window=screen.root, client_type=d.intern_atom("MANAGER"),
                                           data=(32, [X.CurrentTime, selection, panel.id, 0, 0])),
                       event_mask=X.StructureNotifyMask)
d.flush()
print("READY", flush=True)

x = 0
while True:
    e = d.next_event()
    if e.type != X.ClientMessage or e.client_type != opcode:
        continue
    data = e.data[1]
    if data[1] != REQUEST_DOCK:
        continue
    icon = d.create_resource_object("window", data[2])
    icon.reparent(panel, x, 0)
    x += 48
    icon.send_event(event.ClientMessage(window=icon, client_type=xembed,
                                        data=(32, [X.CurrentTime, XEMBED_EMBEDDED_NOTIFY, 0, panel.id, 0])))
    icon.map()
    d.flush()
    print("DOCK", data[2], flush=True)
