#!/usr/bin/python3
# The texts a screen reader reads of a program's showing objects of one role, read over the
# accessibility bus (AT-SPI) as any assistive technology reads them: the walk's way to read the
# readouts the views draw themselves (the signal view's status bar, the waterfall's profile).
#
#   readouts.py PID ROLE [NAME]
#   readouts.py --done
#
# PID is the program's process; ROLE an AT-SPI role name ("status bar", "chart", "check box") or
# "any"; NAME a regular expression the object's name matches. Prints a line for each child of each
# showing object of that role, or for the object itself when it has no children or a NAME was
# given: the object's number, the child's number (or "-"), the name, the description and the
# centre on the screen ("x y"), separated by tabs; nothing when none shows. --done tells
# the session that the screen reader has ended (the programs turn their accessibility off).
# Hidden subtrees and the rows of lists, tables and trees are not walked (they hold no readouts
# and cost a call each).
#
# Like a screen reader that starts, it first tells the session that one runs (the accessibility
# bus's ScreenReaderEnabled): programs turn their accessibility on then, and pay nothing for it
# before. It waits up to TIMEOUT seconds (30 unless given in QX_READOUTS_TIMEOUT) for the program
# to show on the bus.
import os
import re
import sys
import time

import pyatspi
from gi.repository import Gio, GLib

SKIPPED = {pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_LIST,
           pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_MENU_BAR}


def showing(a):
    try:
        return a.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find(a, role, name, found):
    for i in range(a.childCount):
        try:
            c = a.getChildAtIndex(i)
        except Exception:
            continue
        if c is None or not showing(c):
            continue
        r = c.getRole()
        if (role is None or r == role) and (name is None or name.search(c.name or "")):
            found.append(c)
        elif r not in SKIPPED:
            find(c, role, name, found)


def centre(a):
    """The object's centre on the screen, "x y" (where a user clicks it)."""
    try:
        e = a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return f"{e.x + e.width // 2} {e.y + e.height // 2}"
    except Exception:
        return ""


def screen_reader(on):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    props = ("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties")
    was = bus.call_sync(*props, "Get", GLib.Variant("(ss)", ("org.a11y.Status", "ScreenReaderEnabled")),
                       None, Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    if bool(was) != on:
        bus.call_sync(*props, "Set", GLib.Variant("(ssv)", ("org.a11y.Status", "ScreenReaderEnabled",
                                                            GLib.Variant("b", on))),
                      None, Gio.DBusCallFlags.NONE, -1, None)


def main():
    if sys.argv[1:] == ["--done"]:
        screen_reader(False)
        return 0
    if len(sys.argv) not in (3, 4):
        print("usage: readouts.py PID ROLE [NAME] | readouts.py --done", file=sys.stderr)
        return 2
    pid, role_name = int(sys.argv[1]), sys.argv[2]
    name = re.compile(sys.argv[3]) if len(sys.argv) == 4 else None
    role = next((r for r in pyatspi.ROLE_NAMES if pyatspi.ROLE_NAMES[r] == role_name), None)
    if role is None and role_name != "any":
        print(f"readouts.py: no role {role_name!r}", file=sys.stderr)
        return 2
    screen_reader(True)
    end = time.monotonic() + float(os.environ.get("QX_READOUTS_TIMEOUT", "30"))
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        apps = [a for a in desktop if a is not None and a.get_process_id() == pid]
        if apps or time.monotonic() > end:
            break
        time.sleep(0.2)
    if not apps:
        print(f"readouts.py: process {pid} is not on the accessibility bus", file=sys.stderr)
        return 1
    found = []
    for app in apps:
        find(app, role, name, found)
    for n, obj in enumerate(found):
        if obj.childCount == 0 or name is not None:
            print(f"{n}\t-\t{obj.name}\t{obj.description}\t{centre(obj)}")
            continue
        for i in range(obj.childCount):
            c = obj.getChildAtIndex(i)
            if c is not None:
                print(f"{n}\t{i}\t{c.name}\t{c.description}\t{centre(c)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
