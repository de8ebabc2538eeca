"""Events and reply channels in the real program, seen from a local page
that uses the client library."""
import unittest

from harness import Session, wait_for

LOCAL_PAGE = "halvora-app://localhost/e2e.html"
CLIENT = "import('http://127.0.0.1:47800/client/index.js')"
TEN_MB = 10 * 1024 * 1024


class EventsTest(unittest.TestCase):
    def test_a_local_page_hears_native_and_page_emits_with_its_listener_id(self):
        with Session(tray_host=None) as s:
            s.navigate(LOCAL_PAGE)
            window = s.window()
            listener = s.eval(CLIENT + """.then(async (client) => {
                window.heard = [];
                const keep = (e) => window.heard.push(e);
                const resized = await client.listen(client.WindowEvent.RESIZED, keep,
                                                    {target: {kind: 'Window', label: 'main'}});
                await client.listen('ns:ping', keep);
                return 'listening';
              })""")
            self.assertEqual(listener, "listening")
            s.resize(window, 1000, 700)  # above the minimum size

            def resized():
                return [e for e in s.eval("window.heard")
                        if e["event"] == "halvora://resize" and e["payload"] == {"width": 1000, "height": 700}]
            wait_for(resized, what="the resize event")
            resize = resized()[0]
            self.assertIsInstance(resize["id"], int)

            # A page emit goes through the native bus and back.
            s.eval(CLIENT + ".then((client) => client.emit('ns:ping', {n: 1}))")
            wait_for(lambda: any(e["event"] == "ns:ping" for e in s.eval("window.heard")),
                     what="the ping")
            ping = [e for e in s.eval("window.heard") if e["event"] == "ns:ping"][0]
            self.assertEqual(ping["payload"], {"n": 1})
            self.assertNotEqual(ping["id"], resize["id"])

    def test_after_a_reload_stale_listener_ids_are_skipped_quietly(self):
        with Session(tray_host=None) as s:
            s.navigate(LOCAL_PAGE)
            s.eval(CLIENT + ".then((client) => client.listen('ns:stale', () => {}))")
            s.navigate(LOCAL_PAGE + "?again")
            result = s.eval(CLIENT + """.then(async (client) => {
                const complaints = [];
                for (const level of ['error', 'warn']) {
                  const original = console[level];
                  console[level] = (...args) => { complaints.push(args.map(String).join(' ')); original(...args); };
                }
                const heard = [];
                await client.listen('ns:fresh', (e) => heard.push(e.payload));
                await client.emit('ns:stale', 1);
                await client.emit('ns:fresh', 2);
                await new Promise((resolve) => setTimeout(resolve, 300));
                return {complaints, heard};
              })""")
            self.assertEqual(result, {"complaints": [], "heard": [2]})

    def test_ten_megabyte_replies_reach_the_page_intact_over_a_channel(self):
        with Session(tray_host=None) as s:
            s.navigate(LOCAL_PAGE)
            # Messages are checked in the page: every byte follows the
            # pattern the native side wrote.
            script = CLIENT + """.then(async (client) => {
                const got = [];
                const channel = new client.Channel((m) => got.push(m));
                await client.invoke('dev_stream', {channel, count: 3, size: %d, raw: %s});
                const deadline = Date.now() + 60000;
                while (got.length < 3 && Date.now() < deadline) {
                  await new Promise((resolve) => setTimeout(resolve, 50));
                }
                return got.map((m, index) => {
                  if (%s) {
                    const bytes = new Uint8Array(m);
                    for (let i = 0; i < bytes.length; i++) {
                      if (bytes[i] !== (i + index) %% 251) return ['bad byte', i];
                    }
                    return ['bytes', bytes.length];
                  }
                  for (let i = 0; i < m.length; i++) {
                    if (m.charCodeAt(i) !== 97 + (i + index) %% 26) return ['bad char', i];
                  }
                  return ['string', m.length];
                });
              })"""
            self.assertEqual(s.eval(script % (TEN_MB, "false", "false"), timeout=90),
                             [["string", TEN_MB - 2]] * 3)
            self.assertEqual(s.eval(script % (TEN_MB, "true", "true"), timeout=90),
                             [["bytes", TEN_MB]] * 3)
            # Small messages travel inline and keep their order too.
            self.assertEqual(s.eval(script % (100, "true", "true")), [["bytes", 100]] * 3)


if __name__ == "__main__":
    unittest.main()
