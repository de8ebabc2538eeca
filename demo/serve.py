#!/usr/bin/python3
"""Serves the demo page on 127.0.0.1 for scripts/run.

POST /__loaded (sent by the page once it has loaded) touches the file given
with --loaded-file, so that the caller knows when to take a screenshot.
"""
import argparse
import functools
import http.server
import pathlib


CLIENT = pathlib.Path(__file__).resolve().parent.parent / "client" / "index.js"


class Handler(http.server.SimpleHTTPRequestHandler):
    loaded_file = None

    def do_GET(self):
        # The client library, where the hosted web app would bundle it.
        if self.path == "/client/index.js":
            body = CLIENT.read_bytes()
            self.send_response(200)
            self.send_header("Content-Type", "text/javascript")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def do_POST(self):
        if self.path == "/__loaded" and self.loaded_file:
            pathlib.Path(self.loaded_file).touch()
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass  # quiet: scripts/run prints what matters


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--loaded-file")
    args = parser.parse_args()
    Handler.loaded_file = args.loaded_file
    handler = functools.partial(Handler, directory=str(pathlib.Path(__file__).parent))
    with http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()
