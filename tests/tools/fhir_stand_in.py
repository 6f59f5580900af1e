#!/usr/bin/env python3
"""A recording FHIR server stand-in on loopback, for the tests and the demo: it keeps every body
posted to it as DIR/<n>.json and answers a transaction bundle with a transaction-response (each
entry 201 Created the first time its resource's identifier is seen, 200 OK after), as a server that
applies the conditional writes would. Anything else is answered 400 with an OperationOutcome. It
writes its port to PORT_FILE once it listens and stops by itself after --lifetime seconds.
(It checks nothing: the tests give what it received to the FHIR validator.)"""
import argparse
import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 64 << 20


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()
    seen = set()
    lock = threading.Lock()
    count = {"n": 0}

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def answer(self, status, body):
            data = json.dumps(body).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/fhir+json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            if length <= 0 or length > MAX_BODY:
                return self.answer(400, {"resourceType": "OperationOutcome",
                                         "issue": [{"severity": "error", "code": "too-costly"}]})
            raw = self.rfile.read(length)
            with lock:
                n = count["n"]
                count["n"] += 1
                with open(os.path.join(args.log, "%03d.json" % n), "wb") as f:
                    f.write(raw)
                with open(os.path.join(args.log, "%03d.head" % n), "w") as f:
                    f.write(self.requestline + "\n" + str(self.headers))
            try:
                bundle = json.loads(raw)
            except ValueError:
                bundle = None
            if not isinstance(bundle, dict) or bundle.get("type") != "transaction":
                return self.answer(400, {"resourceType": "OperationOutcome",
                                         "issue": [{"severity": "error", "code": "invalid",
                                                    "diagnostics": "not a transaction bundle"}]})
            entries = []
            with lock:
                for e in bundle.get("entry", []):
                    r = e.get("resource", {})
                    ident = (r.get("identifier") or [{}])
                    ident = ident[0] if isinstance(ident, list) else ident
                    key = (r.get("resourceType"), ident.get("system"), ident.get("value"))
                    entries.append({"response": {"status": "200 OK" if key in seen else "201 Created"}})
                    seen.add(key)
            self.answer(200, {"resourceType": "Bundle", "type": "transaction-response", "entry": entries})

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
