"""Runs the real halvora-desktop under a virtual display and a private
session bus, and gives tests a handle on it: JavaScript in its page, its
window through the X server, and its tray item through a test watcher or an
XEmbed tray host.

The program under test is named by the HALVORA_PROGRAM environment variable;
its web app address must be http://127.0.0.1:47800/ (the development
profile), which the harness serves.
"""
import http.server
import itertools
import json
import os
import pathlib
import queue
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from gi.repository import Gio, GLib

HERE = pathlib.Path(__file__).resolve().parent
PORT = 47800
WATCHER = "org.kde.StatusNotifierWatcher"


def wait_for(predicate, timeout=15.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


class _PageServer(http.server.ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", PORT), _PageHandler)
        self.jobs = queue.Queue()
        self.results = {}
        self.results_ready = threading.Condition()
        self.agent_seen = threading.Event()
        # Jobs go only to the agent of this page, once a navigation set it,
        # so that a page on its way out cannot take one.
        self.current_page = None
        self.pages_seen = set()
        self.pages_lock = threading.Lock()
        self.session = secrets.token_hex(8)

    def handle_error(self, request, client_address):
        # A page that navigates away drops its pending requests; that is
        # expected, not worth a traceback.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class _PageHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        # The local test page talks to us from the program's own origin.
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/__e2e/next"):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            page = query.get("page", [""])[0]
            if query.get("session", [""])[0] != self.server.session:
                time.sleep(1)  # no busy loop while it goes away
                return self._send(204)
            with self.server.pages_lock:
                self.server.pages_seen.add(page)
                current = self.server.current_page
            self.server.agent_seen.set()
            if current is not None and page != current:
                return self._send(204)
            try:
                job = self.server.jobs.get(timeout=5)
            except queue.Empty:
                return self._send(204)
            with self.server.pages_lock:
                current = self.server.current_page
            if current is not None and page != current:
                # This page was left while it waited: the job is the next
                # page's.
                self.server.jobs.put(job)
                return self._send(204)
            return self._send(200, json.dumps(job).encode(), "application/json")
        if self.path == "/agent.js":
            body = (HERE / "page" / "agent.js").read_bytes().replace(
                b"__E2E_SESSION__", self.server.session.encode())
            return self._send(200, body, "text/javascript")
        if self.path == "/client/index.js":
            # The client library, as the hosted web app would import it.
            body = (HERE.parent / "client" / "index.js").read_bytes()
            return self._send(200, body, "text/javascript")
        if self.path.split("?")[0] in ("/", "/index.html"):
            body = (HERE / "page" / "index.html").read_bytes()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            if self.path.endswith("?csp=1"):
                # Blocks the custom scheme, so the bridge must fall back to
                # the message channel.
                self.send_header("Content-Security-Policy",
                                 "connect-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'")
            self.end_headers()
            self.wfile.write(body)
            return None
        return self._send(404)

    def do_POST(self):
        if self.path.startswith("/__e2e/result/"):
            job_id = int(self.path.rsplit("/", 1)[1])
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            with self.server.results_ready:
                self.server.results[job_id] = json.loads(body)
                self.server.results_ready.notify_all()
            return self._send(204)
        return self._send(404)


class Session:
    """One run of the program in its own display, bus and home folder.

    tray_host: "sni" (a test StatusNotifierWatcher), "xembed" (trayer) or
    None. window_manager: start openbox (needed for focus and Alt+F4).
    """

    def __init__(self, tray_host="sni", window_manager=True, args=(), start_program=True):
        self.tray_host = tray_host
        self.window_manager = window_manager
        self.args = list(args)
        self.start_program = start_program
        self.processes = []
        self.launches = []
        self.program = None
        self._ids = itertools.count(1)

    # --- Life cycle ---------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="halvora-e2e-"))
        for sub in ("home", "data", "cache", "config", "run"):
            (self.tmp / sub).mkdir(mode=0o700)
        self._start_display()
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": self.display,
            "HOME": str(self.tmp / "home"),
            "XDG_DATA_HOME": str(self.tmp / "data"),
            "XDG_CACHE_HOME": str(self.tmp / "cache"),
            "XDG_CONFIG_HOME": str(self.tmp / "config"),
            "XDG_RUNTIME_DIR": str(self.tmp / "run"),
            "NO_AT_BRIDGE": "1",
        })
        self._start_bus()
        if self.window_manager:
            self._spawn(["openbox"])
        if self.tray_host == "sni":
            self.start_watcher()
        elif self.tray_host == "xembed":
            self._start_trayer()
        self.server = _PageServer()
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.program_log = open(self.tmp / "program.log", "wb")
        if self.start_program:
            self.program = self.launch(*self.args, log=self.program_log)
            wait_for(self.server.agent_seen.is_set, timeout=30, what="the page to load")

    def stop(self):
        for p in [self.program] + self.launches:
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        if getattr(self, "program_log", None) is not None:
            self.program_log.close()
        if getattr(self, "server", None) is not None:
            self.server.shutdown()
            self.server.server_close()
        if getattr(self, "bus", None) is not None:
            self.bus.close_sync(None)
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
            if p.stdout is not None:
                p.stdout.close()
        if getattr(self, "tmp", None) is not None:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def _start_trayer(self):
        # trayer now and then dies at start-up on a fresh display; a second
        # start is enough.
        for attempt in range(3):
            trayer = self._spawn(["trayer", "--edge", "top", "--align", "right",
                                  "--widthtype", "request", "--height", "32",
                                  "--SetDockType", "true", "--transparent", "false",
                                  "--tint", "0xffffff"])
            try:
                wait_for(lambda: trayer.poll() is not None or
                         self._xdotool("search", "--class", "trayer"), timeout=10, what="trayer")
            except TimeoutError:
                pass
            if trayer.poll() is None and self._xdotool("search", "--class", "trayer"):
                return
            trayer.kill()
        raise RuntimeError("trayer did not start")

    def _spawn(self, argv, **kwargs):
        p = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, **kwargs)
        self.processes.append(p)
        return p

    def _start_display(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(write,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(xvfb)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def _start_bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
        self.processes.append(bus)
        address = bus.stdout.readline().strip()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    # --- The program --------------------------------------------------------

    def launch(self, *args, log=None):
        """Starts one more copy of the program in this session, with `args`
        after its path; its output goes to the session's log."""
        p = subprocess.Popen([os.environ["HALVORA_PROGRAM"], *args], env=self.env,
                             stdout=log or self.program_log, stderr=subprocess.STDOUT)
        self.launches.append(p)
        return p

    def wait_exit(self, timeout=15):
        try:
            return self.program.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError("the program did not exit") from None

    def output(self):
        """What the program wrote to its standard output and error so far."""
        return (self.tmp / "program.log").read_text(errors="replace")

    # --- The page -----------------------------------------------------------

    def eval(self, script, timeout=15):
        """Runs `script` in the page (an expression, awaited if a promise) and
        returns its JSON value; raises if it threw."""
        job_id = next(self._ids)
        self.server.jobs.put({"id": job_id, "script": script})
        with self.server.results_ready:
            if not self.server.results_ready.wait_for(lambda: job_id in self.server.results, timeout):
                raise TimeoutError(f"the page did not answer: {script}")
            outcome = self.server.results.pop(job_id)
        if not outcome["ok"]:
            raise RuntimeError(f"page error: {outcome['error']}")
        return outcome.get("value")

    def navigate(self, url):
        """Loads `url` in the main window and waits for its agent."""
        with self.server.pages_lock:
            self.server.pages_seen.discard(url)
        # Not an eval: the page may leave before its answer gets out, so wait
        # until the job is taken, then for the new page.
        self.server.jobs.put({"id": next(self._ids),
                              "script": f"setTimeout(() => location.href = {url!r}, 0), null"})
        wait_for(self.server.jobs.empty, what="the page to take the navigation")
        with self.server.pages_lock:
            self.server.current_page = url

        def arrived():
            with self.server.pages_lock:
                return url in self.server.pages_seen
        wait_for(arrived, timeout=30, what=f"{url} to load")

    # --- The X server -------------------------------------------------------

    def _xdotool(self, *args):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
        return r.stdout.strip() if r.returncode == 0 else ""

    def window(self, visible_only=False):
        """The main window: titled "Halvora" and larger than a tray icon."""
        args = ["search"] + (["--onlyvisible"] if visible_only else []) + ["--name", "^Halvora$"]
        for window in self._xdotool(*args).split():
            geometry = self.geometry(window)
            if geometry and geometry[2] >= 100:
                return window
        return None

    def visible(self):
        return self.window(visible_only=True) is not None

    def active_window_name(self):
        return self._xdotool("getactivewindow", "getwindowname")

    def geometry(self, window):
        """(x, y, width, height) of the client window, from the X server."""
        out = self._xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        if not all(k in values for k in ("X", "Y", "WIDTH", "HEIGHT")):
            return None
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def key(self, window, keys):
        self._xdotool("windowactivate", "--sync", window)
        self._xdotool("key", "--clearmodifiers", keys)

    def resize(self, window, width, height):
        self._xdotool("windowsize", "--sync", window, str(width), str(height))

    def click_at(self, x, y, button=1):
        self._xdotool("mousemove", "--sync", str(x), str(y), "click", str(button))

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=True)
        return path

    def colours_in_middle(self, path):
        out = subprocess.run(["convert", str(path), "-gravity", "center", "-crop", "50%x50%+0+0",
                              "+repage", "-format", "%k", "info:"], capture_output=True, text=True,
                             check=True).stdout
        return int(out)

    # --- The tray over D-Bus -------------------------------------------------

    def start_watcher(self):
        watcher = subprocess.Popen(["/usr/bin/python3", str(HERE / "sni_watcher.py")], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(watcher)
        self.watcher = watcher
        if watcher.stdout.readline().strip() != "ready":
            raise RuntimeError("the test watcher did not start")
        return watcher

    def stop_watcher(self):
        self.watcher.terminate()
        self.watcher.wait(5)
        wait_for(lambda: not self._has_owner(WATCHER), what="the watcher to leave")

    def _call(self, name, path, interface, method, args=None, reply_type=None):
        return self.bus.call_sync(name, path, interface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def _has_owner(self, name):
        return self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]

    def tray_items(self):
        if not self._has_owner(WATCHER):
            return []
        return self._call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                          "Get", GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")),
                          "(v)")[0]

    def tray_item(self):
        return wait_for(lambda: (self.tray_items() or [None])[0], what="the tray item")

    def tray_properties(self, item):
        return self._call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")[0]

    def tray_activate(self, item, method="Activate"):
        self._call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                   GLib.Variant("(ii)", (100, 10)))

    def tray_menu(self, item):
        """[(id, label)] of the item's menu."""
        menu_path = self.tray_properties(item)["Menu"]
        _, layout = self._call(item, menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1].get("label")) for child in layout[2]]

    def tray_click_menu(self, item, label):
        menu_path = self.tray_properties(item)["Menu"]
        for item_id, text in self.tray_menu(item):
            if text == label:
                self._call(item, menu_path, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)))
                return
        raise KeyError(label)
