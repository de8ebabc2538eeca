"""One running copy per user and links of the "halvora" scheme, with the
real program: start-up links, hand-offs from later launches, the race of
many launches, and the desktop's scheme registration (xdg-mime, xdg-open).
"""
import fcntl
import os
import signal
import socket
import struct
import subprocess
import time
import unittest

from harness import Session, wait_for

LOCAL_PAGE = "halvora-app://localhost/e2e.html"
LOCK = "com.halvora.desktop-sim"
SOCKET = "com.halvora.desktop-siw"
ENTRY = "com.halvora.desktop-halvora-handler.desktop"


def invoke(command, args="{}"):
    return (f"__HALVORA__.invoke({command!r}, {args})"
            ".then(v => ['ok', v], e => ['error', String(e)])")


GET_CURRENT = invoke("plugin:deep-link|get_current")

LISTEN = """
  (window.__links = [], __HALVORA__.invoke('plugin:event|listen', {
    event: 'deep-link://new-url', target: {kind: 'Any'},
    handler: __HALVORA__.registerCallback(e => window.__links.push(e.payload)),
  }).then(() => 'listening', e => 'error: ' + e))"""

def running(processes):
    return [p for p in processes if p.poll() is None]


class DeepLinkTest(unittest.TestCase):
    def test_a_start_up_link_is_the_current_link_for_a_local_page(self):
        with Session(tray_host=None, args=["halvora://x"]) as s:
            s.navigate(LOCAL_PAGE)
            self.assertEqual(s.eval(GET_CURRENT), ["ok", ["halvora://x"]])

    def test_without_a_link_there_is_no_current_link(self):
        with Session(tray_host=None, args=["halvora://x", "--extra"]) as s:
            s.navigate(LOCAL_PAGE)
            self.assertEqual(s.eval(GET_CURRENT), ["ok", None])

    def test_a_later_launch_hands_its_link_over_and_brings_the_window_back(self):
        with Session(tray_host="sni") as s:
            s.navigate(LOCAL_PAGE)
            window = wait_for(lambda: s.window(visible_only=True), what="the window")
            for how, link in (("hidden", "halvora://y"), ("minimized", "HALVORA://y2")):
                if how == "hidden":
                    s.key(window, "alt+F4")
                else:
                    s._xdotool("windowminimize", "--sync", window)
                wait_for(lambda: not s.visible(), what=f"the window to be {how}")
                later = s.launch(link)
                self.assertEqual(later.wait(30), 0, how)
                wait_for(s.visible, what=f"the {how} window to come back")
                wait_for(lambda: s.active_window_name() == "Halvora",
                         what=f"the {how} window to take the focus")
                self.assertEqual(s.eval(GET_CURRENT), ["ok", [link.lower()]])
            # No argument: the window comes to the front, the link stays.
            self.assertEqual(s.launch().wait(30), 0)
            self.assertEqual(s.eval(GET_CURRENT), ["ok", ["halvora://y2"]])
            self.assertEqual(s.program.poll(), None)

    def test_a_listening_local_page_receives_a_handed_over_link(self):
        with Session(tray_host=None) as s:
            s.navigate(LOCAL_PAGE)
            self.assertEqual(s.eval(LISTEN), "listening")
            self.assertEqual(s.launch("halvora://y").wait(30), 0)
            self.assertEqual(wait_for(lambda: s.eval("window.__links")), [["halvora://y"]])

    def test_twenty_launches_at_once_leave_one_copy_that_gets_every_other_link(self):
        with Session(tray_host=None, start_program=False) as s:
            links = [f"halvora://launch/{i}" for i in range(20)]
            launches = [s.launch(link) for link in links]
            # Every copy but one hands over and ends with 0; the launch waits
            # until the running copy has handled its message.
            wait_for(lambda: len(running(launches)) <= 1, timeout=60,
                     what="the later launches to end")
            survivors = running(launches)
            self.assertEqual(len(survivors), 1)
            for p in launches:
                if p not in survivors:
                    self.assertEqual(p.returncode, 0)
            s.program = survivors[0]
            wait_for(s.server.agent_seen.is_set, timeout=30, what="the page to load")
            time.sleep(1)
            self.assertEqual(len(running(launches)), 1)
            s.navigate(LOCAL_PAGE)
            status, current = s.eval(GET_CURRENT)
            self.assertEqual(status, "ok")
            self.assertIn(current[0], links)

    def test_twenty_launches_at_once_reach_a_listening_page(self):
        with Session(tray_host=None) as s:
            s.navigate(LOCAL_PAGE)
            self.assertEqual(s.eval(LISTEN), "listening")
            links = [f"halvora://launch/{i}" for i in range(20)]
            launches = [s.launch(link) for link in links]
            for p in launches:
                self.assertEqual(p.wait(60), 0)
            self.assertEqual(s.program.poll(), None)
            got = wait_for(lambda: len(s.eval("window.__links")) == 20 and s.eval("window.__links"))
            self.assertEqual(sorted(payload[0] for payload in got), sorted(links))

    def test_register_makes_the_program_the_desktops_handler(self):
        with Session(tray_host=None) as s:
            s.navigate(LOCAL_PAGE)
            protocol = "{protocol: 'halvora'}"
            self.assertEqual(s.eval(invoke("plugin:deep-link|is_registered", protocol)),
                             ["ok", False])
            self.assertEqual(s.eval(invoke("plugin:deep-link|register", protocol)), ["ok", None])
            self.assertEqual(s.eval(invoke("plugin:deep-link|is_registered", protocol)),
                             ["ok", True])
            query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/halvora"],
                                   env=s.env, capture_output=True, text=True, timeout=30)
            self.assertEqual(query.stdout.strip(), ENTRY)

            opened = subprocess.run(["xdg-open", "halvora://z"], env=s.env, capture_output=True,
                                    text=True, timeout=60)
            self.assertEqual(opened.returncode, 0, opened.stderr)
            wait_for(lambda: s.eval(GET_CURRENT) == ["ok", ["halvora://z"]],
                     what="the link to reach the running copy")
            self.assertEqual(s.program.poll(), None)

            # A scheme that is no scheme is refused before anything is written.
            result = s.eval(invoke("plugin:deep-link|register", "{protocol: '../x'}"))
            self.assertEqual(result[0], "error")
            self.assertIn("invalid URL scheme", result[1])

            self.assertEqual(s.eval(invoke("plugin:deep-link|unregister", protocol)), ["ok", None])
            self.assertEqual(s.eval(invoke("plugin:deep-link|is_registered", protocol)),
                             ["ok", False])
            query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/halvora"],
                                   env=s.env, capture_output=True, text=True, timeout=30)
            self.assertEqual(query.stdout.strip(), "")
            self.assertFalse((s.tmp / "data" / "applications" / ENTRY).exists())



class InstanceChannelTest(unittest.TestCase):
    """The lock and the socket in the session's runtime folder."""

    def _exchange(self, s, data):
        """Sends `data` to the running copy; returns what it answers."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
            c.settimeout(30)
            c.connect(str(s.tmp / "run" / SOCKET))
            c.sendall(data)
            return c.recv(16)

    def test_the_socket_is_private_and_foreign_messages_change_nothing(self):
        with Session(tray_host=None, args=["halvora://x"]) as s:
            path = s.tmp / "run" / SOCKET
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
            # Another marker is answered and ignored.
            text = b"/|prog|halvora://other\0"
            self.assertEqual(self._exchange(s, struct.pack("<II", 7, len(text)) + text), b"\x01")
            # A length past the limit is not read: no answer.
            self.assertEqual(self._exchange(s, struct.pack("<II", 1542, 2 << 20)), b"")
            # A proper hand-off is answered once handled.
            self.assertEqual(self._exchange(s, struct.pack("<II", 1542, len(text)) + text), b"\x01")
            s.navigate(LOCAL_PAGE)
            self.assertEqual(s.eval(GET_CURRENT), ["ok", ["halvora://other"]])
            self.assertIsNone(s.program.poll())

    def test_quit_gives_the_name_up(self):
        with Session(tray_host="sni") as s:
            self.assertTrue((s.tmp / "run" / SOCKET).exists())
            s.tray_click_menu(s.tray_item(), "Quit")
            self.assertEqual(s.wait_exit(), 0)
            self.assertFalse((s.tmp / "run" / SOCKET).exists())
            # The next launch is the first copy again, and serves hand-offs.
            s.program = s.launch()
            wait_for(lambda: (s.tmp / "run" / SOCKET).exists(), what="the new copy's socket")
            self.assertEqual(s.launch("halvora://next").wait(30), 0)
            self.assertIsNone(s.program.poll())

    def test_a_crashed_copys_socket_is_replaced_by_the_next_launch(self):
        with Session(tray_host=None) as s:
            path = s.tmp / "run" / SOCKET
            s.program.send_signal(signal.SIGKILL)
            s.program.wait(10)
            stale = os.stat(path).st_ctime_ns
            # The killed copy's page may linger a moment, so this test asks
            # the new copy through hand-offs rather than through a page.
            s.program = s.launch("halvora://after")
            wait_for(lambda: path.exists() and os.stat(path).st_ctime_ns != stale,
                     what="a fresh socket")
            self.assertEqual(s.launch("halvora://next").wait(30), 0)
            self.assertIsNone(s.program.poll())

    def test_an_owner_that_cannot_be_reached_leaves_the_launch_on_its_own(self):
        with Session(tray_host=None, start_program=False) as s:
            # Someone holds the lock but serves no socket.
            with open(s.tmp / "run" / LOCK, "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                s.program = s.launch("halvora://alone")
                wait_for(s.server.agent_seen.is_set, timeout=40, what="the page to load")
                s.navigate(LOCAL_PAGE)
                self.assertEqual(s.eval(GET_CURRENT), ["ok", ["halvora://alone"]])
                self.assertIsNone(s.program.poll())
                self.assertFalse((s.tmp / "run" / SOCKET).exists())


if __name__ == "__main__":
    unittest.main()
