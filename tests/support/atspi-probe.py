#!/usr/bin/python3
# Reads one JSON request a line on standard input and writes one JSON answer a line on standard
# output, as an assistive technology sees the desktop over AT-SPI. It runs for the whole test,
# so what it reports comes through the events the application sends, not a fresh look-up.
#
# Requests ("app" is the application's AT-SPI name; an object is picked by "role" and "name",
# optionally "within" a {"role", "name"} ancestor):
#   {"op": "find", ...}                     the object's role, name, states, text, value, extents, actions
#   {"op": "children", ...}                 the object's direct children, each as "find" describes it
#   {"op": "do", "action": "click", ...}    runs the action; {"done": true} when it was accepted
#   {"op": "set", "value": 40, ...}         sets the current value
#   {"op": "tree", ...}                     "role: name" of the object and all below it, indented
import json
import warnings
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)


def drain_events():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def application(name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_name() == name:
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except GLib.Error:
            continue
        yield from walk(child, depth + 1)


def matches(node, role, name):
    try:
        return (role is None or node.get_role_name() == role) and (name is None or node.get_name() == name)
    except GLib.Error:
        return False


def pick(request):
    app = application(request["app"])
    if app is None:
        return None
    scope = app
    within = request.get("within")
    if within:
        scope = next((n for n in walk(app) if matches(n, within.get("role"), within.get("name"))), None)
        if scope is None:
            return None
    return next((n for n in walk(scope) if matches(n, request.get("role"), request.get("name"))), None)


def describe(node):
    states = node.get_state_set()
    answer = {
        "role": node.get_role_name(),
        "name": node.get_name(),
        "description": node.get_description(),
        "states": sorted(Atspi.StateType(s).value_nick for s in states.get_states()),
        "actions": [],
    }
    action = node.get_action_iface()
    if action is not None:
        answer["actions"] = [action.get_action_name(i) for i in range(action.get_n_actions())]
    text = node.get_text_iface()
    if text is not None:
        answer["text"] = text.get_text(0, -1)
    value = node.get_value_iface()
    if value is not None:
        answer["value"] = value.get_current_value()
        answer["range"] = [value.get_minimum_value(), value.get_maximum_value()]
    component = node.get_component_iface()
    if component is not None:
        extents = component.get_extents(Atspi.CoordType.WINDOW)
        answer["extents"] = [extents.x, extents.y, extents.width, extents.height]
    return answer


def answer(request):
    node = pick(request)
    if node is None:
        return {"found": False}
    op = request["op"]
    if op == "find":
        return dict(describe(node), found=True)
    if op == "children":
        return {"found": True, "children": [describe(node.get_child_at_index(i)) for i in range(node.get_child_count())]}
    if op == "do":
        action = node.get_action_iface()
        names = [action.get_action_name(i) for i in range(action.get_n_actions())] if action else []
        if request["action"] not in names:
            return {"found": True, "done": False}
        return {"found": True, "done": bool(action.do_action(names.index(request["action"])))}
    if op == "tree":
        lines = []

        def note(each, depth):
            lines.append("  " * depth + each.get_role_name() + ": " + each.get_name())
            for index in range(each.get_child_count()):
                note(each.get_child_at_index(index), depth + 1)

        note(node, 0)
        return {"found": True, "tree": "\n".join(lines)}
    if op == "set":
        value = node.get_value_iface()
        return {"found": True, "done": bool(value and value.set_current_value(float(request["value"])))}
    return {"found": True, "error": "unknown op"}


def main():
    for line in sys.stdin:
        drain_events()
        try:
            reply = answer(json.loads(line))
        except GLib.Error as error:
            reply = {"found": False, "error": str(error)}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
