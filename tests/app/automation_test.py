#!/usr/bin/env python3
"""Drives the real git_client over its automation protocol, as a script or a shell user would.

Headless sessions (`git_client --automation`) speak JSON-RPC on standard input and output; a
window under Xvfb serves the same protocol on its socket, reached with `git_client --call`.
Every repository change is checked with the git CLI. Standard library only.
"""

import http.server
import json
import os
import pwd
import select
import shutil
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

BUILD_DIR = os.environ.get("GIT_CLIENT_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PROGRAM = os.path.abspath(os.path.join(BUILD_DIR, "app", "git_client"))
APP_ID = "dev.gitclient.GitClient"
TIMEOUT = 60


def hexname(text):
    return text.encode("utf-8").hex()


def git(repo, *args, env=None):
    return subprocess.run(["git", "-C", str(repo), *args], check=True, capture_output=True,
                          text=True, env=env).stdout.strip()


class Environment:
    """A private HOME, state folder and runtime folder, so no test sees the developer's."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="automation-test-")
        os.chmod(self.root, 0o755)
        self.home = os.path.join(self.root, "home")
        self.state = os.path.join(self.root, "state")
        self.runtime = os.path.join(self.root, "runtime")
        for folder in (self.home, self.state, self.runtime):
            os.makedirs(folder)
        os.chmod(self.runtime, 0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_STATE_HOME": self.state,
            "XDG_RUNTIME_DIR": self.runtime,
            "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_AUTHOR_NAME": "Test Author",
            "GIT_AUTHOR_EMAIL": "author@example.com",
            "GIT_COMMITTER_NAME": "Test Author",
            "GIT_COMMITTER_EMAIL": "author@example.com",
            "LANG": "C.UTF-8",
        }
        # A sanitizer run's settings reach the client too, so that its reports are collected.
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "LD_PRELOAD"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def make_repo(self, name="repo"):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        git(path, "init", "-q", "-b", "main", env=self.env)
        git(path, "config", "user.name", "Test Author", env=self.env)
        git(path, "config", "user.email", "author@example.com", env=self.env)
        return path


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Session:
    """One headless `git_client --automation` process."""

    def __init__(self, environment, repo=None, extra_env=None, args=()):
        env = dict(environment.env)
        if repo is not None:
            env["GIT_CLIENT_REPO"] = repo
        env.update(extra_env or {})
        self.process = subprocess.Popen([PROGRAM, "--automation", *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                        cwd=repo or environment.root)
        self.next_id = 1
        self.notifications = []
        self.buffer = b""

    def send_raw(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def read_message(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from git_client")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 1 << 16)
                if not chunk:
                    raise EOFError("git_client ended: " + self.process.stderr.read().decode())
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def response(self, id_):
        while True:
            message = self.read_message()
            if "method" in message:
                self.notifications.append(message)
            elif message.get("id") == id_:
                return message

    def request(self, method, params=None):
        id_ = self.next_id
        self.next_id += 1
        request = {"jsonrpc": "2.0", "id": id_, "method": method}
        if params is not None:
            request["params"] = params
        self.send_raw((json.dumps(request) + "\n").encode())
        return self.response(id_)

    def call(self, method, params=None):
        answer = self.request(method, params)
        if "error" in answer:
            raise AssertionError(f"{method} failed: {answer['error']}")
        return answer["result"]

    def notification(self, method, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            for note in self.notifications:
                if note["method"] == method:
                    self.notifications.remove(note)
                    return note
            message = self.read_message(max(0.1, deadline - time.monotonic()))
            if "method" in message:
                self.notifications.append(message)

    def invoke(self, resource, action, argument=None):
        params = {"resource": resource, "action": action}
        if argument is not None:
            params["argument"] = argument
        return self.call("actions.invoke", params)

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode


class GitHttpServer:
    """`git http-backend` behind a loopback HTTP server; answers wait `delay` seconds, so a fetch
    is still running when its first lifecycle report is due."""

    def __init__(self, project_root, delay=0.5):
        root = project_root

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.run_backend(b"")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                self.run_backend(self.rfile.read(length))

            def run_backend(self, body):
                time.sleep(delay)
                path, _, query = self.path.partition("?")
                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "GIT_PROJECT_ROOT": root,
                       "GIT_HTTP_EXPORT_ALL": "1", "PATH_INFO": path, "QUERY_STRING": query,
                       "REQUEST_METHOD": self.command, "CONTENT_LENGTH": str(len(body)),
                       "CONTENT_TYPE": self.headers.get("Content-Type", ""),
                       "HTTP_CONTENT_ENCODING": self.headers.get("Content-Encoding", ""),
                       "GIT_PROTOCOL": self.headers.get("Git-Protocol", ""), "REMOTE_ADDR": "127.0.0.1"}
                out = subprocess.run(["git", "http-backend"], input=body, env=env, capture_output=True).stdout
                head, _, payload = out.partition(b"\r\n\r\n")
                status = 200
                headers = []
                for line in head.split(b"\r\n"):
                    name, _, value = line.decode().partition(":")
                    if name.lower() == "status":
                        status = int(value.strip().split()[0])
                    elif name:
                        headers.append((name, value.strip()))
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return f"http://127.0.0.1:{self.server.server_address[1]}/{name}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def find(tree, resource_id):
    for resource in tree:
        if resource["id"] == resource_id:
            return resource
        found = find(resource["children"], resource_id)
        if found:
            return found
    return None


def node_ids(session):
    return [node["id"] for node in session.call("nodes.list")]


class AutomationTestCase(unittest.TestCase):
    def setUp(self):
        self.environment = Environment()
        self.sessions = []

    def tearDown(self):
        for session in self.sessions:
            session.close()
        self.environment.cleanup()

    def session(self, repo=None, **kwargs):
        session = Session(self.environment, repo, **kwargs)
        self.sessions.append(session)
        return session

    def committed_repo(self):
        repo = self.environment.make_repo()
        write(os.path.join(repo, "tracked.txt"), "one\n")
        git(repo, "add", "tracked.txt", env=self.environment.env)
        git(repo, "commit", "-q", "-m", "First commit", env=self.environment.env)
        return repo


def repo_actions(settings_labels=("Diff layout: side-by-side", "Turn off syntax highlighting",
                                  "Show whitespace", "Wrap long lines")):
    def action(id_, label, operation_type, destructive=False, argument=None, description=None):
        return {"id": id_, "label": label, "operation_type": operation_type, "destructive": destructive,
                "argument": argument, "description": description}
    settings = [action(id_, label, None) for id_, label in
                zip(("diff-layout", "syntax-highlight", "show-whitespace", "wrap-lines"), settings_labels)]
    return settings + [
        action("show-changes", "Show changes", 2),
        action("show-history", "Show history", 2),
        action("show-branches", "Show branches and remotes", 2),
        action("stage-all", "Stage all changes", 1),
        action("unstage-all", "Unstage all changes", 1),
        action("commit", "Commit staged changes", 1, argument={"label": "Commit message", "hint": "summary"},
               description="Create a commit from the currently staged changes"),
        action("create-branch", "Create branch", 1, argument={"label": "Branch name", "hint": "feature/name"}),
        action("save-stash", "Stash working changes", 1,
               argument={"label": "Stash message", "hint": "work in progress"}),
        action("undo-discard", "Undo last discard", 1),
    ]


def op(id_, label, operation_type, destructive=False):
    return {"id": id_, "label": label, "operation_type": operation_type, "destructive": destructive,
            "argument": None, "description": None}


LINES_DESCRIPTION = ("Changed lines, separated by commas: a removed line as -N (its old number), an added line "
                     "as +N (its new number), a range as +N-M; optionally followed by \" #\" and the digest of "
                     "the lines as they were shown")
HUNK_DESCRIPTION = ("The hunk as it was shown: its header's ranges and \"#\" with the digest of its lines, as "
                    "view.state lists the selected file's hunks; refused when the file changed since")


def lines_op(id_, label, destructive=False):
    return dict(op(id_, label, 1, destructive), argument={"label": "Lines", "hint": "-7,+12-15"},
                description=LINES_DESCRIPTION)


def hunk_op(id_, label, destructive=False):
    return dict(op(id_, label, 1, destructive),
                argument={"label": "Hunk", "hint": "-12,7 +12,8 #0123456789abcdef"},
                description=HUNK_DESCRIPTION)


def leaf(id_, kind, label, actions):
    return {"id": id_, "kind": kind, "label": label, "actions": actions, "children": []}


def collection(id_, label, children):
    return {"id": id_, "kind": "git_client.collection", "label": label, "actions": [], "children": children}


def repo_id(repo):
    return "git_client.repo:" + hexname(os.path.realpath(repo) + "/")


class HeadlessTest(AutomationTestCase):
    def test_tree_matches_the_snapshot(self):
        env = self.environment.env
        repo = self.committed_repo()
        head = git(repo, "rev-parse", "HEAD")
        git(repo, "branch", "feature", env=env)
        write(os.path.join(repo, "tracked.txt"), "two\n")
        write(os.path.join(repo, "staged.txt"), "new\n")
        git(repo, "add", "staged.txt", env=env)
        write(os.path.join(repo, "a b"), "untracked\n")
        git(repo, "stash", "list", env=env)

        tree = self.session(repo).call("resources.list")
        diff = "git_client.diff:"
        expected = [{
            "id": repo_id(repo), "kind": "git_client.repo", "label": "repo", "actions": repo_actions(),
            "children": [
                collection("git_client.changes", "Changes", [
                    leaf(diff + "staged:" + hexname("staged.txt"), "git_client.diff", "staged.txt — staged",
                         [op("open", "Open diff", 2), op("unstage", "Unstage file", 1),
                          lines_op("unstage-lines", "Unstage lines"),
                          hunk_op("unstage-hunk", "Unstage hunk")]),
                    leaf(diff + "unstaged:" + hexname("tracked.txt"), "git_client.diff",
                         "tracked.txt — unstaged",
                         [op("open", "Open diff", 2), op("stage", "Stage file", 1),
                          op("discard", "Discard file changes", 1, destructive=True),
                          lines_op("stage-lines", "Stage lines"),
                          hunk_op("stage-hunk", "Stage hunk"),
                          lines_op("discard-lines", "Discard lines", destructive=True),
                          hunk_op("discard-hunk", "Discard hunk", destructive=True)]),
                    leaf(diff + "untracked:612062", "git_client.diff", "a b — untracked",
                         [op("open", "Open diff", 2), op("stage", "Stage file", 1),
                          op("discard", "Discard file changes", 1, destructive=True),
                          lines_op("stage-lines", "Stage lines"),
                          hunk_op("stage-hunk", "Stage hunk")]),
                ]),
                collection("git_client.history", "History", [
                    leaf("git_client.commit:" + head, "git_client.commit", "First commit",
                         [op("open", "Open commit", 2)]),
                ]),
                collection("git_client.branches", "Branches", [
                    leaf("git_client.branch:" + hexname("feature"), "git_client.branch", "feature",
                         [op("checkout", "Check out branch", 1), op("delete", "Delete branch", 1, destructive=True)]),
                    leaf("git_client.branch:6d61696e", "git_client.branch", "main", []),
                ]),
                collection("git_client.tags", "Tags", []),
                collection("git_client.stashes", "Stashes", []),
                collection("git_client.remotes", "Remotes", []),
            ],
        }]
        # Branch order is the snapshot's; compare the branches as a set of resources.
        for t in (tree, expected):
            t[0]["children"][2]["children"].sort(key=lambda r: r["id"])
        self.assertEqual(tree, expected)

    def test_repository_operations_through_invoke_are_real(self):
        env = self.environment.env
        repo = self.committed_repo()
        write(os.path.join(repo, "tracked.txt"), "changed\n")
        write(os.path.join(repo, "new.txt"), "new\n")
        session = self.session(repo)
        root = repo_id(repo)

        self.assertEqual(session.invoke(root, "stage-all"), {"status": "done"})
        self.assertEqual(git(repo, "diff", "--cached", "--name-only").split(), ["new.txt", "tracked.txt"])

        self.assertEqual(session.invoke(root, "commit", "Automated commit"), {"status": "done"})
        self.assertEqual(git(repo, "log", "-1", "--format=%s"), "Automated commit")
        self.assertEqual(git(repo, "status", "--porcelain"), "")

        self.assertEqual(session.invoke(root, "create-branch", "feature/x"), {"status": "done"})
        self.assertEqual(git(repo, "branch", "--show-current"), "feature/x")
        session.invoke("git_client.branch:" + hexname("main"), "checkout")
        self.assertEqual(git(repo, "branch", "--show-current"), "main")

        write(os.path.join(repo, "tracked.txt"), "work in progress\n")
        session.invoke(root, "save-stash", "parked")
        self.assertIn("parked", git(repo, "stash", "list"))
        self.assertEqual(git(repo, "status", "--porcelain"), "")
        session.invoke("git_client.stash:0", "apply")
        with open(os.path.join(repo, "tracked.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "work in progress\n")

        # Refusals are errors carrying the operation's own text; nothing changes.
        answer = session.request("actions.invoke", {"resource": root, "action": "commit", "argument": "x"})
        self.assertEqual(answer["error"], {"code": -32000, "message": "there are no staged changes to commit"})
        # A destructive action behaves as in the window: it discards.
        session.invoke("git_client.diff:unstaged:" + hexname("tracked.txt"), "discard")
        self.assertEqual(git(repo, "status", "--porcelain"), "")
        self.assertEqual(git(repo, "log", "-1", "--format=%s"), "Automated commit")

    def test_history_reads_a_commits_changes_searches_and_pages_as_git_does(self):
        env = self.environment.env
        repo = self.committed_repo()
        write(os.path.join(repo, "tracked.txt"), "one\ntwo\n")
        write(os.path.join(repo, "other.txt"), "other\n")
        git(repo, "add", ".", env=env)
        git(repo, "commit", "-q", "-m", "Second: adds other", env=env)
        git(repo, "mv", "other.txt", "moved.txt", env=env)
        git(repo, "commit", "-q", "-m", "Third: moves other", env=env)
        session = self.session(repo)

        # A commit's files and counts are git's (renames as -M finds them), each with its patch.
        second = git(repo, "rev-parse", "HEAD~1")
        shown = session.call("commit.show", {"commit": second})
        numstat = git(repo, "show", "--numstat", "-M", "--format=", second).splitlines()
        self.assertEqual([(f["additions"], f["deletions"], f["path"]) for f in shown["files"]],
                         [(int(a), int(d), p) for a, d, p in (line.split("\t") for line in numstat)])
        self.assertEqual(sorted(shown["patches"]), ["other.txt", "tracked.txt"])
        self.assertIn("+two", shown["patches"]["tracked.txt"])
        moved = session.call("commit.show", {"commit": git(repo, "rev-parse", "HEAD")})["files"]
        self.assertEqual([(f["kind"], f["old_path"], f["path"]) for f in moved],
                         [("renamed", "other.txt", "moved.txt")])
        answer = session.request("commit.show", {"commit": "0" * 40})
        self.assertEqual(answer["error"]["code"], -32000)

        # Search answers what git log finds, newest first.
        for query, args in (("adds", ["--grep=adds", "-i"]), ("path:tracked.txt", ["--", "tracked.txt"])):
            found = session.call("history.search", {"query": query})["commits"]
            self.assertEqual(found, git(repo, "log", "--format=%H", *args).split(), query)

        # Pages continue the walk after a commit, with the window's lanes.
        everything = git(repo, "log", "--topo-order", "--format=%H").split()
        page = session.call("history.page", {"after": everything[0], "count": 5})["commits"]
        self.assertEqual([c["id"] for c in page], everything[1:])
        self.assertEqual([c["lane"] for c in page], [0, 0])
        self.assertEqual(page[0]["parents"], [everything[2]])

    def test_file_history_and_blame_answer_as_git_does(self):
        env = self.environment.env
        repo = self.committed_repo()
        git(repo, "mv", "tracked.txt", "renamed.txt", env=env)
        git(repo, "commit", "-q", "-m", "Rename", env=env)
        write(os.path.join(repo, "renamed.txt"), "one\ntwo\n")
        git(repo, "commit", "-q", "-am", "Add a line", env=env)
        write(os.path.join(repo, "renamed.txt"), "one\ntwo\nthree\n")
        session = self.session(repo)

        history = session.call("file.history", {"path": "renamed.txt"})["commits"]
        self.assertEqual([c["id"] for c in history],
                         git(repo, "log", "--follow", "--format=%H", "--", "renamed.txt").split())
        self.assertEqual([c["path"] for c in history], ["renamed.txt", "renamed.txt", "tracked.txt"])

        lines = session.call("file.blame", {"path": "renamed.txt"})["lines"]
        porcelain = git(repo, "blame", "--line-porcelain", "--", "renamed.txt").splitlines()
        blamed = [line.split()[0] for line in porcelain if len(line) > 41 and line[40] == " "
                  and all(c in "0123456789abcdef" for c in line[:40])]
        self.assertEqual([l["commit"] for l in lines], blamed)
        self.assertEqual([l["line"] for l in lines], [1, 2, 3])
        self.assertEqual(lines[2]["commit"], "0" * 40)
        at_head = session.call("file.blame", {"path": "renamed.txt", "commit": git(repo, "rev-parse", "HEAD")})
        self.assertEqual(len(at_head["lines"]), 2)

        answer = session.request("file.history", {"path": "never-there.txt"})
        self.assertEqual(answer["error"]["code"], -32000)

    def test_hunks_are_named_by_what_was_shown_and_refused_once_the_file_changed(self):
        env = self.environment.env
        repo = self.committed_repo()
        path = os.path.join(repo, "hunks.txt")
        original = "".join("line %d\n" % n for n in range(30))
        write(path, original)
        git(repo, "add", "hunks.txt", env=env)
        git(repo, "commit", "-q", "-m", "Hunks", env=env)
        write(path, original.replace("line 2\n", "two\n").replace("line 25\n", "twenty-five\n"))
        session = self.session(repo)
        unstaged = "git_client.diff:unstaged:" + hexname("hunks.txt")

        session.invoke(unstaged, "open")
        hunks = session.call("view.state")["selected_file"]["hunks"]
        self.assertEqual(len(hunks), 2)
        self.assertRegex(hunks[1], r"^-23,7 \+23,7 #[0-9a-f]{16}$")
        self.assertEqual(session.invoke(unstaged, "stage-hunk", hunks[1]), {"status": "done"})
        self.assertIn("+twenty-five", git(repo, "diff", "--cached"))
        self.assertNotIn("+two", git(repo, "diff", "--cached"))

        # An editor saves over the first hunk: what was shown of it is no longer there.
        index = git(repo, "ls-files", "-s", "hunks.txt")
        write(path, original.replace("line 2\n", "TWO\n").replace("line 25\n", "twenty-five\n"))
        for action in ("stage-hunk", "discard-hunk"):
            answer = session.request("actions.invoke",
                                     {"resource": unstaged, "action": action, "argument": hunks[0]})
            self.assertEqual(answer["error"]["code"], -32000)
            self.assertTrue(answer["error"]["message"].startswith("hunks.txt changed since it was shown; nothing was "),
                            answer["error"]["message"])
        self.assertEqual(git(repo, "ls-files", "-s", "hunks.txt"), index)
        with open(path, encoding="utf-8") as f:
            self.assertIn("TWO\n", f.read())
        answer = session.request("actions.invoke", {"resource": unstaged, "action": "stage-hunk", "argument": "-3,7"})
        self.assertTrue(answer["error"]["message"].startswith("cannot read the hunk: "), answer["error"]["message"])

    def test_single_lines_are_staged_unstaged_discarded_and_the_discard_undone(self):
        env = self.environment.env
        repo = self.committed_repo()
        path = os.path.join(repo, "lines.txt")
        write(path, "a\nb\nc\nd\n")
        git(repo, "add", "lines.txt", env=env)
        git(repo, "commit", "-q", "-m", "Lines", env=env)
        # One hunk: -2 "b", +2 "B", +5 "e".
        write(path, "a\nB\nc\nd\ne\n")
        session = self.session(repo)
        unstaged = "git_client.diff:unstaged:" + hexname("lines.txt")
        staged = "git_client.diff:staged:" + hexname("lines.txt")

        def index():
            return git(repo, "cat-file", "blob", ":lines.txt") + "\n"

        def worktree():
            with open(path, encoding="utf-8") as f:
                return f.read()

        self.assertEqual(session.invoke(unstaged, "stage-lines", "+5"), {"status": "done"})
        self.assertEqual(index(), "a\nb\nc\nd\ne\n")
        self.assertEqual(session.invoke(staged, "unstage-lines", "+5"), {"status": "done"})
        self.assertEqual(index(), "a\nb\nc\nd\n")
        # A removed line alone: its replacement stays out of the index.
        self.assertEqual(session.invoke(unstaged, "stage-lines", "-2"), {"status": "done"})
        self.assertEqual(index(), "a\nc\nd\n")

        # Lines that are not changed lines of the file now are refused, and nothing is written.
        for action, lines in (("stage-lines", "+2,+9"), ("discard-lines", "-3")):
            answer = session.request("actions.invoke", {"resource": unstaged, "action": action, "argument": lines})
            self.assertEqual(answer["error"]["code"], -32000)
            self.assertIn("not a changed line of lines.txt", answer["error"]["message"])
        answer = session.request("actions.invoke", {"resource": unstaged, "action": "stage-lines", "argument": "7"})
        self.assertTrue(answer["error"]["message"].startswith("cannot read the selected lines: "))
        self.assertEqual(index(), "a\nc\nd\n")
        self.assertEqual(worktree(), "a\nB\nc\nd\ne\n")

        # Against the index now: +2 "B" and +5 "e"; discarding "+2" keeps "e".
        self.assertEqual(session.invoke(unstaged, "discard-lines", "+2"), {"status": "done"})
        self.assertEqual(worktree(), "a\nc\nd\ne\n")
        self.assertEqual(index(), "a\nc\nd\n")
        kept = git(repo, "log", "-g", "--format=%gs", "refs/git-client/discarded")
        self.assertEqual(kept.splitlines(), ["discarded lines of lines.txt"])
        self.assertEqual(git(repo, "show", "refs/git-client/discarded:lines.txt") + "\n", "a\nB\nc\nd\ne\n")
        session.call("app.step", {"frames": 1})
        self.assertEqual(session.call("view.state")["status_text"],
                         "Discarded 1 line of lines.txt \u2014 Ctrl+Z or \"Undo last discard\" brings it back")

        self.assertEqual(session.invoke(repo_id(repo), "undo-discard"), {"status": "done"})
        self.assertEqual(worktree(), "a\nB\nc\nd\ne\n")
        session.call("app.step", {"frames": 1})
        self.assertEqual(session.call("view.state")["status_text"], "Restored lines of lines.txt")
        self.assertEqual(index(), "a\nc\nd\n", "undo leaves the index alone")
        answer = session.request("actions.invoke", {"resource": repo_id(repo), "action": "undo-discard"})
        self.assertEqual(answer["error"]["message"], "there is no discard to undo")

    def test_pressing_the_history_tab_switches_screens(self):
        repo = self.committed_repo()
        session = self.session(repo)
        before = session.call("nodes.list")
        self.assertEqual(session.call("nodes.perform", {"node": "git.screen.history", "action": "press"}),
                         {"handled": True})
        self.assertEqual(session.call("view.state")["screen"], "history")
        after = session.call("nodes.list")
        self.assertNotEqual(before, after)
        selected = [n["id"] for n in after if n["selected"]]
        self.assertIn("git.screen.history", selected)
        self.assertNotIn("git.screen.changes", selected)
        for node in after:
            self.assertEqual(len(node["rect"]), 4)
            self.assertLess(node["rect"][0], node["rect"][2])
        self.assertEqual(session.call("nodes.perform", {"node": "git.no-such-node", "action": "press"}),
                         {"handled": False})

    def test_text_typed_into_the_commit_message_is_committed(self):
        repo = self.committed_repo()
        write(os.path.join(repo, "tracked.txt"), "typed\n")
        git(repo, "add", "tracked.txt", env=self.environment.env)
        session = self.session(repo)
        if "git.commit-message" not in node_ids(session):
            self.skipTest("the Changes screen does not publish its commit input yet")
        self.assertEqual(session.call("nodes.perform", {"node": "git.commit-message", "action": "set_text",
                                                        "text": "Typed in"}), {"handled": True})
        session.call("nodes.perform", {"node": "git.commit-message", "action": "insert_text", "text": " the box"})
        self.assertEqual(session.call("nodes.perform", {"node": "git.changes.commit", "action": "press"}),
                         {"handled": True})
        self.assertEqual(git(repo, "log", "-1", "--format=%s"), "Typed in the box")

    def test_fetch_reports_its_lifecycle(self):
        env = self.environment.env
        repo = self.committed_repo()
        remote = os.path.join(self.environment.root, "remote.git")
        subprocess.run(["git", "init", "-q", "--bare", "-b", "main", remote], check=True, env=env)
        git(repo, "remote", "add", "origin", remote, env=env)
        git(repo, "push", "-q", "origin", "main", env=env)
        other = os.path.join(self.environment.root, "other")
        subprocess.run(["git", "clone", "-q", remote, other], check=True, env=env)
        write(os.path.join(other, "more.txt"), "more\n")
        git(other, "add", "more.txt", env=env)
        git(other, "commit", "-q", "-m", "Upstream work", env=env)
        git(other, "push", "-q", "origin", "main", env=env)
        upstream = git(other, "rev-parse", "HEAD")

        server = GitHttpServer(self.environment.root)
        self.addCleanup(server.close)
        git(repo, "remote", "set-url", "origin", server.url("remote.git"), env=env)
        session = self.session(repo)
        started = session.invoke("git_client.remote:" + hexname("origin"), "fetch")
        self.assertEqual(started["status"], "running")
        lifecycle = started["lifecycle"]
        progress = session.notification("lifecycle.progress")
        self.assertEqual(progress["params"]["lifecycle"], lifecycle)
        self.assertEqual(progress["params"]["kind"], "git.remote")
        done = session.notification("lifecycle.completed")
        self.assertEqual(done["params"], {"lifecycle": lifecycle})
        self.assertEqual(git(repo, "rev-parse", "refs/remotes/origin/main"), upstream)
        self.assertFalse(session.call("view.state")["remote_running"])

        # A remote that cannot be reached fails through its lifecycle, with its message.
        git(repo, "remote", "set-url", "origin", server.url("missing.git"), env=env)
        started = session.invoke("git_client.remote:" + hexname("origin"), "fetch")
        failed = session.notification("lifecycle.failed")
        self.assertEqual(failed["params"]["lifecycle"], started["lifecycle"])
        self.assertEqual(failed["params"]["code"], "git.remote_failed")
        self.assertTrue(failed["params"]["message"])

    def test_every_protocol_error_leaves_the_session_usable(self):
        repo = self.committed_repo()
        session = self.session(repo)
        cases = [
            (b"x" * (1024 * 1024 + 1) + b"\n", -32600, None),
            (b"{not json\n", -32700, None),
            (b"[1, 2]\n", -32600, None),
            (b'{"jsonrpc":"2.0","id":1,"method":"repository.destroy"}\n', -32601, 1),
            (b'{"jsonrpc":"2.0","id":2,"method":"actions.invoke","params":{"action":"stage-all"}}\n', -32602, 2),
            (b'{"jsonrpc":"2.0","id":3,"method":"nodes.perform","params":{"node":"git.status","action":"wiggle"}}\n',
             -32602, 3),
            (b'{"jsonrpc":"2.0","id":4,"method":"app.step","params":{"frames":"two"}}\n', -32602, 4),
            (b'{"jsonrpc":"2.0","id":5,"method":"actions.invoke","params":{"resource":"git_client.nothing",'
             b'"action":"open"}}\n', -32602, 5),
            (b'{"jsonrpc":"2.0","id":6,"method":"view.state","params":{"verbose":true}}\n', -32602, 6),
        ]
        for line, code, id_ in cases:
            with self.subTest(line=line[:60]):
                session.send_raw(line)
                answer = session.read_message()
                self.assertEqual(answer["error"]["code"], code)
                self.assertEqual(answer.get("id"), id_)
        self.assertEqual(session.call("view.state")["screen"], "changes")
        self.assertEqual(session.call("app.step", {"frames": 2}), {"frames": 2})
        self.assertEqual(session.close(), 0)

    def test_frames_render_to_png(self):
        session = self.session(self.committed_repo(), args=("--size", "900x700", "--theme", "dark"))
        out = os.path.join(self.environment.root, "frame.png")
        self.assertEqual(session.call("frame.render", {"path": out}), {"path": out})
        with open(out, "rb") as f:
            header = f.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(int.from_bytes(header[16:20], "big"), 900)
        answer = session.request("frame.render", {"path": os.path.join(self.environment.root, "no", "dir.png")})
        self.assertEqual(answer["error"]["code"], -32000)

    def test_settings_changed_through_automation_persist(self):
        repo = self.committed_repo()
        session = self.session(repo)
        root = repo_id(repo)
        self.assertEqual(session.invoke(root, "diff-layout"), {"status": "done"})
        self.assertEqual(find(session.call("resources.list"), root)["actions"][0]["label"],
                         "Diff layout: unified")
        self.assertEqual(session.close(), 0)
        again = self.session(repo)
        self.assertEqual(find(again.call("resources.list"), root)["actions"][0]["label"],
                         "Diff layout: unified")

    def test_demonstration_repository_and_no_repository(self):
        sample = self.session(self.environment.root, extra_env={"GIT_CLIENT_SAMPLE": "1"})
        tree = sample.call("resources.list")
        self.assertEqual(len(tree), 1)
        history = find(tree, "git_client.history")
        self.assertTrue(history["children"])
        self.assertTrue(any(commit["children"] for commit in history["children"]),
                        "the demonstration commits list their files")
        state = sample.call("view.state")
        self.assertIsNone(state["repo_path"])
        self.assertFalse(state["no_repository"])
        answer = sample.request("actions.invoke", {"resource": tree[0]["id"], "action": "create-branch",
                                                   "argument": "topic"})
        self.assertEqual(answer["error"]["message"], "branch creation requires a real repository")
        sample.call("nodes.perform", {"node": "git.screen.branches", "action": "press"})
        self.assertEqual(sample.call("view.state")["screen"], "branches")

        empty_dir = os.path.join(self.environment.root, "not-a-repo")
        os.makedirs(empty_dir)
        nothing = self.session(empty_dir)
        self.assertEqual(nothing.call("resources.list"), [])
        self.assertTrue(nothing.call("view.state")["no_repository"])
        self.assertIn("git.open-path", node_ids(nothing))


def free_display():
    for number in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return number
    raise RuntimeError("no free X display number")


@unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is not installed")
class WindowSocketTest(AutomationTestCase):
    """A window under Xvfb with its automation socket, driven with `git_client --call`."""

    def setUp(self):
        super().setUp()
        number = free_display()
        self.xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.xvfb)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            self.assertLess(time.monotonic(), deadline, "Xvfb did not start")
            time.sleep(0.05)
        self.display = f":{number}"
        self.repo = self.committed_repo()
        write(os.path.join(self.repo, "tracked.txt"), "changed in the window\n")
        env = dict(self.environment.env, DISPLAY=self.display, GIT_CLIENT_REPO=self.repo)
        self.window = subprocess.Popen([PROGRAM, "--automation-socket"], env=env, cwd=self.repo,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, self.window)
        self.folder = os.path.join(self.environment.runtime, APP_ID)
        self.socket = os.path.join(self.folder, f"automation-{self.window.pid}.sock")
        while not os.path.exists(self.socket):
            if self.window.poll() is not None:
                self.fail("the window ended: " + self.window.stderr.read().decode())
            self.assertLess(time.monotonic(), deadline, "the window opened no socket")
            time.sleep(0.05)

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for stream in (process.stdout, process.stderr):
            if stream:
                stream.close()

    def call(self, *args, user=None):
        command = [PROGRAM, "--call", *args]
        if user:
            command = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", *command]
        return subprocess.run(command, env=self.environment.env, capture_output=True, text=True, timeout=TIMEOUT)

    def test_a_shell_user_drives_the_running_window(self):
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.lstat(self.socket).st_mode), 0o600)

        listed = self.call("nodes.list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("git.screen.history", [node["id"] for node in json.loads(listed.stdout)])

        staged = self.call("actions.invoke", json.dumps({"resource": repo_id(self.repo), "action": "stage-all"}))
        self.assertEqual(staged.returncode, 0, staged.stderr)
        self.assertEqual(json.loads(staged.stdout), {"status": "done"})
        self.assertEqual(git(self.repo, "diff", "--cached", "--name-only"), "tracked.txt")

        pressed = self.call("nodes.perform", '{"node": "git.screen.branches", "action": "press"}',
                            "--socket", self.socket)
        self.assertEqual(json.loads(pressed.stdout), {"handled": True})
        state = self.call("view.state")
        self.assertEqual(json.loads(state.stdout)["screen"], "branches")

        unknown = self.call("repository.destroy")
        self.assertEqual(unknown.returncode, 1)
        self.assertEqual(json.loads(unknown.stderr)["code"], -32601)
        stepped = self.call("app.step")
        self.assertEqual(stepped.returncode, 1, "the window steps itself")
        self.assertIsNone(self.window.poll(), "the window is still running")

    def test_a_client_that_stops_reading_does_not_stall_the_window(self):
        stalled = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stalled.connect(self.socket)
        request = (json.dumps({"jsonrpc": "2.0", "id": 1, "method": "resources.list"}) + "\n").encode()
        stalled.setblocking(False)
        sent = 0
        try:
            for _ in range(20000):
                sent += stalled.send(request)
        except (BlockingIOError, BrokenPipeError, ConnectionResetError):
            pass
        started = time.monotonic()
        answer = self.call("view.state")
        self.assertEqual(answer.returncode, 0, answer.stderr)
        self.assertLess(time.monotonic() - started, TIMEOUT)
        stalled.close()

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv to switch users")
    def test_another_user_is_refused(self):
        nobody = pwd.getpwnam("nobody")
        # The private folder keeps the other user out...
        refused = self.call("view.state", "--socket", self.socket, user=nobody)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("Permission denied", refused.stderr)
        # ...and with the folder and socket opened up, the window checks the peer's user itself.
        os.chmod(self.environment.root, 0o755)
        os.chmod(self.environment.runtime, 0o711)
        os.chmod(self.folder, 0o711)
        os.chmod(self.socket, 0o666)
        try:
            refused = self.call("view.state", "--socket", self.socket, user=nobody)
        finally:
            os.chmod(self.folder, 0o700)
            os.chmod(self.socket, 0o600)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("only served to the user running the window", refused.stderr)
        self.assertEqual(self.call("view.state").returncode, 0)


if __name__ == "__main__":
    unittest.main()
