"""The main window of the real program: size, place, title, close-to-hide."""
import pathlib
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

    def test_title_and_minimum_size(self):
        with Session(tray_host=None, window_manager=True) as s:
            window = wait_for(lambda: s.window(visible_only=True), what="the window")
            self.assertEqual(s._xdotool("getwindowname", window), "Halvora")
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


if __name__ == "__main__":
    unittest.main()
