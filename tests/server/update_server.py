#!/usr/bin/env python3
"""The local update server of the tests and the demo.

Serves a document tree (laid out by the server's URL paths) over HTTPS on port 443
and plain HTTP on port 80 of one loopback address, with a server certificate issued
on the spot by the TLS test CA of the build for that address. Every request is recorded
(method, path, user agent, host, scheme), and one path at a time can be made to
misbehave. A plain-HTTP control port on the same address lets a test drive it:

  GET  /log      the recorded requests, one per line:
                 METHOD TAB PATH TAB USER-AGENT TAB HOST TAB SCHEME
  POST /clear    forgets the recorded requests
  POST /fault    body "PATH TAB KIND TAB ARG TAB COUNT": PATH misbehaves as KIND for
                 the next COUNT requests (0: until changed); KIND "none" clears it
  POST /offline  stops listening on ports 443 and 80
  POST /online   listens again
  POST /stop     ends the server

Misbehaviours (KIND, ARG):
  status  404|500   an HTML page with that status
  empty             200 with an empty body
  chunked N         the body in N chunks (chunked transfer coding), 200 ms apart
  nul     OFFSET    a NUL byte inserted into the body at OFFSET
  drop    BYTES     Content-Length of the whole body, then BYTES of it, then the
                    connection is closed
  stall   SECONDS   waits (at most 30 s) before answering normally

Standalone, for a demo (as root, for ports 443 and 80):

  python3 tests/server/update_server.py --root DOCS --ca-dir BUILD/tls-ca --state-dir STATE \
      [--address 127.0.0.5]

When it is listening it writes "ADDRESS CONTROL_PORT" to STATE_DIR/ready. It ends
on /stop, on SIGTERM/SIGINT, when the process given by --watch-pid is gone, when the
document root disappears, or after --lifetime seconds, whichever comes first.
"""

import argparse
import errno
import http.server
import os
import random
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

MAX_STALL_SECONDS = 30.0
CHUNK_GAP_SECONDS = 0.2


class State:
    """What the handlers share: the request log and the faults."""

    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.lock = threading.Lock()
        self.requests = []
        self.faults = {}  # path -> [kind, arg, remaining (0: always)]
        self.stopping = threading.Event()

    def record(self, method, path, user_agent, host, scheme):
        clean = lambda text: (text or "").replace("\t", " ").replace("\r", " ").replace("\n", " ")
        with self.lock:
            self.requests.append("\t".join(clean(v) for v in (method, path, user_agent, host, scheme)))

    def set_fault(self, path, kind, arg, count):
        with self.lock:
            if kind == "none":
                self.faults.pop(path, None)
            else:
                self.faults[path] = [kind, arg, count]

    def take_fault(self, path):
        with self.lock:
            fault = self.faults.get(path)
            if not fault:
                return None, ""
            kind, arg, remaining = fault
            if remaining == 1:
                del self.faults[path]
            elif remaining > 1:
                fault[2] = remaining - 1
            return kind, arg


def error_page(status):
    title = {404: "404 Not Found", 500: "500 Internal Server Error"}.get(status, str(status))
    return ("<!DOCTYPE html>\n<html><head><title>%s</title></head>\n"
            "<body><h1>%s</h1><p>The server could not answer this request.</p></body></html>\n"
            % (title, title)).encode()


class DocumentHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PluvoTestServer/1.0"
    sys_version = ""

    def log_message(self, *args):
        pass

    def handle_any(self):
        state = self.server.state
        state.record(self.command, self.path, self.headers.get("User-Agent"), self.headers.get("Host"),
                     self.server.scheme)
        kind, arg = state.take_fault(self.path)
        if kind == "status":
            return self.send_body(int(arg or 500), error_page(int(arg or 500)), "text/html")
        if kind == "stall":
            time.sleep(min(float(arg or 5), MAX_STALL_SECONDS))
        if self.command not in ("GET", "HEAD"):
            return self.send_body(405, error_page(405), "text/html")
        body = self.read_document()
        if body is None:
            return self.send_body(404, error_page(404), "text/html")
        if kind == "empty":
            body = b""
        elif kind == "nul":
            offset = min(int(arg or 0), len(body))
            body = body[:offset] + b"\0" + body[offset:]
        if kind == "chunked":
            return self.send_chunked(body, max(1, int(arg or 2)))
        if kind == "drop":
            return self.send_body(200, body, "text/xml", cut=min(int(arg or len(body) // 2), len(body)))
        return self.send_body(200, body, "text/xml")

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = handle_any

    def read_document(self):
        raw_path = urllib.parse.unquote(self.path.split("?", 1)[0])
        full = os.path.realpath(os.path.join(self.server.state.root, raw_path.lstrip("/")))
        if not full.startswith(self.server.state.root + os.sep) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def send_body(self, status, body, content_type, cut=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if cut is not None:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return
        self.wfile.write(body if cut is None else body[:cut])
        self.wfile.flush()
        if cut is not None:
            self.close_connection = True
            # No orderly TLS shutdown: the peer sees the connection end mid-body.
            self.connection.shutdown(socket.SHUT_RDWR)

    def send_chunked(self, body, pieces):
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        size = -(-len(body) // pieces) if body else 0
        for start in range(0, len(body), max(size, 1)):
            piece = body[start:start + size]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
            time.sleep(CHUNK_GAP_SECONDS)
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


class DocumentServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, port, state, tls_context):
        self.state = state
        self.scheme = "https" if tls_context else "http"
        self.connections = set()
        self.connections_lock = threading.Lock()
        super().__init__((address, port), DocumentHandler)
        if tls_context:
            # The handshake happens in the request's thread, so a stalled client
            # holds up nobody else.
            self.socket = tls_context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def process_request(self, request, client_address):
        with self.connections_lock:
            self.connections.add(request)
        super().process_request(request, client_address)

    def shutdown_request(self, request):
        with self.connections_lock:
            self.connections.discard(request)
        super().shutdown_request(request)

    def close_connections(self):
        """Ends the kept-alive connections too, so that clients find nothing at all."""
        with self.connections_lock:
            connections = list(self.connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, text, status=200):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        control = self.server.control
        if self.path == "/log":
            with control.state.lock:
                return self.reply("".join(line + "\n" for line in control.state.requests))
        self.reply("unknown\n", 404)

    def do_POST(self):
        control = self.server.control
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        if self.path == "/clear":
            with control.state.lock:
                control.state.requests.clear()
        elif self.path == "/fault":
            fields = body.rstrip("\n").split("\t") + ["", "", ""]
            control.state.set_fault(fields[0], fields[1], fields[2], int(fields[3] or 0))
        elif self.path == "/offline":
            control.go_offline()
        elif self.path == "/online":
            control.go_online()
        elif self.path == "/stop":
            self.reply("ok\n")
            control.state.stopping.set()
            return
        else:
            return self.reply("unknown\n", 404)
        self.reply("ok\n")


class Control:
    """Owns the listening servers and their threads."""

    def __init__(self, args, state, tls_context):
        self.args = args
        self.state = state
        self.tls_context = tls_context
        self.servers = []

    def go_online(self):
        if self.servers:
            return
        self.servers = [DocumentServer(self.args.address, self.args.https_port, self.state, self.tls_context),
                        DocumentServer(self.args.address, self.args.http_port, self.state, None)]
        for server in self.servers:
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()

    def go_offline(self):
        servers, self.servers = self.servers, []
        for server in servers:
            server.shutdown()
            server.server_close()
            server.close_connections()


def random_loopback():
    # 127.0.0.0/16 and the last octets 0 and 255 are left to others.
    return "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))


def make_certificate(ca_dir, state_dir, address):
    """A key and a certificate for ADDRESS (CN and a DNS name), signed by the TLS test CA
    (never the package authority: a TLS key must not be able to sign a package)."""
    key = os.path.join(state_dir, "server.key")
    csr = os.path.join(state_dir, "server.csr")
    cert = os.path.join(state_dir, "server.pem")
    ext = os.path.join(state_dir, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:%s,IP:%s\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n" % (address, address))
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.PIPE, "check": True}
    subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=%s" % address], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(ca_dir, "ca.pem"),
                    "-CAkey", os.path.join(ca_dir, "ca.key"), "-CAcreateserial",
                    "-CAserial", os.path.join(state_dir, "ca.srl"), "-days", "2", "-sha256",
                    "-extfile", ext, "-out", cert], **quiet)
    return cert, key


def bind_control(args):
    """Claims an address: the control port first, so two servers never share one."""
    attempts = 1 if args.address else 50
    for _ in range(attempts):
        address = args.address or random_loopback()
        try:
            control = http.server.ThreadingHTTPServer((address, args.control_port), ControlHandler)
        except OSError as error:
            if error.errno in (errno.EADDRINUSE, errno.EADDRNOTAVAIL) and attempts > 1:
                continue
            raise
        # The document ports must be free too.
        try:
            for port in (args.https_port, args.http_port):
                probe = socket.socket()
                probe.bind((address, port))
                probe.close()
        except OSError as error:
            control.server_close()
            if error.errno == errno.EACCES:
                # Not a busy address: no address will do.
                raise SystemExit("cannot bind ports %d and %d: the tests' update server needs the right "
                                 "to bind ports below 1024 (run as root, or grant CAP_NET_BIND_SERVICE, or "
                                 "lower net.ipv4.ip_unprivileged_port_start)" % (args.https_port, args.http_port))
            if attempts > 1:
                continue
            raise
        args.address = address
        return control
    raise SystemExit("no free loopback address found")


def watch(state, args):
    deadline = time.monotonic() + args.lifetime
    while not state.stopping.wait(0.5):
        if time.monotonic() > deadline or not os.path.isdir(state.root):
            break
        if args.watch_pid:
            try:
                os.kill(args.watch_pid, 0)
            except ProcessLookupError:
                break
    state.stopping.set()


def main():
    parser = argparse.ArgumentParser(description="Local update server for tests and demos")
    parser.add_argument("--root", required=True, help="document folder, laid out by URL path")
    parser.add_argument("--ca-dir", required=True, help="folder of the TLS authority's ca.pem and ca.key")
    parser.add_argument("--state-dir", required=True, help="folder for the certificate and the ready file")
    parser.add_argument("--address", default="", help="loopback address (default: a free random 127.x.y.z)")
    parser.add_argument("--https-port", type=int, default=443)
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--control-port", type=int, default=8000)
    parser.add_argument("--watch-pid", type=int, default=0, help="end when this process is gone")
    parser.add_argument("--lifetime", type=float, default=900, help="end after this many seconds")
    args = parser.parse_args()

    os.makedirs(args.state_dir, exist_ok=True)
    state = State(args.root)
    control_server = bind_control(args)
    cert, key = make_certificate(args.ca_dir, args.state_dir, args.address)
    tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls_context.load_cert_chain(cert, key)
    control = Control(args, state, tls_context)
    control_server.control = control
    control.go_online()
    threading.Thread(target=control_server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()

    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: state.stopping.set())
    ready = os.path.join(args.state_dir, "ready")
    with open(ready + ".tmp", "w") as f:
        f.write("%s %d\n" % (args.address, args.control_port))
    os.replace(ready + ".tmp", ready)
    print("listening on %s (https %d, http %d, control %d)" % (args.address, args.https_port, args.http_port,
                                                               args.control_port), flush=True)

    watcher = threading.Thread(target=watch, args=(state, args), daemon=True)
    watcher.start()
    try:
        while not state.stopping.wait(0.5):
            pass
    except KeyboardInterrupt:
        pass
    control.go_offline()
    control_server.shutdown()
    control_server.server_close()
    try:
        os.remove(ready)
    except OSError:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
