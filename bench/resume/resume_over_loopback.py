#!/usr/bin/env python3
"""A guide's transfer cut short, then resumed, over loopback: the body bytes each load moved.

Generates a guide (quillmoor-guide-gen --size medium, about 150 MB), serves it from a loopback
server with an ETag that honours "Range: bytes=N-" with If-Range, cuts the first transfer after
--cut-percent of the body (a clean close after the headers declared the whole length), and runs
quillmoor-guide twice in a cache folder of its own: the cut run, then `--json URL check`. Prints
the bytes the server sent on each request, what check reported (bytes moved, bytes kept), and
whether the resumed load read the same guide a file load of it reads.

usage: resume_over_loopback.py BUILD_DIR [--cut-percent 60] [--size medium]
"""
import argparse
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

ETAG = '"bench-guide"'


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, path, cut_at):
        super().__init__(("127.0.0.1", 0), Handler)
        self.path = path
        self.length = os.path.getsize(path)
        self.cut_at = cut_at  # bytes sent on the first request, then the connection closes
        self.sent = []  # (range asked, status, body bytes sent) per request
        self.lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server
        with server.lock:
            first = not server.sent
        asked = self.headers.get("Range")
        start = 0
        if asked and asked.startswith("bytes=") and asked.endswith("-") and \
                self.headers.get("If-Range") == ETAG:
            start = int(asked[len("bytes="):-1])
        status = 206 if start else 200
        self.send_response(status)
        self.send_header("ETag", ETAG)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(server.length - start))
        if start:
            self.send_header("Content-Range",
                             f"bytes {start}-{server.length - 1}/{server.length}")
        self.send_header("Connection", "close")
        self.end_headers()
        limit = server.cut_at if first else server.length - start
        sent = 0
        with open(server.path, "rb") as body:
            body.seek(start)
            while sent < limit:
                piece = body.read(min(1 << 20, limit - sent))
                if not piece:
                    break
                try:
                    self.wfile.write(piece)
                except OSError:
                    break
                sent += len(piece)
        with server.lock:
            server.sent.append((asked or "", status, sent))
        self.close_connection = True


def run(command, env):
    return subprocess.run(command, env=env, capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--cut-percent", type=int, default=60)
    parser.add_argument("--size", default="medium")
    args = parser.parse_args()
    tool = os.path.join(args.build, "bin", "quillmoor-guide")
    generator = os.path.join(args.build, "bin", "quillmoor-guide-gen")
    with tempfile.TemporaryDirectory(prefix="quillmoor-resume-bench-") as work:
        guide = os.path.join(work, "guide.xml")
        subprocess.run([generator, "--size", args.size, "-o", guide], check=True)
        length = os.path.getsize(guide)
        server = Server(guide, length * args.cut_percent // 100)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{server.server_address[1]}/guide.xml"
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))

        cut = run([tool, url, "count"], env)
        resumed = run([tool, "--json", url, "check"], env)
        from_file = run([tool, "--json", guide, "check"], env)
        server.shutdown()
        if resumed.returncode != 0 or from_file.returncode != 0:
            sys.exit("check failed: " + resumed.stderr + from_file.stderr)
        report = json.loads(resumed.stdout)
        file_report = json.loads(from_file.stdout)
        body = report.get("body", {})
        same = all(k in report and report[k] == file_report.get(k) for k in ("outcome", "document", "channels", "programmes", "keptSpan"))

        print(f"guide: {length:,} bytes (--size {args.size}), first transfer cut at "
              f"{args.cut_percent} % ({server.cut_at:,} bytes) with a clean close")
        said = [line for line in cut.stderr.splitlines() if line.strip()]
        print(f"cut run: status {cut.returncode}: " + " / ".join(said[-2:]))
        print("requests (Range asked, status, body bytes sent):")
        for asked, status, sent in server.sent:
            print(f"  {asked or '-':>22}  {status}  {sent:,}")
        moved = server.sent[-1][2] if len(server.sent) > 1 else 0
        print(f"second load: source {body.get('source')!r}, bytesMoved {body.get('bytesMoved'):,}, "
              f"bytesKept {body.get('bytesKept', 0):,}; the server sent {moved:,} bytes "
              f"= {100.0 * moved / length:.1f} % of the body")
        print(f"the resumed load read the same guide as the file: {same}")


if __name__ == "__main__":
    main()
