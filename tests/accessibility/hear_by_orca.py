"""Orca reads the real program, and what it says is what the speech server
wrote: marking a row with Space says "checked", a marked row read again says
"checked", an unmarked one "not checked", unmarking says "not checked",
Tab into a panel says its folder and its name, and the questions of F8 and
Shift+Delete are read with the button that has the focus.

Usage: hear_by_orca.py PROGRAM WORK MODULE_DIR (run under dbus-run-session,
with DISPLAY set; WORK holds folder/ with a.txt, b.txt and sub/, speech/ with
the speech server's configuration, and spoken.txt that its voice writes)."""

import os
import subprocess
import sys
import time

PROGRAM, WORK, MODULE_DIR = sys.argv[1:4]
SPOKEN = os.path.join(WORK, "spoken.txt")
FOLDER = os.path.join(WORK, "folder")
WIN_FOLDER = "C:" + FOLDER.replace("/", "\\") + "\\"
SKIP = 77
failures = []
started = []


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what)
    if not ok:
        failures.append(what)


def start(args, **kwargs):
    process = subprocess.Popen(args, **kwargs)
    started.append(process)
    return process


def spoken():
    with open(SPOKEN, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def wait_for(done, limit):
    """Polls done() until it holds or limit seconds pass; what its last
    evaluation gave, so that a state reached only after the deadline fails."""
    end = time.time() + limit
    while True:
        if done():
            return True
        if time.time() > end:
            return False
        time.sleep(0.1)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


def quiet_for(seconds, limit):
    """Waits until nothing new was said for seconds, at most limit."""
    end = time.time() + limit
    count, since = len(spoken()), time.time()
    while time.time() < end:
        time.sleep(0.1)
        now = len(spoken())
        if now != count:
            count, since = now, time.time()
        elif time.time() - since >= seconds:
            return True
    return False


def press(key):
    """Sends a key and returns what Orca said for it."""
    before = len(spoken())
    xdotool("key", "--clearmodifiers", key)
    quiet_for(1.0, 6)
    said = spoken()[before:]
    print(f"  {key}: {said}")
    return said


try:
    ready = os.path.join(WORK, "openbox-ready")
    start(["openbox", "--sm-disable", "--startup", f"touch {ready}"],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for(lambda: os.path.exists(ready), 10):
        check(False, "openbox started")
        sys.exit(1)

    socket = os.path.join(WORK, "speechd.sock")
    start(["speech-dispatcher", "--run-single", "--timeout", "0", "--communication-method", "unix_socket",
           "--socket-path", socket, "--config-dir", os.path.join(WORK, "speech"), "--module-dir", MODULE_DIR,
           "--pid-file", os.path.join(WORK, "speechd.pid"), "--log-dir", os.path.join(WORK, "speech")],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for(lambda: os.path.exists(socket), 10):
        check(False, "the speech server started")
        sys.exit(1)

    program = start([PROGRAM, FOLDER])
    window = []
    if not wait_for(lambda: window.extend(xdotool("search", "--onlyvisible", "--pid", str(program.pid),
                                                  "--name", "Morvale Commander")) or window, 20):
        check(False, "the program's window is shown")
        sys.exit(1)
    time.sleep(1)

    # Not --replace: that would end every Orca of this user on the machine.
    orca_log = open(os.path.join(WORK, "orca.log"), "w")
    orca = start(["orca", "--user-prefs", os.path.join(WORK, "orca")], stdout=orca_log, stderr=subprocess.STDOUT)
    if not wait_for(lambda: "Screen reader on." in spoken() or orca.poll() is not None, 30):
        check(False, f"Orca started and spoke: {spoken()}")
        sys.exit(1)
    if orca.poll() is not None:
        with open(os.path.join(WORK, "orca.log")) as f:
            print(f.read())
        print("skipped: Orca would not start here (it refuses while another Orca of this user runs)")
        sys.exit(SKIP)

    xdotool("windowactivate", "--sync", window[0])
    quiet_for(1.5, 10)

    def heard(said, *words):
        return any(all(w in line for w in words) for line in said)

    # The rows: [..], [sub], a.txt, b.txt; the cursor starts on [..].
    press("Down")
    said = press("space")
    check(heard(said, "checked") and not heard(said, "not checked"), f"Space on [sub] says checked: {said}")
    said = press("Down")
    check(heard(said, "a check box not checked"), f"the next row reads not checked: {said}")
    said = press("Up")
    check(heard(said, "[sub] check box checked") and not heard(said, "not checked"),
          f"back on the marked row, it reads checked: {said}")
    said = press("space")
    check(heard(said, "not checked"), f"Space again says not checked: {said}")
    for panel in ("Правая панель", "Левая панель"):
        said = press("Tab")
        check(heard(said, "Папка " + WIN_FOLDER, panel), f"Tab into {panel} says its folder and name: {said}")
    # The delete questions are read with the button that has the focus:
    # Yes for the trash, No for a delete for good.
    said = press("End")
    said = press("F8")
    check(heard(said, "Вы действительно хотите удалить") and heard(said, "Да"),
          f"F8 reads its question and Yes: {said}")
    press("Return")
    check(wait_for(lambda: not os.path.exists(os.path.join(FOLDER, "b.txt")), 5), "Yes put b.txt in the trash")
    press("End")
    said = press("shift+Delete")
    check(heard(said, "Удалить безвозвратно") and heard(said, "Нет"),
          f"Shift+Delete reads its question and No: {said}")
    press("Escape")
    check(os.path.exists(os.path.join(FOLDER, "a.txt")), "Esc kept a.txt")
    print("Orca said:")
    for line in spoken():
        print(f"  {line}")
finally:
    for process in reversed(started):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()

print(f"{len(failures)} failed" if failures else "all checks passed")
sys.exit(1 if failures else 0)
