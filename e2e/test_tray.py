"""The tray item of the real program over D-Bus and over XEmbed."""
import unittest

from harness import Session, wait_for


class StatusNotifierTrayTest(unittest.TestCase):
    def test_item_properties_and_menu(self):
        with Session(tray_host="sni") as s:
            item = s.tray_item()
            props = s.tray_properties(item)
            self.assertEqual(props["Id"], "main")
            self.assertEqual(props["ToolTip"][2], "Halvora")
            self.assertEqual(props["Status"], "Active")
            width, height, pixels = props["IconPixmap"][0]
            self.assertEqual((width, height, len(pixels)), (32, 32, 4096))
            self.assertEqual([label for _, label in s.tray_menu(item)], ["Open Halvora", "Quit"])

    def test_open_and_left_click_bring_the_hidden_window_back_focused(self):
        with Session(tray_host="sni") as s:
            window = wait_for(lambda: s.window(visible_only=True), what="the window")
            item = s.tray_item()
            for bring_back in (lambda: s.tray_click_menu(item, "Open Halvora"),
                               lambda: s.tray_activate(item)):
                s.key(window, "alt+F4")
                wait_for(lambda: not s.visible(), what="the window to hide")
                bring_back()
                wait_for(s.visible, what="the window to come back")
                wait_for(lambda: s.active_window_name() == "Halvora", what="focus")

    def test_quit_ends_with_status_zero_and_leaves_the_watcher(self):
        with Session(tray_host="sni") as s:
            item = s.tray_item()
            s.tray_click_menu(item, "Quit")
            self.assertEqual(s.wait_exit(), 0)
            wait_for(lambda: s.tray_items() == [], what="the item to leave")

    def test_registers_again_when_the_watcher_restarts(self):
        with Session(tray_host="sni") as s:
            s.tray_item()
            s.stop_watcher()
            s.start_watcher()
            item = s.tray_item()
            self.assertEqual(s.tray_properties(item)["ToolTip"][2], "Halvora")

    def test_a_restarted_watcher_sees_the_last_badge(self):
        with Session(tray_host="sni") as s:
            s.tray_item()
            self.assertIsNone(s.eval("__HALVORA__.invoke('set_badge', {count: 4})"))
            s.stop_watcher()
            s.start_watcher()
            item = s.tray_item()
            wait_for(lambda: s.tray_properties(item)["ToolTip"][2] == "Halvora \u2014 4 unread",
                     what="the badge after the restart")


class XEmbedTrayTest(unittest.TestCase):
    def test_left_click_on_the_docked_icon_shows_the_window(self):
        with Session(tray_host="xembed") as s:
            window = wait_for(lambda: s.window(visible_only=True), what="the window")
            s.key(window, "alt+F4")
            wait_for(lambda: not s.visible(), what="the window to hide")
            # trayer's panel, not its small helper window.
            trayer = max(s._xdotool("search", "--class", "trayer").split(),
                         key=lambda w: (s.geometry(w) or (0, 0, 0, 0))[2])
            x, y, width, height = s.geometry(trayer)
            s.click_at(x + width // 2, y + height // 2)
            wait_for(s.visible, what="the window to come back")


if __name__ == "__main__":
    unittest.main()
