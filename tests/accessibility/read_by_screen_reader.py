"""The real program in a real window, read over the accessibility bus the
way a screen reader reads it: names, descriptions, cells, the checked state
of a marked row, and the totals line's name and its change event; Space
tells the reader of the mark by an event on the row's cells; the command
line keeps its name while a line is typed; then the folder changes on disk
under the reader: a cell it holds and keeps in its cache hears its new
text, the rows follow, only the active panel tells of its cursor row, and
objects the reader still holds for rows that went neither crash the
program nor read as another row.

Usage: read_by_screen_reader.py PROGRAM FOLDER WIN_FOLDER
(run under dbus-run-session, with DISPLAY set and the folder holding a.txt
of 3 bytes, b.txt of 5 bytes and the folder sub)."""

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

PROGRAM, FOLDER, WIN_FOLDER = sys.argv[1:4]
failures = []


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what)
    if not ok:
        failures.append(what)


def walk(node, depth=0):
    """Every accessible below node; a table's cells are few here."""
    yield node
    if depth > 30:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def find_app(pid, limit=20.0):
    end = time.time() + limit
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:
                pass
        time.sleep(0.2)
    return None


def named(app, name, role=None):
    for node in walk(app):
        if node.name == name and (role is None or node.getRole() == role):
            return node
    return None


def run_until(done, limit, fresh=True):
    """Runs the reader's event loop until done() holds or limit seconds pass,
    and returns what done() gave at its last evaluation: a state that comes
    only after the deadline does not count. With fresh false done() reads
    what the reader keeps, which only events bring up to date."""
    end = time.time() + limit
    seen = [False]

    def poll():
        # While its loop runs the reader keeps what it read and refreshes
        # it only on events; done() reads what the program shows now, as a
        # read outside the loop does.
        if app is not None and fresh:
            app.clear_cache()
        seen[0] = bool(done())
        if seen[0] or time.time() > end:
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(100, poll)
    pyatspi.Registry.start()
    return seen[0]


def wait_for(done, limit):
    """Polls done() without the event loop until it holds or limit seconds
    pass; returns what its last evaluation gave."""
    end = time.time() + limit
    while True:
        try:
            if done():
                return True
        except Exception:
            pass   # objects that went while they were read
        if time.time() > end:
            return False
        time.sleep(0.1)


def column(table, c):
    return [table.getAccessibleAt(r, c).name for r in range(table.nRows)]


def totals_lines(app):
    return [n for n in walk(app) if "файле(ах)" in n.name and n.getRole() == pyatspi.ROLE_LABEL]


app = None
program = subprocess.Popen([PROGRAM, FOLDER])
try:
    app = find_app(program.pid)
    check(app is not None, "the program is on the accessibility bus")
    if app is None:
        sys.exit(1)

    def panels_listed():
        panels = [n for n in walk(app) if n.name in ("Левая панель", "Правая панель") and n.getRole() in
                  (pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE)]
        return len(panels) == 2 and all(n.queryTable().nRows == 4 for n in panels)

    check(wait_for(panels_listed, 10), "both panels are listed")

    lists = {}
    for name in ("Левая панель", "Правая панель"):
        node = next((n for n in walk(app) if n.name == name and n.getRole() in
                     (pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE)), None)
        check(node is not None, f'a list named "{name}"')
        if node is None:
            sys.exit(1)
        lists[name] = node
        check(node.description == WIN_FOLDER, f'"{name}" is described by its folder: {node.description!r}')
        table = node.queryTable()
        check(table.nRows == 4, f'"{name}" has 4 rows: {table.nRows}')
        header = [table.getColumnHeader(c).name for c in range(table.nColumns)]
        check(header == ["Имя•", "Тип+", "Размер•", "Дата•", "Атрибуты•"], f"headers with sort marks: {header}")

    left = lists["Левая панель"].queryTable()
    cells = [[left.getAccessibleAt(r, c).name for c in range(3)] for r in range(left.nRows)]
    check(cells[0] == ["[..]", "", "<ПАПКА>"] and cells[1] == ["[sub]", "", "<ПАПКА>"],
          f"folder rows read as shown: {cells[:2]}")
    check(["a", "txt", "3"] in cells and ["b", "txt", "5"] in cells, f"file rows read as shown: {cells[2:]}")

    order = [n.name for n in walk(app) if n.name in ("Левая панель", "Правая панель") and n.getRole() in
             (pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE)]
    check(order == ["Левая панель", "Правая панель"], f"the panels in their order on screen: {order}")
    for name, node in lists.items():
        labels = [r for r in node.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
        label = labels[0].getTarget(0).name if labels and labels[0].getNTargets() == 1 else None
        check(label == "Папка " + WIN_FOLDER, f'"{name}" is labelled by its folder strip: {label!r}')
    hidden = [n.name for n in walk(app) if n.getRole() == pyatspi.ROLE_LABEL and
              not n.getState().contains(pyatspi.STATE_SHOWING)]
    check(hidden == [], f"no hidden label is among the controls: {hidden}")

    for name in ("Обновить", "Перейти в корень", "На уровень вверх", "Командная строка", "Диск C:"):
        check(named(app, name) is not None, f'a control named "{name}"')
    check(any(n.name.startswith("Диск C: ") and n.name.endswith("свободно") for n in walk(app)),
          "the drive line is named by its text")
    check(named(app, "Папка " + WIN_FOLDER) is not None, "the path strip is named by its folder")

    before = totals_lines(app)
    check(len(before) == 2, f"two totals lines: {[n.name for n in before]}")

    # Mark a.txt: the cursor goes to it, Insert marks it.
    changes = []

    def on_name(event):
        if "файле(ах)" in (event.source.name or ""):
            changes.append(event.source.name)

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid), "--name", "Morvale Commander"],
                            capture_output=True, text=True).stdout.split()
    row_of_a = next(r for r, c in enumerate(cells) if c[0] == "a")

    def press():
        if window:
            subprocess.run(["xdotool", "windowfocus", "--sync", window[0]])
        subprocess.run(["xdotool", "key", "--delay", "80", "Home"] + ["Down"] * row_of_a + ["Insert"])
        return False

    GLib.idle_add(press)
    told = run_until(lambda: any(" 3 байт / 8 байт в 1 / 2 файле(ах)" in c for c in changes), 10)

    after = totals_lines(app)
    marked = [n.name for n in after if " 3 байт / 8 байт в 1 / 2 файле(ах)" in n.name]
    check(len(marked) == 1, f"the totals line's name after the mark: {[n.name for n in after]}")
    check(told, f"a name-change event for the totals line: {changes}")
    left = lists["Левая панель"].queryTable()
    cell = left.getAccessibleAt(row_of_a, 0)
    states = cell.getState()
    check(states.contains(pyatspi.STATE_CHECKED), "the marked row reports checked")
    check(not left.getAccessibleAt(row_of_a + 1, 0).getState().contains(pyatspi.STATE_CHECKED)
          if row_of_a + 1 < left.nRows else True, "an unmarked row does not")
    check(states.contains(pyatspi.STATE_FOCUSED), "the marked row is the focused one")

    first = left.getAccessibleAt(row_of_a, 0).queryAction()
    check([first.getName(i) for i in range(first.nActions)] == ["toggle"], "the first cell offers toggle")

    # Space unmarks and marks again: each time every cell of the row tells
    # its checked state, and no hidden control tells of the entry it holds.
    checked = []
    hidden_names = []
    cells_of_a = [left.getAccessibleAt(row_of_a, c) for c in range(5)]

    def on_checked(event):
        column = next((c for c, cell in enumerate(cells_of_a) if cell == event.source), "?")
        checked.append((row_of_a if column != "?" else "?", column, event.detail1))

    def on_any_name(event):
        try:
            if not event.source.getState().contains(pyatspi.STATE_SHOWING):
                hidden_names.append(event.source.name)
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(on_checked, "object:state-changed:checked")
    pyatspi.Registry.registerEventListener(on_any_name, "object:property-change:accessible-name")
    for detail, what in ((0, "unmarks"), (1, "marks")):
        checked.clear()

        def space():
            if window:
                subprocess.run(["xdotool", "windowfocus", "--sync", window[0]])
            subprocess.run(["xdotool", "key", "space"])
            return False

        GLib.idle_add(space)
        row_told = [(row_of_a, c, detail) for c in range(5)]
        heard = run_until(lambda: sorted(set(checked)) == row_told, 10, fresh=False)
        check(heard, f"Space {what} the row and every cell of it tells so: {checked}")
        cell = lists["Левая панель"].queryTable().getAccessibleAt(row_of_a, 0)
        check(cell.getState().contains(pyatspi.STATE_CHECKED) == bool(detail),
              f"after Space the cell reads {'checked' if detail else 'not checked'}")

    # Down and Up again: the hidden entry label of the command line follows
    # the cursor without a word to the reader.
    hidden_names.clear()

    def down_up():
        if window:
            subprocess.run(["xdotool", "windowfocus", "--sync", window[0]])
        subprocess.run(["xdotool", "key", "--delay", "80", "Down", "Up"])
        return False

    GLib.idle_add(down_up)
    run_until(lambda: False, 1.5, fresh=False)
    check(hidden_names == [], f"no name change from a control not shown: {hidden_names}")

    # The folder changes on disk while the reader holds the rows' objects.
    held = [left.getAccessibleAt(r, 0) for r in range(left.nRows)]
    held_sizes = [left.getAccessibleAt(r, 2) for r in range(left.nRows)]
    row_of_b = next(r for r, c in enumerate(cells) if c[0] == "b")
    focus = []

    def on_focus(event):
        try:
            focus.append((event.source.parent.name, event.source.name))
        except Exception:
            focus.append(("?", "?"))

    pyatspi.Registry.registerEventListener(on_focus, "focus:")

    # The size the reader holds is in its cache once read in its loop; the
    # file grows then, and only the program's event can bring the new size.
    size_names = []

    cells_of_b = [left.getAccessibleAt(row_of_b, c) for c in range(5)]

    def on_size_name(event):
        size_names.extend(c for c, cell in enumerate(cells_of_b) if cell == event.source)

    pyatspi.Registry.registerEventListener(on_size_name, "object:property-change:accessible-name")
    cached = []

    def read_then_grow():
        cached.append(held_sizes[row_of_b].name)
        with open(f"{FOLDER}/b.txt", "a") as f:
            f.write("12345")
        return False

    GLib.idle_add(read_then_grow)
    last = []

    def size_heard():
        last[:] = [held_sizes[row_of_b].name]
        return last == ["10"]

    heard_size = run_until(size_heard, 10, fresh=False)
    check(cached == ["5"] and heard_size, f"a held, cached size cell hears its new size: {cached} then {last}")
    # Its time may have moved to the next second as well; its name and type did not.
    check(size_names.count(2) == 1 and set(size_names) <= {2, 3},
          f"the grown row's size cell is told once, and no cell whose text stayed: columns {size_names}")

    def grown_read():
        held_sizes[row_of_b].clear_cache()
        return held_sizes[row_of_b].name == "10"

    grown = run_until(grown_read, 10)
    check(grown, f"a grown file's row reads its new size through the object the reader holds: "
                 f"{held_sizes[row_of_b].name!r}")
    check(held[row_of_a].name == "a" and held[row_of_a].getState().contains(pyatspi.STATE_CHECKED),
          "the marked row's object is still the marked row")
    check(focus == [], f"a row that only grew announces no focus: {focus}")

    with open(f"{FOLDER}/c.txt", "w") as f:
        f.write("abc")

    def both_show_c():
        return all("c" in column(n.queryTable(), 0) for n in lists.values())

    check(run_until(both_show_c, 10), "a new file shows in both panels")

    def change_told():
        return focus[-1:] == [("Левая панель", "a")] and any(
            " 3 байт / 16 байт в 1 / 3 файле(ах)" in n.name for n in totals_lines(app))

    check(run_until(change_told, 10), f"the new file is counted and the active panel tells of its cursor row: {focus}")
    left = lists["Левая панель"].queryTable()
    check(column(left, 0) == ["[..]", "[sub]", "a", "b", "c"], f"the rows after the new file: {column(left, 0)}")
    check(left.getAccessibleAt(row_of_a, 0).getState().contains(pyatspi.STATE_CHECKED), "the mark stays")
    check([n.name for n in totals_lines(app) if " 3 байт / 16 байт в 1 / 3 файле(ах)" in n.name] != [],
          f"the totals line counts the new file: {[n.name for n in totals_lines(app)]}")
    check(focus != [] and all(panel == "Левая панель" for panel, _ in focus) and focus[-1] == ("Левая панель", "a"),
          f"only the active panel's cursor row is announced, and it is still a: {focus}")

    os.remove(f"{FOLDER}/b.txt")
    check(run_until(lambda: lists["Левая панель"].queryTable().nRows == 4, 10), "a deleted file's row goes")
    def name_of(node):
        try:
            return node.name
        except Exception:
            return None

    names = [name_of(node) for node in held]
    check(all(name in (None, "", cells[r][0]) for r, name in enumerate(names)),
          f"objects held for the rows before read as nothing or as their own row, never as another: {names}")
    check(program.poll() is None, "the program still runs")
    left = lists["Левая панель"].queryTable()
    check(column(left, 0) == ["[..]", "[sub]", "a", "c"], f"the rows read afresh: {column(left, 0)}")

    # Tab to the other panel: the reader lands on its cursor row, not only on the list.
    focus.clear()
    if window:
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]])
    subprocess.run(["xdotool", "key", "Tab"])
    landed = run_until(lambda: ("Правая панель", "[..]") in focus, 5)
    check(landed and focus[-1:] == [("Правая панель", "[..]")], f"Tab announces the other panel's cursor row: {focus}")

    # A line typed into the command line: the box keeps its name, the line
    # is its value and its edit field's text, and the field is named too.
    box = named(app, "Командная строка", pyatspi.ROLE_COMBO_BOX)
    field = next((n for n in walk(box) if n.getRole() == pyatspi.ROLE_TEXT), None) if box else None
    check(field is not None and field.name == "Командная строка", f"the edit field is named: {field and field.name!r}")
    box_names = []

    def on_box_name(event):
        if event.source.getRole() in (pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT):
            box_names.append(event.source.name)

    pyatspi.Registry.registerEventListener(on_box_name, "object:property-change:accessible-name")
    if field is not None:
        place = field.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)

        def type_line():
            if window:
                subprocess.run(["xdotool", "windowfocus", "--sync", window[0]])
            subprocess.run(["xdotool", "mousemove", str(place.x + place.width // 2), str(place.y + place.height // 2),
                            "click", "1"])
            subprocess.run(["xdotool", "type", "--delay", "50", "ls -l"])
            return False

        GLib.idle_add(type_line)
        typed = run_until(lambda: field.queryText().getText(0, -1) == "ls -l", 10)
        check(typed, f"the line reaches the edit field: {field.queryText().getText(0, -1)!r}")
        box.clear_cache()
        check(box.name == "Командная строка" and field.name == "Командная строка",
              f"the command line keeps its name with a line typed: {box.name!r}, {field.name!r}")
        check(box_names == [], f"no name change while typing: {box_names}")
finally:
    program.terminate()
    program.wait(10)

print(f"{len(failures)} failed" if failures else "all checks passed")
sys.exit(1 if failures else 0)
