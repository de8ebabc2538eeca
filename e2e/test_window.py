"""The main window of the real program: size, place, title, close-to-hide."""
import os
import pathlib
import subprocess
import tempfile
import time
import unittest

from harness import Session, wait_for


class MainWindowTest(unittest.TestCase):
    def test_opens_centred_at_its_size_and_shows_its_page(self):
        with Session(tray_host=None, window_manager=False) as s:
            window = wait_for(lambda: s.window(visible_only=True), what="the window")
            # Inner size in logical pixels, as the page sees it.
            self.assertEqual(s.eval("[innerWidth, innerHeight]"), [1200, 820])
            x, y, width, height = s.geometry(window)
            self.assertEqual((width, height), (1200, 820))
            self.assertEqual((x, y), ((1280 - 1200) // 2, (1024 - 820) // 2))
            with tempfile.TemporaryDirectory() as tmp:
                shot = pathlib.Path(tmp) / "window.png"
                # The page is drawn a moment after it reports loading.
                wait_for(lambda: s.colours_in_middle(s.screenshot(shot)) > 1,
                         what="the page to be drawn")

    def test_title_minimum_size_and_no_keyboard_zoom(self):
        with Session(tray_host=None, window_manager=True) as s:
            window = wait_for(lambda: s.window(visible_only=True), what="the window")
            self.assertEqual(s._xdotool("getwindowname", window), "Halvora")
            s.key(window, "ctrl+plus")
            s.key(window, "ctrl+equal")
            time.sleep(0.3)
            self.assertEqual(s.eval("innerWidth"), 1200, "the page was zoomed")
            s.resize(window, 400, 300)
            time.sleep(0.5)
            _, _, width, height = s.geometry(window)
            self.assertGreaterEqual(width, 900)
            self.assertGreaterEqual(height, 600)

    def test_closing_hides_and_the_page_lives_on(self):
        with Session(tray_host="sni", window_manager=True) as s:
            window = wait_for(lambda: s.window(visible_only=True), what="the window")
            s.eval("window.kept = 41")
            item = s.tray_item()
            s.key(window, "alt+F4")
            wait_for(lambda: not s.visible(), what="the window to hide")
            self.assertIsNone(s.program.poll(), "the program ended")
            self.assertEqual(s.tray_items(), [item])
            self.assertEqual(s.eval("window.kept + 1"), 42)


    def test_without_a_display_start_up_fails_with_its_message(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # A runtime folder of its own, so that it neither hands off to a copy
        # the user runs nor leaves its instance socket among the user's.
        with tempfile.TemporaryDirectory() as runtime:
            env["XDG_RUNTIME_DIR"] = runtime
            result = subprocess.run([os.environ["HALVORA_PROGRAM"]], env=env,
                                    capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 70)
        self.assertRegex(result.stderr, r"(?m)^Failed to setup app: failed to initialise GTK: .+$")


if __name__ == "__main__":
    unittest.main()
