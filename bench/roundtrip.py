#!/usr/bin/python3
"""The command bridge's round trip against the bare engine's, per transport.

Halvora's page calls `await __HALVORA__.invoke('set_badge', {count: 0})`
sequentially, once over the `ipc` custom scheme (the normal page) and once
over the message transport (the same page served with the header
Content-Security-Policy: connect-src 'self', which blocks the scheme). The
bare program (bare_roundtrip.cc) is measured on the same page with a raw
`fetch('ipc://localhost/x', {method: 'POST', body: '{}'})` answered at once,
and a raw script message answered by evaluating a callback. Message-transport
runs of both programs get the CSP page, so that the page differs only in how
it calls out.

Each measurement is one fresh process: a warm-up, then BLOCKS blocks of
CALLS sequential round trips, each block timed with performance.now() (1 ms
resolution in this engine, so a block lasts far longer than that). The
programs and transports alternate, ROUNDS times, so that the load of a
shared machine falls on all of them alike. The figure per transport is the
median over all blocks of time / CALLS; the ratio is that of the two
medians. As checks on the load of a shared machine, the script also prints
each round's ratio (Halvora's median over the bare median measured right
beside it), the fastest block of each, and the CPU time per call of each
program with its web and network processes over the timed blocks, which
the page marks for the script.

The Halvora program must be the development profile with the development
grants (the `bench` preset): its web app address is http://127.0.0.1:47800/,
which this script serves, and only with those grants may that page call
set_badge. When the port is taken (the end-to-end tests use it too), the
script says so and waits for it, up to --port-wait seconds.

usage: bench/roundtrip.py HALVORA_PROGRAM BARE_PROGRAM [--rounds R]
       [--blocks B] [--calls N] [--warmup W] [--port-wait SECONDS]
Run it under a display and a session bus:
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bench/roundtrip.py ...
"""
import argparse
import errno
import http.server
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PORT = 47800
CSP = "connect-src 'self'"
TRANSPORTS = ("scheme", "message")
TRANSPORT_NAMES = {"scheme": "ipc custom scheme", "message": "message transport"}

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><h1>Round-trip benchmark</h1>
<script>
'use strict';
// Counts the fetches the page's policy blocked: the message transport's runs
// must see the bridge's first scheme call blocked, the scheme runs none.
let violations = 0;
addEventListener('securitypolicyviolation', () => { violations += 1; });

function bareMessageCall() {
  const pending = new Map();
  let last = 0;
  window.__bareReply = (id, value) => {
    const resolve = pending.get(id);
    pending.delete(id);
    resolve(value);
  };
  const handler = window.webkit.messageHandlers.bare;
  return () => new Promise((resolve) => {
    const id = ++last;
    pending.set(id, resolve);
    handler.postMessage(String(id));
  });
}

function callFor(job) {
  if (job.program === 'halvora') {
    return () => window.__HALVORA__.invoke('set_badge', {count: 0});
  }
  if (job.transport === 'scheme') {
    return () => fetch('ipc://localhost/x', {method: 'POST', body: '{}'}).then((r) => r.json());
  }
  return bareMessageCall();
}

async function run() {
  const job = await (await fetch('/__job')).json();
  // Start-up work of both processes (the web process's own, the program's
  // tray and bus set-up) settles first.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  let outcome;
  try {
    const call = callFor(job);
    for (let i = 0; i < job.warmup; i += 1) {
      const value = await call();
      if (value !== null) throw new Error('unexpected reply ' + JSON.stringify(value));
    }
    const blocks = [];
    await fetch('/__mark', {method: 'POST', body: 'start'});
    for (let b = 0; b < job.blocks; b += 1) {
      const start = performance.now();
      for (let i = 0; i < job.calls; i += 1) await call();
      blocks.push(performance.now() - start);
    }
    await fetch('/__mark', {method: 'POST', body: 'end'});
    outcome = {ok: true, blocks, violations};
  } catch (e) {
    outcome = {ok: false, error: String(e), violations};
  }
  await fetch('/__result', {method: 'POST', body: JSON.stringify(outcome)});
}
addEventListener('load', () => { run(); });
</script>
</body></html>"""


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, handler):
        super().__init__(("127.0.0.1", PORT), handler)
        self.job = None
        self.result = None
        self.done = threading.Event()
        self.pid = None  # the program under measurement
        self.cpu_marks = {}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", content_type="text/plain", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        job = self.server.job
        if self.path == "/__job":
            return self._send(200, json.dumps(job).encode(), "application/json")
        if self.path == "/":
            extra = [("Content-Security-Policy", CSP)] if job["transport"] == "message" else []
            return self._send(200, PAGE, "text/html", extra)
        return self._send(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/__mark":
            self.server.cpu_marks[body.decode()] = tree_cpu_seconds(self.server.pid)
            return self._send(204)
        if self.path != "/__result":
            return self._send(404)
        self.server.result = json.loads(body)
        self.server.done.set()
        return self._send(204)


def tree_cpu_seconds(root_pid):
    """User and system CPU time of a process and all its descendants (the
    web and network processes, in their sandboxes), and how many there
    are."""
    children = {}
    times = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # gone meanwhile
        # The command name may hold spaces; the fields after it do not.
        fields = stat[stat.rindex(")") + 2:].split()
        pid = int(entry)
        children.setdefault(int(fields[1]), []).append(pid)
        times[pid] = int(fields[11]) + int(fields[12])  # utime + stime
    total, count, todo = 0, 0, [root_pid]
    while todo:
        pid = todo.pop()
        total += times.get(pid, 0)
        count += 1
        todo += children.get(pid, [])
    return total / os.sysconf("SC_CLK_TCK"), count


def bind_port(wait_seconds, handler=None):
    """The page server on 127.0.0.1:47800, once that port is free."""
    deadline = time.monotonic() + wait_seconds
    told = False
    while True:
        try:
            return Server(handler or Handler)
        except OSError as e:
            if e.errno != errno.EADDRINUSE:
                raise
            if time.monotonic() >= deadline:
                sys.exit(f"port {PORT} is still in use after {wait_seconds:.0f} s (the "
                         "end-to-end tests serve their page there too); run the benchmark later")
            if not told:
                print(f"port {PORT} is in use (probably by the end-to-end tests); the Halvora "
                      f"build's web app address needs it: waiting up to {wait_seconds:.0f} s...",
                      flush=True)
                told = True
            time.sleep(5)


class Failure(Exception):
    pass


def run_job(server, argv, env, job, log_path, timeout):
    """Starts one fresh process on the job and returns what its page
    reported, once it has; the process is ended either way."""
    server.job = job
    server.result = None
    server.done.clear()
    server.cpu_marks = {}
    with open(log_path, "ab") as log:
        process = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT)
    server.pid = process.pid
    try:
        deadline = time.monotonic() + timeout
        while not server.done.wait(0.2):
            if process.poll() is not None:
                raise Failure(f"{argv[0]} exited with status {process.returncode} before "
                              f"reporting; its output:\n{tail(log_path)}")
            if time.monotonic() > deadline:
                raise Failure(f"no result from {argv[0]} within {timeout} s")
    finally:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    return server.result


def measure(server, argv, env, job, log_path, timeout):
    result = run_job(server, argv, env, job, log_path, timeout)
    if not result["ok"]:
        hint = ""
        if "not allowed" in result["error"]:
            hint = (" (the page may call set_badge only in a development build with "
                    "HALVORA_DEV_GRANTS=ON: use the bench preset)")
        raise Failure(f"{job['program']} over the {TRANSPORT_NAMES[job['transport']]}: "
                      f"the page reported {result['error']}{hint}")
    blocked = result["violations"] > 0
    if blocked != (job["transport"] == "message" and job["program"] == "halvora"):
        raise Failure(f"{job['program']} over the {TRANSPORT_NAMES[job['transport']]}: "
                      f"{result['violations']} blocked fetches, so the call did not take "
                      "the transport it was meant to")
    (cpu_start, _), (cpu_end, processes) = server.cpu_marks["start"], server.cpu_marks["end"]
    if processes < 3:
        raise Failure(f"{job['program']}: only {processes} processes found; the web process "
                      "should be among them")
    cpu_us = (cpu_end - cpu_start) * 1e6 / (job["blocks"] * job["calls"])
    return [ms * 1000 / job["calls"] for ms in result["blocks"]], cpu_us


def tail(path, lines=20):
    text = pathlib.Path(path).read_text(errors="replace").splitlines()
    return "\n".join(text[-lines:])


def private_env(root):
    """A home and XDG folders of the run's own, so that neither program
    reads or leaves state in the user's."""
    env = dict(os.environ, NO_AT_BRIDGE="1")
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                      ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "run")):
        path = root / sub
        path.mkdir(mode=0o700)
        env[name] = str(path)
    return env


PROGRAMS = ("halvora", "bare")


def run_rounds(args, prefix, handler, variants, make_job, run, record):
    """Runs one fresh process per program and variant, args.rounds times, in
    a private home and with the page server up; who goes first alternates,
    so that neither always follows the other's clean-up. Each outcome of
    run(server, argv, env, job, log_path, timeout) goes to
    record(round, program, variant, outcome). Exits with the message of a
    Failure. Returns the start time and the load average before and after."""
    root = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    try:
        env = private_env(root)
        server = bind_port(args.port_wait, handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        argv = {"halvora": [args.halvora], "bare": [args.bare, f"http://127.0.0.1:{PORT}/"]}
        load_before = os.getloadavg()
        started = time.monotonic()
        try:
            for r in range(args.rounds):
                order = list(PROGRAMS) if r % 2 == 0 else list(reversed(PROGRAMS))
                for variant in variants:
                    for program in order:
                        outcome = run(server, argv[program], env, make_job(program, variant),
                                      root / f"{program}.log", args.timeout)
                        record(r, program, variant, outcome)
        except Failure as e:
            sys.exit(str(e))
        finally:
            server.shutdown()
            server.server_close()
        return started, load_before, os.getloadavg()
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("halvora", help="the halvora-desktop program of the bench preset")
    parser.add_argument("bare", help="bench/bare-roundtrip")
    parser.add_argument("--rounds", type=int, default=5, help="fresh processes per pair (5)")
    parser.add_argument("--blocks", type=int, default=10, help="timed blocks per process (10)")
    parser.add_argument("--calls", type=int, default=200, help="round trips per block (200)")
    parser.add_argument("--warmup", type=int, default=300, help="untimed round trips first (300)")
    parser.add_argument("--port-wait", type=float, default=300,
                        help="seconds to wait for a busy port 47800 (300)")
    parser.add_argument("--timeout", type=float, default=180,
                        help="seconds one process may take to report (180)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit('run under a display and a session bus: xvfb-run -a -s "-screen 0 1280x1024x24" '
                 "dbus-run-session -- " + " ".join(sys.argv))

    samples = {(p, t): [] for p in PROGRAMS for t in TRANSPORTS}
    round_medians = {key: [] for key in samples}
    cpu = {key: [] for key in samples}

    def record(r, program, transport, measured):
        us, cpu_us = measured
        key = (program, transport)
        samples[key] += us
        round_medians[key].append(statistics.median(us))
        cpu[key].append(cpu_us)
        print(f"round {r + 1}/{args.rounds}: {program:7} "
              f"{TRANSPORT_NAMES[transport]:17} median {statistics.median(us):6.1f} "
              f"us/call, CPU {cpu_us:6.1f} us/call", flush=True)

    started, load_before, load_after = run_rounds(
        args, "halvora-roundtrip-", Handler, TRANSPORTS,
        lambda program, transport: {"program": program, "transport": transport,
                                    "warmup": args.warmup, "blocks": args.blocks,
                                    "calls": args.calls},
        measure, record)

    print()
    print(f"{args.rounds} rounds x {args.blocks} blocks x {args.calls} sequential calls per "
          f"program and transport, after {args.warmup} warm-up calls; "
          f"{time.monotonic() - started:.0f} s")
    print(f"load average (1 min) before {load_before[0]:.2f}, after {load_after[0]:.2f}, on "
          f"{os.cpu_count()} CPUs")

    def table(title, figure):
        print(f"\n{title}")
        print(f"  {'transport':18} {'halvora':>9} {'bare':>9} {'ratio':>6}")
        ratios = []
        for transport in TRANSPORTS:
            h, b = figure(("halvora", transport)), figure(("bare", transport))
            ratios.append(h / b)
            print(f"  {TRANSPORT_NAMES[transport]:18} {h:9.1f} {b:9.1f} {h / b:6.2f}")
        return max(ratios)

    worst = table("Round trip, us per call: median of all blocks",
                  lambda key: statistics.median(samples[key]))
    print("  per-round ratios (each round's medians side by side): " + "; ".join(
        TRANSPORT_NAMES[t] + " " + " ".join(
            f"{x / y:.2f}" for x, y in zip(round_medians[("halvora", t)],
                                           round_medians[("bare", t)]))
        for t in TRANSPORTS))
    table("Round trip, us per call: fastest block (the least disturbed by other load)",
          lambda key: min(samples[key]))
    table("CPU time, us per call, of the program and its web and network processes: "
          "median of rounds", lambda key: statistics.median(cpu[key]))
    print(f"\naim: a round trip no more than 1.20 times the bare engine's; "
          f"median ratio {worst:.2f} at worst")


if __name__ == "__main__":
    main()
