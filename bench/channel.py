#!/usr/bin/python3
"""A large message over a reply channel against the bare engine's raw
custom-scheme fetch of the same bytes.

Halvora's page registers a channel callback and calls the development
command dev_stream, which sends one message of SIZE bytes (raw bytes, or a
JSON string of SIZE bytes with its quotes) over that channel from the
worker pool: the program stores it, tells the page to fetch it, and the
page fetches it over the `ipc` custom scheme. The bare program
(bare_roundtrip.cc) answers `fetch('ipc://localhost/bytes/SIZE')` (or
`/json/SIZE`) with the same bytes, which the page reads as an ArrayBuffer
(or JSON). Each run is one fresh process: WARMUP untimed messages, then
REPEATS timed ones, each from the call to the message in hand; the page
checks the length of every message. Programs alternate ROUNDS times per
kind. The figures are medians in milliseconds, and the ratio.

The Halvora program must be the development profile with the development
grants (the `bench` preset): only then does it have dev_stream and may the
page at http://127.0.0.1:47800/ call it.

usage: bench/channel.py HALVORA_PROGRAM BARE_PROGRAM [--size BYTES]
       [--rounds R] [--repeats N] [--warmup W]
Run it under a display and a session bus:
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bench/channel.py ...
"""
import argparse
import json
import os
import statistics
import sys
import time

import roundtrip

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><h1>Channel benchmark</h1>
<script>
'use strict';
function halvoraCall(job) {
  // One message, then the close; a fetched message may arrive after the
  // close, so whichever comes last settles the call.
  return () => new Promise((resolve, reject) => {
    let message;
    let ended = false;
    const id = window.__HALVORA__.registerCallback((data) => {
      if (data.end === true) {
        ended = true;
      } else {
        message = data.message;
      }
      if (ended && message !== undefined) {
        window.__HALVORA__.unregisterCallback(id);
        resolve(message);
      }
    });
    window.__HALVORA__.invoke('dev_stream', {
      channel: '__CHANNEL__:' + id, count: 1, size: job.size, raw: job.kind === 'raw',
    }).catch(reject);
  });
}

function bareCall(job) {
  const url = 'ipc://localhost/' + (job.kind === 'raw' ? 'bytes/' : 'json/') + job.size;
  return () => fetch(url, {method: 'POST'}).then(
      (r) => job.kind === 'raw' ? r.arrayBuffer() : r.json());
}

function lengthOf(job, message) {
  return job.kind === 'raw' ? message.byteLength : message.length + 2;
}

async function run() {
  const job = await (await fetch('/__job')).json();
  await new Promise((resolve) => setTimeout(resolve, 1000));
  let outcome;
  try {
    const call = job.program === 'halvora' ? halvoraCall(job) : bareCall(job);
    const times = [];
    for (let i = 0; i < job.warmup + job.repeats; i += 1) {
      const start = performance.now();
      const message = await call();
      const ms = performance.now() - start;
      if (lengthOf(job, message) !== job.size) throw new Error('wrong length ' + lengthOf(job, message));
      if (i >= job.warmup) times.push(ms);
    }
    outcome = {ok: true, times};
  } catch (e) {
    outcome = {ok: false, error: String(e)};
  }
  await fetch('/__result', {method: 'POST', body: JSON.stringify(outcome)});
}
addEventListener('load', () => { run(); });
</script>
</body></html>"""

KINDS = ("raw", "json")


class Handler(roundtrip.Handler):
    def do_GET(self):
        if self.path == "/__job":
            return self._send(200, json.dumps(self.server.job).encode(), "application/json")
        if self.path == "/":
            return self._send(200, PAGE, "text/html")
        return self._send(404)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("halvora", help="the halvora-desktop program of the bench preset")
    parser.add_argument("bare", help="bench/bare-roundtrip")
    parser.add_argument("--size", type=int, default=10 * 1024 * 1024, help="bytes (10 MiB)")
    parser.add_argument("--rounds", type=int, default=3, help="fresh processes per pair (3)")
    parser.add_argument("--repeats", type=int, default=5, help="timed messages per process (5)")
    parser.add_argument("--warmup", type=int, default=2, help="untimed messages first (2)")
    parser.add_argument("--port-wait", type=float, default=300)
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit('run under a display and a session bus: xvfb-run -a -s "-screen 0 1280x1024x24" '
                 "dbus-run-session -- " + " ".join(sys.argv))

    times = {(p, k): [] for p in roundtrip.PROGRAMS for k in KINDS}

    def run(server, argv, env, job, log_path, timeout):
        result = roundtrip.run_job(server, argv, env, job, log_path, timeout)
        if not result["ok"]:
            raise roundtrip.Failure(f"{job['program']} ({job['kind']}): the page reported "
                                    f"{result['error']}")
        return result["times"]

    def record(r, program, kind, measured):
        times[(program, kind)] += measured
        print(f"round {r + 1}/{args.rounds}: {program:7} {kind:4} median "
              f"{statistics.median(measured):7.1f} ms", flush=True)

    started, load_before, load_after = roundtrip.run_rounds(
        args, "halvora-channel-", Handler, KINDS,
        lambda program, kind: {"program": program, "kind": kind, "size": args.size,
                               "warmup": args.warmup, "repeats": args.repeats},
        run, record)

    print(f"\n{args.size} bytes per message; {args.rounds} rounds x {args.repeats} messages per "
          f"program and kind after {args.warmup} warm-up; {time.monotonic() - started:.0f} s; load "
          f"{load_before[0]:.2f} -> {load_after[0]:.2f} on {os.cpu_count()} CPUs")
    print(f"  {'kind':26} {'halvora ms':>10} {'bare ms':>8} {'ratio':>6}")
    for kind in KINDS:
        h = statistics.median(times[("halvora", kind)])
        b = statistics.median(times[("bare", kind)])
        name = "raw bytes (ArrayBuffer)" if kind == "raw" else "JSON string"
        print(f"  {name:26} {h:10.1f} {b:8.1f} {h / b:6.2f}")


if __name__ == "__main__":
    main()
