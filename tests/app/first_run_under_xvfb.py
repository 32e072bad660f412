#!/usr/bin/python3
"""The real program as a new user meets it, under a virtual display.

A fresh home folder holds one document, saved online, whose FTP destination is
a closed port on this machine. The program opens it; its scheduled runs fail,
and the window must say so: the error button shows and the status line names
the cause. Then every tab is selected and the window photographed at its
default size (for a person to look at), and closing the window ends the program.

Run by ctest inside dbus-run-session on a virtual display of its own; the
window is read through its accessibility tree (AT-SPI), as a screen reader
reads it.
"""

import argparse
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pyatspi

DEADLINE = 120  # seconds; generous, for a loaded machine


def strings(resources, table_prefix):
    texts = {}
    folder = os.path.join(resources, "strings")
    for name in sorted(os.listdir(folder)):
        if name == table_prefix + ".json" or name.startswith(table_prefix + "."):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                texts.update(json.load(f))
    return texts


def closed_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def die_with_parent():
    # The program never outlives this script.
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def wait_for(what, condition, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def walk(node):
    if node is None:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def find(root, role, name=None, startswith=None):
    for node in walk(root):
        try:
            if node.getRoleName() != role:
                continue
            if name is not None and node.name != name:
                continue
            if startswith is not None and not node.name.startswith(startswith):
                continue
            return node
        except Exception:
            continue
    return None


def showing(node):
    return node is not None and node.getState().contains(pyatspi.STATE_SHOWING)


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("click", "press", "Press", "activate"):
            action.doAction(i)
            return
    action.doAction(0)


def strip_mnemonic(text):
    return text.replace("&&", "\0").replace("&", "").replace("\0", "&")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--resources", required=True)
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()

    main_texts = strings(args.resources, "main")
    curl_texts = strings(args.resources, "curlmsg")
    cause = curl_texts["FTP Error Code: 7"]
    status = main_texts["STATUS_UPLOAD_FAILED"].replace("%1", cause)

    home = tempfile.mkdtemp(prefix="pictavo-first-run-")
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("XDG_") and k not in ("QT_QPA_PLATFORM", "HOME")}
    env["HOME"] = home
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    env["QT_ACCESSIBILITY"] = "1"
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")

    document = os.path.join(home, "Camera.pictavo")
    port = closed_port()
    maker_env = dict(env, QT_QPA_PLATFORM="offscreen")
    subprocess.run([args.maker, document, "127.0.0.1:%d" % port], env=maker_env, check=True,
                   timeout=DEADLINE)

    os.makedirs(args.screenshots, exist_ok=True)
    log = open(os.path.join(args.screenshots, "program.log"), "w")
    program = subprocess.Popen([args.program, document], env=env, stdout=log,
                               stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
    try:
        app = wait_for("the program on the accessibility bus", lambda: application(program.pid))
        window = wait_for("the document window", lambda: find(app, "frame", startswith="Camera"))

        # A scheduled run fails: the button shows and the line names the cause.
        label = wait_for("the error status " + repr(status),
                         lambda: find(window, "label", name=status))
        assert showing(label), "the error status is not on screen"
        button = find(window, "push button", name=main_texts["ERROR_BUTTON"])
        assert showing(button), "the error button is not on screen"

        # Every tab, photographed at the default size. The window is looked up for
        # each picture: the page preview's web engine makes the system window anew.
        def window_id():
            return wait_for("the window's X id", lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(program.pid), "--name",
                 "^Camera"], capture_output=True, text=True).stdout.split())[0]
        tab_keys = ["TAB_LABEL_SOURCE", "TAB_LABEL_OVERLAY", "TAB_LABEL_FORMAT",
                    "TAB_LABEL_PAGE_FORMAT", "TAB_LABEL_SCHEDULE", "TAB_LABEL_DESTINATION",
                    "TAB_LABEL_MONITOR"]
        for number, key in enumerate(tab_keys, start=1):
            title = main_texts[key]
            item = wait_for("the View menu's item " + title,
                            lambda: find(window, "menu item", name=title))
            press(item)
            wait_for("the " + title + " tab", lambda: tab_shown(window, title))
            subprocess.run(["import", "-window", window_id(),
                            os.path.join(args.screenshots, "%d-%s.png" % (number, title))],
                           check=True, timeout=DEADLINE)

        # Closing the only document window ends the program.
        close = find(window, "menu item", name=strip_mnemonic(main_texts["MENU_CLOSE"]))
        assert close is not None, "no Close item in the File menu"
        press(close)
        try:
            program.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program goes on running after its last window closed")
        print("first run under a virtual display: 1 passed, 0 failed")
        return 0
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        log.close()


def tab_shown(window, title):
    # The tab switch is named after its selected tab.
    for node in walk(window):
        try:
            if node.name == title and node.getRoleName() not in ("menu item", "label",
                                                                 "push button"):
                return True
        except Exception:
            continue
    return False


if __name__ == "__main__":
    sys.exit(main())
