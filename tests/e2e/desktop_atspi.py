"""The desktop program as a screen reader sees it, through the accessibility bus (AT-SPI).

One command a run, for the end-to-end scripts; every wait is bounded. Prints what it read
and exits 0, or prints why not and exits 1:

  desktop_atspi.py title <prefix> [seconds]      the main window's title, once one begins so
  desktop_atspi.py menus                         every "menu/item" of the menu bar, a line each
  desktop_atspi.py click <menu> <item>           chooses the menu bar's item
  desktop_atspi.py labels                        the details pane, "label|value" a line each
  desktop_atspi.py wait-labels <line> [seconds]  until the pane holds the line
  desktop_atspi.py state <state>                 whether the main window is in that state
                                                 ("iconified", "showing", ...): exit 0 or 1
  desktop_atspi.py wait-state <state> <yes|no> [seconds]
  desktop_atspi.py focus-tree                    gives the hub tree the keyboard focus
  desktop_atspi.py tree-box                      "x y width height" of the hub tree on the screen
  desktop_atspi.py dialog <title> [seconds]      the texts of the dialog of that title
  desktop_atspi.py press <title> <button> [seconds]
                                                 presses the button of the dialog of that title
  desktop_atspi.py type <title> <text> [seconds]  replaces the text of the dialog's (first)
                                                 entry field, a masked one too
  desktop_atspi.py entry <title> [seconds]       the text of the dialog's (first) entry field
                                                 (a masked one shows its mask characters)
  desktop_atspi.py tick <title> <check box> [seconds]
                                                 ticks the check box of the dialog
  desktop_atspi.py popup [seconds]               the items of a context menu that is shown
  desktop_atspi.py popups                        how many context menus are shown now
  desktop_atspi.py right-click <x> <y>           right-clicks there, closes each menu that opens
                                                 with Escape; prints the menus opened, then the
                                                 items of the first, "label|enabled" a line each
  desktop_atspi.py choose <item> [seconds]       chooses the item of a context menu that is shown
  desktop_atspi.py set-text <title> <n> <text>   fills the n-th text field (from 0) of the dialog
  desktop_atspi.py text <title> <n>              the n-th text field's text
  desktop_atspi.py check <title> <label> <yes|no>
                                                 ticks or clears the dialog's check box
  desktop_atspi.py items <title>                 the rows of the dialog's list, one a line
  desktop_atspi.py below <title> <n> <pixels>    "x y" on the screen that far below the middle
                                                 of the n-th text field
  desktop_atspi.py gone <title> [seconds]        until no dialog of that title is shown
  desktop_atspi.py windows <title>               how many of the program's top-level windows,
                                                 of any role, bear that name
  desktop_atspi.py names <prefix>                the names of the program's top-level windows,
                                                 of any role, that begin with the prefix, a
                                                 line each
  desktop_atspi.py message-boxes <title>         each message box of that title (a dialog with
                                                 a text; the collected messages, which share
                                                 the title, show a list): its texts joined by
                                                 "|", line feeds as "\\n", a line each
  desktop_atspi.py press-message <title> <button> [seconds]
                                                 presses the button of that title's message box
"""
import contextlib
import io
import os
import select
import subprocess
import sys
import time
import traceback

import pyatspi
from gi.repository import GLib

APPLICATION = "rmxumanager"


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == APPLICATION:
            return app
    return None


def children(accessible):
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            yield child


def walk(accessible, depth=0, limit=12):
    yield accessible
    if depth < limit:
        for child in children(accessible):
            yield from walk(child, depth + 1, limit)


def until(find, seconds):
    deadline = time.monotonic() + seconds
    while True:
        try:
            found = find()
        except Exception:  # the tree changes while it is read; try again
            found = None
        if found is not None or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def main_frame():
    # The window with the menu bar: a message box shown before it exists is a frame too.
    app = application()
    if app is None:
        return None
    for child in children(app):
        if child.getRoleName() == "frame" and child.name.startswith("Remoxa") and menu_bar(child):
            return child
    return None


def frame_or_fail(seconds=60):
    frame = until(main_frame, seconds)
    if frame is None:
        fail("no main window of %s on the accessibility bus" % APPLICATION)
    return frame


def menu_bar(frame):
    for accessible in walk(frame, limit=3):
        if accessible.getRoleName() == "menu bar":
            return accessible
    return None


def pane_lines(frame):
    # The details pane's labels follow each other, label then value, row by row.
    texts = [a.name for a in walk(frame, limit=4) if a.getRoleName() == "label"]
    lines = ["%s|%s" % (texts[i], texts[i + 1]) for i in range(0, len(texts) - 1, 2)]
    while lines and lines[-1] == "|":
        lines.pop()
    return lines


def has_state(accessible, name):
    state = getattr(pyatspi, "STATE_" + name.upper())
    return accessible.getState().contains(state)


def dialog(title):
    app = application()
    if app is None:
        return None
    for child in children(app):
        if child.getRoleName() in ("dialog", "alert", "frame") and child.name == title:
            if child.getRoleName() != "frame" or menu_bar(child) is None:
                return child
    return None


def window_names():
    app = application()
    if app is None:
        return []
    return [child.name for child in children(app)]


def windows_named(title):
    return sum(1 for name in window_names() if name == title)


def message_boxes(title):
    app = application()
    if app is None:
        return []
    boxes = []
    for child in children(app):
        # A box without a parent window shows as a frame, one without a menu bar.
        if child.getRoleName() in ("dialog", "alert", "frame") and child.name == title:
            texts = [a.name for a in walk(child) if a.getRoleName() == "label" and a.name]
            if texts and menu_bar(child) is None:
                boxes.append((child, texts))
    return boxes


def popup_menus():
    app = application()
    if app is None:
        return []
    return [accessible for accessible in walk(app, limit=4)
            if accessible.getRoleName() == "menu" and has_state(accessible, "showing")
            and accessible.parent is not None and accessible.parent.getRoleName() == "window"]


def popup_menu():
    shown = popup_menus()
    return shown[0] if shown else None


def tree_canvas(frame):
    for accessible in walk(frame, limit=4):
        if accessible.getRoleName() == "scroll pane":
            for canvas in children(accessible):
                if canvas.getRoleName() == "panel":
                    return canvas
    fail("no hub tree")


def do_action(accessible):
    actions = accessible.queryAction()
    for index in range(actions.nActions):
        if actions.getName(index) in ("click", "press", "activate"):
            actions.doAction(index)
            return
    actions.doAction(0)


def dialog_or_fail(title, seconds=60):
    found = until(lambda: dialog(title), seconds)
    if found is None:
        fail("no dialog titled %s" % title)
    return found


def text_field(found, index):
    fields = [a for a in walk(found) if a.getRoleName() == "text" and has_state(a, "editable")]
    if index >= len(fields):
        fail("the dialog %s has %d text fields" % (found.name, len(fields)))
    return fields[index]


def fail(message):
    print(message)
    sys.exit(1)


def seconds_at(arguments, index, default):
    return float(arguments[index]) if len(arguments) > index else default


def entry_field(found):
    for accessible in walk(found):
        if accessible.getRoleName() in ("text", "password text"):
            return accessible
    fail("no entry field in the dialog %s" % found.name)


def menus_opened_by_right_click(x, y):
    """The context menus that opened while one right-click at (x, y) was handled, each closed
    with Escape once it showed, and the items of the first."""
    # (role, shown) of every showing change in the program
    changes = []
    first_items = []
    state = {"phase": "listening", "since": 0, "deadline": time.monotonic() + 60, "failure": None}

    def showing(event):
        try:
            changes.append((event.source.getRoleName(), event.detail1 == 1))
        except Exception:
            pass

    def count(role, shown):
        return changes.count((role, shown))

    def key(name):
        subprocess.run(["xdotool", "key", name], check=False)

    def step():
        if time.monotonic() > state["deadline"]:
            state["failure"] = "no end in sight while %s" % state["phase"]
            pyatspi.Registry.stop()
            return False
        phase = state["phase"]
        if phase == "listening":
            # The program sends the events only once it has heard of this listener: the menu
            # bar's File menu, opened and closed, shows that it has. Until it does, the menu
            # is closed and opened again.
            bar = menu_bar(frame_or_fail())
            do_action(next(child for child in children(bar) if child.name == "File"))
            state["phase"], state["since"] = "warming", time.monotonic()
        elif phase == "warming" and count("menu item", True):
            key("Escape")
            state["phase"] = "cooling"
        elif phase == "warming" and time.monotonic() - state["since"] > 2:
            key("Escape")
            state["phase"] = "listening"
        elif phase == "cooling" and count("menu item", False) >= count("menu item", True):
            del changes[:]
            # Off the spot and back: the pointer may already be there, and a move that moves
            # nothing keeps "--sync" waiting until xdotool gives up, some 15 s later.
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y + 1),
                            "mousemove", "--sync", str(x), str(y), "click", "3"], check=False)
            state["phase"] = "clicked"
        elif phase == "clicked" and popup_menu() is not None:
            first_items.extend("%s|%s" % (item.name, "enabled" if has_state(item, "enabled")
                                          else "disabled")
                               for item in children(popup_menu())
                               if item.getRoleName() != "separator")
            key("Escape")
            state["phase"] = "closing"
        elif phase == "closing" and popup_menu() is None:
            # A second menu for the same click opens as the first closes, before the program
            # answers anything more; one more answer and its events are in.
            popup_menus()
            state["phase"] = "settled"
        elif phase == "settled":
            if popup_menu() is not None:
                key("Escape")
                return True
            pyatspi.Registry.stop()
            return False
        return True

    pyatspi.Registry.registerEventListener(showing, "object:state-changed:showing")
    GLib.timeout_add(100, lambda: _guarded(step, state))
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(showing, "object:state-changed:showing")
    if state["failure"]:
        fail("right-click: %s" % state["failure"])
    # A context menu shows itself as a "menu"; the menu bar's menus show only their items.
    return count("menu", True), first_items


def _guarded(step, state):
    try:
        return step()
    except Exception as error:  # the tree changes while it is read; try again
        if time.monotonic() > state["deadline"]:
            state["failure"] = str(error)
            pyatspi.Registry.stop()
            return False
        return True


def main(arguments):
    command = arguments[0]
    if command == "title":
        frame = until(lambda: main_frame() if (main_frame() and
                                               main_frame().name.startswith(arguments[1])) else None,
                      seconds_at(arguments, 2, 60))
        if frame is None:
            fail("no main window titled %s...: %s" % (arguments[1], main_frame() and main_frame().name))
        print(frame.name)
    elif command == "menus":
        bar = menu_bar(frame_or_fail())
        for menu in children(bar):
            for item in children(menu):
                if item.getRoleName() != "separator":
                    print("%s/%s" % (menu.name, item.name))
    elif command == "click":
        bar = menu_bar(frame_or_fail())
        for menu in children(bar):
            if menu.name != arguments[1]:
                continue
            for item in children(menu):
                if item.name == arguments[2]:
                    do_action(item)
                    return
        fail("no menu item %s/%s" % (arguments[1], arguments[2]))
    elif command == "labels":
        print("\n".join(pane_lines(frame_or_fail())))
    elif command == "wait-labels":
        wanted = arguments[1]
        found = until(lambda: True if wanted in pane_lines(frame_or_fail()) else None,
                      seconds_at(arguments, 2, 60))
        if found is None:
            fail("the pane never showed [%s]: %s" % (wanted, pane_lines(frame_or_fail())))
    elif command == "state":
        sys.exit(0 if has_state(frame_or_fail(), arguments[1]) else 1)
    elif command == "wait-state":
        wanted = arguments[2] == "yes"
        found = until(lambda: True if has_state(frame_or_fail(), arguments[1]) == wanted else None,
                      seconds_at(arguments, 3, 60))
        if found is None:
            fail("the main window never became %s%s" % ("" if wanted else "not ", arguments[1]))
    elif command == "focus-tree":
        tree_canvas(frame_or_fail()).queryComponent().grabFocus()
    elif command == "tree-box":
        box = tree_canvas(frame_or_fail()).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("%d %d %d %d" % (box.x, box.y, box.width, box.height))
    elif command == "dialog":
        found = dialog_or_fail(arguments[1], seconds_at(arguments, 2, 60))
        for accessible in walk(found):
            if accessible.getRoleName() in ("label", "push button", "text") and accessible.name:
                print("%s: %s" % (accessible.getRoleName(), accessible.name))
    elif command == "press":
        found = dialog_or_fail(arguments[1], seconds_at(arguments, 3, 60))
        for accessible in walk(found):
            if accessible.getRoleName() == "push button" and accessible.name == arguments[2]:
                do_action(accessible)
                return
        fail("no button %s in the dialog %s" % (arguments[2], arguments[1]))
    elif command == "type":
        found = dialog_or_fail(arguments[1], seconds_at(arguments, 3, 60))
        field = entry_field(found)
        field.queryEditableText().setTextContents(arguments[2])
    elif command == "entry":
        found = dialog_or_fail(arguments[1], seconds_at(arguments, 2, 60))
        field = entry_field(found)
        print(field.queryText().getText(0, -1))
    elif command == "tick":
        found = dialog_or_fail(arguments[1], seconds_at(arguments, 3, 60))
        for accessible in walk(found):
            if accessible.getRoleName() == "check box" and accessible.name == arguments[2]:
                if not has_state(accessible, "checked"):
                    do_action(accessible)
                return
        fail("no check box %s in the dialog %s" % (arguments[2], arguments[1]))
    elif command == "popup":
        menu = until(popup_menu, seconds_at(arguments, 1, 60))
        if menu is None:
            fail("no context menu is shown")
        for item in children(menu):
            if item.getRoleName() != "separator":
                enabled = "enabled" if has_state(item, "enabled") else "disabled"
                print("%s|%s" % (item.name, enabled))
    elif command == "popups":
        count = until(lambda: len(popup_menus()), 10)
        if count is None:
            fail("the context menus could not be read")
        print(count)
    elif command == "right-click":
        count, items = menus_opened_by_right_click(int(arguments[1]), int(arguments[2]))
        print(count)
        print("\n".join(items))
    elif command == "choose":
        menu = until(popup_menu, seconds_at(arguments, 2, 60))
        if menu is None:
            fail("no context menu is shown")
        for item in children(menu):
            if item.name == arguments[1]:
                do_action(item)
                return
        fail("no item %s in the context menu" % arguments[1])
    elif command == "set-text":
        field = text_field(dialog_or_fail(arguments[1]), int(arguments[2]))
        field.queryEditableText().setTextContents(arguments[3])
    elif command == "text":
        field = text_field(dialog_or_fail(arguments[1]), int(arguments[2]))
        content = field.queryText()
        print(content.getText(0, content.characterCount))
    elif command == "check":
        found = dialog_or_fail(arguments[1])
        for accessible in walk(found):
            if accessible.getRoleName() == "check box" and accessible.name == arguments[2]:
                if has_state(accessible, "checked") != (arguments[3] == "yes"):
                    do_action(accessible)
                return
        fail("no check box %s in the dialog %s" % (arguments[2], arguments[1]))
    elif command == "items":
        found = dialog_or_fail(arguments[1])
        for accessible in walk(found):
            if accessible.getRoleName() in ("table cell", "list item"):
                print(accessible.name)
    elif command == "below":
        field = text_field(dialog_or_fail(arguments[1]), int(arguments[2]))
        box = field.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("%d %d" % (box.x + box.width // 2, box.y + box.height + int(arguments[3])))
    elif command == "gone":
        found = until(lambda: None if dialog(arguments[1]) else True, seconds_at(arguments, 2, 60))
        if found is None:
            fail("the dialog %s stayed" % arguments[1])
    elif command == "windows":
        count = until(lambda: windows_named(arguments[1]), 10)
        if count is None:
            fail("the program's windows could not be read")
        print(count)
    elif command == "names":
        names = until(window_names, 10)
        if names is None:
            fail("the program's windows could not be read")
        for name in names:
            if name.startswith(arguments[1]):
                print(name)
    elif command == "message-boxes":
        for _, texts in until(lambda: message_boxes(arguments[1]), 5) or []:
            print("|".join(text.replace("\n", "\\n") for text in texts))
    elif command == "press-message":
        boxes = until(lambda: message_boxes(arguments[1]) or None, seconds_at(arguments, 3, 60))
        if not boxes:
            fail("no message box titled %s" % arguments[1])
        for accessible in walk(boxes[0][0]):
            if accessible.getRoleName() == "push button" and accessible.name == arguments[2]:
                do_action(accessible)
                return
        fail("no button %s in the message box %s" % (arguments[2], arguments[1]))
    else:
        fail("unknown command %s" % command)


# The commands that only read the program or fill in a text field, which run in the serving
# process. Every other one runs in a process of its own: the program runs what an action
# opens (a modal dialog) inside its handling of that action, and meanwhile leaves every later
# request over the link that asked for the action waiting.
READS = {"title", "menus", "labels", "wait-labels", "state", "wait-state", "focus-tree",
         "tree-box", "dialog", "type", "entry", "popup", "popups", "set-text", "text", "items",
         "below", "gone", "names", "message-boxes"}


def serve(requests, replies):
    """desktop_atspi.py serve <requests> <replies>: answers each of the commands above that
    comes through the named pipe `requests` through `replies`, one at a time, so that a script
    pays for starting Python and joining the accessibility bus once, not at every step. A
    request is its id, its number of arguments and the arguments, each ended by a NUL byte;
    the answer is the id, the command's exit status and what it printed, each ended by a NUL
    byte. Ends once the script that started it has gone."""
    script = os.getppid()
    incoming = os.open(requests, os.O_RDWR)
    outgoing = os.open(replies, os.O_RDWR)
    fields = []
    pending = b""
    while os.getppid() == script:
        if not select.select([incoming], [], [], 1)[0]:
            continue
        pending += os.read(incoming, 65536)
        *complete, pending = pending.split(b"\0")
        fields += complete
        while len(fields) >= 2 and len(fields) >= 2 + int(fields[1]):
            request, count = fields[0], int(fields[1])
            arguments, fields = fields[2:2 + count], fields[2 + count:]
            status, printed = answer([argument.decode("utf-8", "surrogateescape")
                                      for argument in arguments])
            os.write(outgoing, b"%s\0%d\0%s\0" % (request, status, printed.replace(b"\0", b"")))


def answer(arguments):
    """The command's exit status and what it printed."""
    if arguments[:1] and arguments[0] not in READS:
        run = subprocess.run([sys.executable, os.path.abspath(__file__)] + arguments,
                             stdout=subprocess.PIPE, check=False)
        return (run.returncode if run.returncode >= 0 else 1), run.stdout
    # Events queued since the last command are handled, and so gone, first: as in a process
    # of its own, a listener sees only what happens while its command runs.
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)
    printed = io.StringIO()
    status = 0
    with contextlib.redirect_stdout(printed):
        try:
            main(arguments)
        except SystemExit as end:
            status = end.code if isinstance(end.code, int) else 0 if end.code is None else 1
        except Exception:  # as a process of its own would, with the trace on standard error
            traceback.print_exc()
            status = 1
    return status, printed.getvalue().encode("utf-8", "surrogateescape")


if __name__ == "__main__":
    if sys.argv[1:2] == ["serve"]:
        serve(sys.argv[2], sys.argv[3])
    else:
        main(sys.argv[1:])
