#!/usr/bin/python3
"""The window as a screen reader sees it: a real AT-SPI client (pyatspi) on a private
accessibility bus drives git_client under Xvfb.

Run inside a private D-Bus session: dbus-run-session -- /usr/bin/python3 atspi_test.py GIT_CLIENT
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

GIT_CLIENT = None
# Filled once the accessibility bus runs; pyatspi connects to it when it is imported.
pyatspi = None
GLib = None

WAIT_SECONDS = 20


def run_git(repo, *args):
    env = dict(os.environ, GIT_AUTHOR_NAME="Ada", GIT_AUTHOR_EMAIL="ada@example.com",
               GIT_COMMITTER_NAME="Ada", GIT_COMMITTER_EMAIL="ada@example.com")
    return subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True,
                          text=True, env=env).stdout


def pump(seconds=0.0):
    """Delivers the events that have arrived (and those arriving within `seconds`)."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= deadline:
            return
        time.sleep(0.01)


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        pump()
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Desktop:
    """Xvfb, the accessibility bus and the application, stopped again in reverse order."""

    def __init__(self):
        self.processes = []
        self.home = tempfile.mkdtemp(prefix="atspi-test-")
        self.display = self._start_xvfb()
        self._start_bus()

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 "1600x1000x24", "-nolisten", "tcp", "-noreset"],
                                pass_fds=[write_end], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as ready:
            number = ready.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        return ":" + number

    def _start_bus(self):
        global pyatspi, GLib
        env = dict(os.environ, DISPLAY=self.display)
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(launcher)
        deadline = time.monotonic() + WAIT_SECONDS
        while not self.bus_present():
            if time.monotonic() > deadline:
                raise RuntimeError("the accessibility bus did not start")
            time.sleep(0.05)
        os.environ["DISPLAY"] = self.display
        import pyatspi as imported
        from gi.repository import GLib as glib
        pyatspi, GLib = imported, glib

    @staticmethod
    def bus_present():
        answer = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
            capture_output=True, text=True)
        return "boolean true" in answer.stdout

    def start_app(self, repo, extra_env=None):
        env = dict(os.environ, DISPLAY=self.display, HOME=self.home,
                   XDG_STATE_HOME=os.path.join(self.home, "state"), GIT_CLIENT_REPO=repo)
        env.pop("GIT_CLIENT_SAMPLE", None)
        env.update(extra_env or {})
        app = subprocess.Popen([GIT_CLIENT], cwd=repo if os.path.isdir(repo) else self.home,
                               env=env, stdout=subprocess.DEVNULL)
        self.processes.append(app)
        return app

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(self.home, ignore_errors=True)


DESKTOP = None


def find_application():
    def found():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == "Git Client":
                return app
        return None
    return wait_for(found, 'an application named "Git Client"')


def node_id(accessible):
    """The node's id; None for an object that left the tree while we looked."""
    try:
        attributes = accessible.getAttributes()
    except GLib.GError:
        return None
    return dict(a.split(":", 1) for a in attributes).get("id")


def nodes(frame):
    found = {node_id(child): child for child in frame if child is not None}
    found.pop(None, None)
    return found


def states(accessible):
    return set(accessible.getState().getStates())


def extents(accessible, coords):
    box = accessible.queryComponent().getExtents(coords)
    return (box.x, box.y, box.width, box.height)


class Recorder:
    """Collects the events a screen reader listens to."""

    TYPES = ["object:children-changed", "object:state-changed:focused",
             "object:state-changed:selected", "object:property-change:accessible-name", "focus:"]

    def __init__(self):
        self.events = []
        pyatspi.Registry.registerEventListener(self.events.append, *self.TYPES)

    def close(self):
        pyatspi.Registry.deregisterEventListener(self.events.append, *self.TYPES)

    def of(self, kind, predicate=lambda event: True):
        return [e for e in self.events if e.type.startswith(kind) and predicate(e)]


class AppWindow(unittest.TestCase):
    """One running application per test class."""

    repo = None
    extra_env = {}

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="atspi-repo-")
        cls.repo = cls.make_repository(cls.work)
        cls.process = DESKTOP.start_app(cls.repo, cls.extra_env)
        cls.app = find_application()
        cls.frame = wait_for(lambda: cls.app.childCount == 1 and cls.app[0].childCount > 0
                             and cls.app[0], "the window's nodes")

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait(10)
        shutil.rmtree(cls.work, ignore_errors=True)

    def node(self, wanted):
        return wait_for(lambda: nodes(self.frame).get(wanted), "node " + wanted)

    def press(self, accessible):
        action = accessible.queryAction()
        self.assertGreaterEqual(action.nActions, 1)
        self.assertTrue(action.doAction(0))


class NoRepositoryPage(AppWindow):
    @staticmethod
    def make_repository(work):
        plain = os.path.join(work, "not-a-repository")
        os.mkdir(plain)
        target = os.path.join(work, "project")
        os.mkdir(target)
        run_git(target, "init", "-q", "-b", "main")
        with open(os.path.join(target, "a.txt"), "w") as f:
            f.write("one\n")
        run_git(target, "add", "a.txt")
        run_git(target, "commit", "-q", "-m", "First commit")
        return plain

    def test_a_page_reads_as_an_entry_and_a_button(self):
        self.assertEqual(self.app.getRole(), pyatspi.ROLE_APPLICATION)
        self.assertEqual(self.frame.getRole(), pyatspi.ROLE_FRAME)
        self.assertEqual(self.frame.parent, self.app)
        entry = self.node("git.open-path")
        button = self.node("git.open-repository")
        self.assertEqual(entry.getRole(), pyatspi.ROLE_ENTRY)
        self.assertEqual(entry.name, "Repository path")
        self.assertIn(pyatspi.STATE_EDITABLE, states(entry))
        self.assertEqual(button.getRole(), pyatspi.ROLE_PUSH_BUTTON)
        self.assertEqual(button.name, "Open repository")
        self.assertEqual(button.queryAction().getName(0), "click")
        # The input starts with the working directory, and says so through Text.
        text = entry.queryText()
        self.assertEqual(text.getText(0, -1), self.repo)
        self.assertEqual(text.characterCount, len(self.repo))

    def test_b_typing_a_path_and_pressing_open_loads_the_repository(self):
        recorder = Recorder()
        try:
            entry = self.node("git.open-path")
            self.assertTrue(entry.queryComponent().grabFocus())
            wait_for(lambda: pyatspi.STATE_FOCUSED in states(entry), "the entry focused")
            wait_for(lambda: recorder.of("object:state-changed:focused",
                                         lambda e: e.detail1 == 1 and node_id(e.source) == "git.open-path"),
                     "a focus event from the entry")

            target = os.path.join(os.path.dirname(self.repo), "project")
            editable = entry.queryEditableText()
            self.assertTrue(editable.setTextContents(os.path.dirname(self.repo)))
            # Types the last part as a user would, at the end of the text.
            self.assertTrue(editable.insertText(entry.queryText().characterCount,
                                                "/project", len("/project")))
            wait_for(lambda: entry.queryText().getText(0, -1) == target, "the typed path")
            self.assertEqual(entry.queryText().caretOffset, len(target))

            self.press(self.node("git.open-repository"))
            tabs = wait_for(lambda: nodes(self.frame).get("git.screen.changes"),
                            "the repository's screen")
            self.assertEqual(tabs.getRole(), pyatspi.ROLE_PAGE_TAB)
            wait_for(lambda: recorder.of("object:children-changed:remove"), "children removed")
            wait_for(lambda: recorder.of("object:children-changed:add"), "children added")
            wait_for(lambda: self.frame.name == "project — Git Client", "the window title")
            # The page's nodes are gone for good.
            self.assertNotIn("git.open-repository", nodes(self.frame))
        finally:
            recorder.close()


class RepositoryWindow(AppWindow):
    @staticmethod
    def make_repository(work):
        repo = os.path.join(work, "repo")
        os.mkdir(repo)
        run_git(repo, "init", "-q", "-b", "main")
        # The window commits with the repository's own identity.
        run_git(repo, "config", "user.name", "Ada")
        run_git(repo, "config", "user.email", "ada@example.com")
        for number in range(3):
            with open(os.path.join(repo, "a.txt"), "a") as f:
                f.write("line %d\n" % number)
            run_git(repo, "add", "a.txt")
            run_git(repo, "commit", "-q", "-m", "Commit number %d" % number)
        with open(os.path.join(repo, "a.txt"), "a") as f:
            f.write("changed\n")
        with open(os.path.join(repo, "new.txt"), "w") as f:
            f.write("new\n")
        return repo

    def test_a_tree_has_roles_names_states_and_extents(self):
        children = nodes(self.frame)
        self.assertEqual(self.frame.name, "repo — Git Client")
        expected = {
            "git.screen.changes": (pyatspi.ROLE_PAGE_TAB, "Changes"),
            "git.screen.history": (pyatspi.ROLE_PAGE_TAB, "History"),
            "git.screen.branches": (pyatspi.ROLE_PAGE_TAB, "Branches & Remotes"),
            "git.status": (pyatspi.ROLE_LABEL, None),
            "git.diff-layout": (pyatspi.ROLE_PUSH_BUTTON, "Diff layout"),
        }
        for wanted, (role, name) in expected.items():
            with self.subTest(node=wanted):
                self.assertIn(wanted, children)
                self.assertEqual(children[wanted].getRole(), role)
                if name is not None:
                    self.assertEqual(children[wanted].name, name)
        self.assertIn(pyatspi.STATE_SELECTED, states(children["git.screen.changes"]))
        self.assertNotIn(pyatspi.STATE_SELECTED, states(children["git.screen.history"]))
        self.assertEqual(children["git.status"].queryAction().nActions, 0)

        fx, fy, fw, fh = extents(self.frame, pyatspi.DESKTOP_COORDS)
        self.assertGreater(fw, 0)
        self.assertGreater(fh, 0)
        for wanted, child in children.items():
            with self.subTest(node=wanted):
                x, y, w, h = extents(child, pyatspi.DESKTOP_COORDS)
                wx, wy, ww, wh = extents(child, pyatspi.WINDOW_COORDS)
                self.assertGreater(w, 0)
                self.assertGreater(h, 0)
                self.assertEqual((x - fx, y - fy, w, h), (wx, wy, ww, wh))
                self.assertTrue(fx <= x and x + w <= fx + fw and fy <= y and y + h <= fy + fh)
                # The point a screen reader would click hits the node itself.
                hit = self.frame.queryComponent().getAccessibleAtPoint(
                    x + w // 2, y + h // 2, pyatspi.DESKTOP_COORDS)
                self.assertEqual(node_id(hit), wanted)
        # The tabs read left to right in one row.
        tabs = [extents(children["git.screen." + s], pyatspi.DESKTOP_COORDS)
                for s in ("changes", "history", "branches")]
        self.assertEqual(len({t[1] for t in tabs}), 1)
        self.assertLess(tabs[0][0], tabs[1][0])
        self.assertLess(tabs[1][0], tabs[2][0])

    def test_b_stage_all_through_action(self):
        stage_all = [n for i, n in nodes(self.frame).items() if i.startswith("git.changes.stage-all:")]
        if not stage_all:
            self.skipTest("the Changes screen publishes no stage-all button yet")
        self.press(stage_all[0])
        wait_for(lambda: sorted(run_git(self.repo, "diff", "--cached", "--name-only").split())
                 == ["a.txt", "new.txt"], "both files staged")

    def test_c_commit_message_through_editable_text(self):
        message = nodes(self.frame).get("git.commit-message")
        if message is None:
            self.skipTest("the Changes screen publishes no commit message input yet")
        self.assertEqual(message.getRole(), pyatspi.ROLE_ENTRY)
        message.queryEditableText().setTextContents("Typed through AT-SPI")
        wait_for(lambda: message.queryText().getText(0, -1) == "Typed through AT-SPI",
                 "the message in the input")
        run_git(self.repo, "add", "-A")
        self.press(self.node("git.changes.commit"))
        wait_for(lambda: run_git(self.repo, "log", "-1", "--format=%s").strip()
                 == "Typed through AT-SPI", "the commit")
        # The window shows History once the commit is made; the commit is on disk a little
        # before that.
        wait_for(lambda: pyatspi.STATE_SELECTED in states(self.node("git.screen.history")),
                 "History shown after the commit")

    def test_d_history_tab_and_row_selection(self):
        # From Changes, so that pressing History changes the selection.
        changes = self.node("git.screen.changes")
        self.press(changes)
        wait_for(lambda: pyatspi.STATE_SELECTED in states(changes), "Changes selected")
        recorder = Recorder()
        try:
            history = self.node("git.screen.history")
            self.press(history)
            wait_for(lambda: pyatspi.STATE_SELECTED in states(history), "History selected")
            wait_for(lambda: recorder.of("object:state-changed:selected",
                                         lambda e: e.detail1 == 1 and node_id(e.source) == "git.screen.history"),
                     "a selection event from the History tab")
            self.assertNotIn(pyatspi.STATE_SELECTED, states(self.node("git.screen.changes")))

            rows = [n for i, n in sorted(nodes(self.frame).items()) if i.startswith("git.commit:")]
            if not rows:
                self.skipTest("the History screen publishes no commit rows yet")
            parent = run_git(self.repo, "rev-parse", "HEAD~1").strip()
            row = self.node("git.commit:" + parent)
            self.assertEqual(row.getRole(), pyatspi.ROLE_LIST_ITEM)
            subject = run_git(self.repo, "log", "-1", "--format=%s", parent).strip()
            self.assertTrue(row.name.startswith(subject + " by Ada"), row.name)
            self.press(row)
            wait_for(lambda: pyatspi.STATE_SELECTED in states(row), "the row selected")
            wait_for(lambda: recorder.of("object:state-changed:selected",
                                         lambda e: e.detail1 == 1 and node_id(e.source) == "git.commit:" + parent),
                     "a selection event from the row")
            head = run_git(self.repo, "rev-parse", "HEAD").strip()
            self.assertNotIn(pyatspi.STATE_SELECTED, states(self.node("git.commit:" + head)))
        finally:
            recorder.close()
            self.press(self.node("git.screen.changes"))


# Key codes of the X server's default keymap, which Xvfb uses.
KEY_TAB, KEY_SHIFT, KEY_RETURN = 23, 50, 36


def press_key(code, shift=False):
    if shift:
        pyatspi.Registry.generateKeyboardEvent(KEY_SHIFT, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESSRELEASE)
    if shift:
        pyatspi.Registry.generateKeyboardEvent(KEY_SHIFT, None, pyatspi.KEY_RELEASE)


def focused_id(frame):
    ids = [i for i, n in nodes(frame).items() if pyatspi.STATE_FOCUSED in states(n)]
    return ids[0] if len(ids) == 1 else (None if not ids else ids)


class KeyboardFocus(AppWindow):
    """Tab, Shift+Tab and Enter, typed on the keyboard, as the screen reader reports them."""

    make_repository = RepositoryWindow.make_repository

    def interactive(self):
        return [node_id(c) for c in self.frame
                if c is not None and c.getRole() != pyatspi.ROLE_LABEL]

    def test_tab_order_on_each_screen(self):
        # Keys go to the window under the pointer: there is no window manager.
        x, y, w, h = extents(self.frame, pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(x + w // 2, y + h - 5, "abs")
        recorder = Recorder()
        try:
            for screen in ("changes", "history", "branches"):
                with self.subTest(screen=screen):
                    self.press(self.node("git.screen." + screen))
                    wait_for(lambda: pyatspi.STATE_SELECTED in states(self.node("git.screen." + screen)),
                             screen + " shown")
                    order = self.interactive()
                    self.assertGreaterEqual(len(order), 4)
                    current = focused_id(self.frame)
                    position = order.index(current) if current in order else -1
                    for _ in range(len(order) + 1):
                        press_key(KEY_TAB)
                        position = (position + 1) % len(order)
                        wait_for(lambda: focused_id(self.frame) == order[position],
                                 "Tab to " + order[position])
                    press_key(KEY_TAB, shift=True)
                    position = (position - 1) % len(order)
                    wait_for(lambda: focused_id(self.frame) == order[position],
                             "Shift+Tab back to " + order[position])
            wait_for(lambda: recorder.of("object:state-changed:focused", lambda e: e.detail1 == 1),
                     "focus events")
            # Enter presses the focused control: walk to the History tab and press it.
            for _ in range(len(self.interactive())):
                if focused_id(self.frame) == "git.screen.history":
                    break
                press_key(KEY_TAB)
                pump(0.1)
            press_key(KEY_RETURN)
            wait_for(lambda: pyatspi.STATE_SELECTED in states(self.node("git.screen.history")),
                     "History shown by Enter")
        finally:
            recorder.close()


def main():
    global GIT_CLIENT, DESKTOP
    GIT_CLIENT = os.path.abspath(sys.argv.pop(1))
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("run this inside dbus-run-session")
    # pyatspi's own calls into the deprecated interface getters are not ours to fix.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    DESKTOP = Desktop()
    try:
        result = unittest.main(exit=False, verbosity=2, warnings="ignore").result
    finally:
        DESKTOP.stop()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
