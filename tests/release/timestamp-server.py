#!/usr/bin/env python3
"""An RFC 3161 time-stamp server on a free port of 127.0.0.1, for signing tests:
each request is answered by "openssl ts -reply" with the configuration given.
Prints its port, then serves until it is ended.

    timestamp-server.py <openssl ts configuration>
"""
import http.server
import subprocess
import sys

configuration = sys.argv[1]


class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        answer = subprocess.run(
            ["openssl", "ts", "-reply", "-config", configuration,
             "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
            input=query, capture_output=True)
        if answer.returncode != 0:
            sys.stderr.buffer.write(answer.stderr)
            self.send_error(500)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer.stdout)))
        self.end_headers()
        self.wfile.write(answer.stdout)

    def log_message(self, *arguments):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
print(server.server_port, flush=True)
server.serve_forever()
