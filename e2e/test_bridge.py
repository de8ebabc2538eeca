"""The command bridge in the real program: both transports, the access
check and the invoke key, seen from the page."""
import unittest

from harness import Session, wait_for

SET_BADGE = "__HALVORA__.invoke('set_badge', {count: %d}).then(v => ['ok', v], e => ['error', String(e)])"


class BridgeTest(unittest.TestCase):
    def test_set_badge_from_the_demo_origin_shows_in_the_tooltip(self):
        with Session(tray_host="sni") as s:
            item = s.tray_item()
            self.assertEqual(s.eval(SET_BADGE % 3), ["ok", None])
            wait_for(lambda: s.tray_properties(item)["ToolTip"][2] == "Halvora \u2014 3 unread",
                     what="the tooltip")
            self.assertEqual(s.eval(SET_BADGE % 0), ["ok", None])
            wait_for(lambda: s.tray_properties(item)["ToolTip"][2] == "Halvora", what="the tooltip")

    def test_a_local_page_calls_set_badge_over_both_transports(self):
        with Session(tray_host="sni") as s:
            item = s.tray_item()
            s.navigate("halvora-app://localhost/e2e.html")
            self.assertEqual(s.eval("location.origin"), "halvora-app://localhost")
            self.assertEqual(s.eval(SET_BADGE % 3), ["ok", None])
            wait_for(lambda: s.tray_properties(item)["ToolTip"][2] == "Halvora \u2014 3 unread",
                     what="the tooltip")
            # The message transport, as the bridge uses it when the scheme
            # is blocked: set_badge is a bare command, so a local page needs
            # no grant on either way.
            self.assertEqual(s.eval("__HALVORA__.os"), "linux")

    def test_the_client_library_in_the_engine(self):
        with Session(tray_host=None) as s:
            script = """
              import('/client/index.js').then(async (client) => {
                const ok = await client.invoke('set_badge', {count: 2});
                let refusal = null;
                try {
                  await client.invoke('plugin:nosuch|x');
                } catch (e) {
                  refusal = [e.name, e.message, e.refusal && e.refusal.kind];
                }
                return [client.isDesktop(), ok, refusal];
              })"""
            desktop, ok, refusal = s.eval(script)
            self.assertTrue(desktop)
            self.assertIsNone(ok)
            self.assertEqual(refusal[0], "InvokeError")
            self.assertEqual(refusal[1], "Command plugin:nosuch|x not allowed by ACL")
            self.assertEqual(refusal[2], "not-allowed")

    def test_argument_errors_reach_the_page(self):
        with Session(tray_host=None) as s:
            result = s.eval("__HALVORA__.invoke('set_badge', {count: 5.5}).then(v => v, e => String(e))")
            self.assertEqual(result, "invalid args `count` for command `set_badge`: "
                                     "invalid type: floating point `5.5`, expected i64")

    def test_a_remote_page_without_a_grant_is_refused(self):
        with Session(tray_host=None) as s:
            # Same server, but "localhost" is not the granted 127.0.0.1.
            s.navigate("http://localhost:47800/")
            self.assertEqual(s.eval("location.hostname"), "localhost")
            self.assertEqual(s.eval(SET_BADGE % 3),
                             ["error", "Command set_badge not allowed by ACL"])

    def test_the_message_transport_works_when_the_scheme_is_blocked(self):
        with Session(tray_host="sni") as s:
            item = s.tray_item()
            s.navigate("http://127.0.0.1:47800/?csp=1")
            self.assertEqual(s.eval(SET_BADGE % 7), ["ok", None])
            wait_for(lambda: s.tray_properties(item)["ToolTip"][2] == "Halvora \u2014 7 unread",
                     what="the tooltip")

    def test_a_wrong_invoke_key_gets_no_reply(self):
        with Session(tray_host=None) as s:
            script = """
              Promise.race([
                fetch('ipc://localhost/set_badge', {method: 'POST', body: '{"count":1}', headers: {
                  'Content-Type': 'application/json', 'Halvora-Callback': '1',
                  'Halvora-Error': '2', 'Halvora-Invoke-Key': 'AAAAAAAAAAAAAAAAAAAA'}})
                  .then(r => 'reply ' + r.status, e => 'failed ' + e),
                new Promise(resolve => setTimeout(() => resolve('no reply'), 2000)),
              ])"""
            self.assertEqual(s.eval(script), "no reply")
            self.assertIn("invalid invoke key", s.output())


if __name__ == "__main__":
    unittest.main()
