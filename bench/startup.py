#!/usr/bin/python3
"""Start-up cost of Halvora against a bare WebKitGTK program.

Both load the same page from 127.0.0.1:47800 in one virtual display and
session bus, alternately, several times. For each it reports the median time
from process start to the page's load event, and the native process's
resident memory once the page has loaded.

usage: bench/startup.py HALVORA_PROGRAM BARE_PROGRAM [RUNS]
"""
import http.server
import os
import statistics
import subprocess
import sys
import threading
import time

PORT = 47800
PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><h1>Benchmark page</h1>
<script>addEventListener('load', () => fetch('/__loaded', {method: 'POST'}));</script>
</body></html>"""

loaded = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        loaded.set()
        self.send_response(204)
        self.end_headers()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(argv, env):
    loaded.clear()
    start = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not loaded.wait(60):
            raise RuntimeError(f"{argv[0]} did not load the page")
        elapsed = time.monotonic() - start
        time.sleep(0.5)  # let the first paint settle before reading memory
        return elapsed, rss_kib(process.pid)
    finally:
        process.terminate()
        process.wait(10)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    halvora, bare = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, NO_AT_BRIDGE="1")
    results = {"halvora": [], "bare": []}
    measure([bare, f"http://127.0.0.1:{PORT}/"], env)  # warm the disk cache
    for _ in range(runs):
        results["halvora"].append(measure([halvora], env))
        results["bare"].append(measure([bare, f"http://127.0.0.1:{PORT}/"], env))
    server.shutdown()

    def median(name, index):
        return statistics.median(r[index] for r in results[name])

    t_h, t_b = median("halvora", 0) * 1000, median("bare", 0) * 1000
    m_h, m_b = median("halvora", 1) / 1024, median("bare", 1) / 1024
    print(f"runs: {runs} each, medians")
    print(f"start to page loaded: halvora {t_h:7.1f} ms   bare WebKitGTK {t_b:7.1f} ms   ratio {t_h / t_b:.2f}")
    print(f"native process RSS:   halvora {m_h:7.1f} MiB  bare WebKitGTK {m_b:7.1f} MiB  ratio {m_h / m_b:.2f}")


if __name__ == "__main__":
    main()
