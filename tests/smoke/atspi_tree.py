#!/usr/bin/python3
"""Walks the desktop's accessibility tree to the panel's tab list, the way a screen reader would.

    atspi_tree.py APP_NAME SECONDS

Prints the path it took and exits 0 when the app's frame holds a web document with a tab list of
the three tabs (names in order, the first one selected); 1 otherwise, with what it saw last.
"""
import sys
import time

import pyatspi

WANT_TABS = ["主页", "控制台", "设置"]


def find(node, pred, depth=0, limit=40):
    """Depth-first search below node; the web tree is deep but narrow."""
    if depth > limit or node is None:
        return None
    try:
        if pred(node):
            return node
        for i in range(node.childCount):
            hit = find(node.getChildAtIndex(i), pred, depth + 1, limit)
            if hit is not None:
                return hit
    except Exception:  # a node can vanish while it is walked
        return None
    return None


def role(node):
    return node.getRoleName()


def walk(app_name):
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    app = next((a for a in apps if a is not None and a.name == app_name), None)
    if app is None:
        return None, "no application %r among %r" % (app_name, [a.name for a in apps if a is not None])
    frame = next((app.getChildAtIndex(i) for i in range(app.childCount)
                  if app.getChildAtIndex(i).getRole() == pyatspi.ROLE_FRAME), None)
    if frame is None:
        return None, "application without a frame"
    doc = find(frame, lambda n: n.getRole() == pyatspi.ROLE_DOCUMENT_WEB)
    if doc is None:
        return None, "frame %r without a web document" % frame.name
    tablist = find(doc, lambda n: n.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)
    if tablist is None:
        return None, "document without a tab list"
    tabs = [tablist.getChildAtIndex(i) for i in range(tablist.childCount)]
    names = [t.name for t in tabs if t.getRole() == pyatspi.ROLE_PAGE_TAB]
    selected = [t.name for t in tabs if t.getState().contains(pyatspi.STATE_SELECTED)]
    path = "%s (%s) → %s %r → %s → %s → %s; selected %s" % (
        app.name, role(app), role(frame), frame.name, role(doc), role(tablist), names, selected)
    if names != WANT_TABS or selected != WANT_TABS[:1]:
        return None, path
    return path, None


def main():
    app_name, seconds = sys.argv[1], float(sys.argv[2])
    deadline = time.monotonic() + seconds
    while True:
        path, why = walk(app_name)
        if path is not None:
            print(path)
            return 0
        if time.monotonic() > deadline:
            print("accessibility tree: " + why)
            return 1
        time.sleep(0.5)


if __name__ == "__main__":
    sys.exit(main())
