#!/ usr / bin / python3
"""A loopback stand-in for the Facebook REST server and web pages, for the client's tests.

Usage: facebook_peer.py HTTPS_PORT HTTP_PORT CERT KEY LOG API_SECRET SESSION_SECRET EXPIRES

HTTPS_PORT serves the REST server (POST /restserver.php, multipart form). Every call's
MD5 "sig" is checked: the sorted (case-insensitive) name=value pairs other than sig,
followed by API_SECRET for facebook.auth.getSession and facebook.auth.createToken and by
SESSION_SECRET ("-": none) otherwise, or API_SECRET when there is none. A bad signature
gets error_response 104. facebook.auth.getSession with auth_token "abc" answers a session
(uid 1234567890123, key "session-key", secret SESSION_SECRET, expires EXPIRES);
facebook.fql.query answers a list of one user named Ann; two methods answer hostile replies
for the client's defences: test.nestedError (an error_response whose request_args nest
"depth" elements deep) and test.entities (a reply that declares entities, each ten times
the one before, and uses the largest); any other method answers error_response 100.

HTTP_PORT serves the web pages: /login.php (a button that sends the browser to the
"next" URL with ?auth_token=abc), /connect/prompt_permission.php (an "allow" link to the
"next" URL and a "deny" link to the "cancel" URL), /connect/prompt_feed.php ("publish"
links to fbclient:success, "skip" to fbclient:cancel, "other" to fbclient:elsewhere),
/getsession (a session proxy: answers like auth.getSession) and /nosession (a proxy whose
XML reply holds no session). Both ports answer /.peer-ready.

Every request (not the probe) appends one line to LOG, written after the reply:
  <monotonic seconds> <METHOD> <path?query hex> <sig: ok|bad|none> {
<name hex>=<value hex>
}
"""
import hashlib
import html
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from peer_common import hx, send_answer

PROBE = "/.peer-ready"


def multipart_fields(content_type, body):
    marker = "boundary="
    if marker not in content_type:
        return []
    boundary = content_type.split(marker, 1)[1].split(";")[0].strip().strip('"').encode()
    fields = []
    for part in body.split(b"--" + boundary):
        if part.startswith(b"\r\n"):
            part = part[2:]
        if part in (b"", b"--", b"--\r\n") or b"\r\n\r\n" not in part:
            continue
        head, value = part.split(b"\r\n\r\n", 1)
        if value.endswith(b"\r\n"):
            value = value[:-2]
        name = None
        for line in head.decode("utf-8", "replace").split("\r\n"):
            if line.lower().startswith("content-disposition:"):
                for item in line.split(";"):
                    item = item.strip()
                    if item.startswith("name="):
                        name = item[5:].strip('"')
                    elif item.startswith("filename=") and name is None:
                        name = "file:" + item[9:].strip('"')
        if name is not None:
            fields.append((name, value.decode("utf-8", "surrogateescape")))
    return fields


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, content_type, body):
        send_answer(self, status, content_type, body)

    def record(self, arrived, sig, fields):
        line = "%.6f %s %s %s" % (arrived, self.command, hx(self.path), sig)
        for name, value in fields:
            line += " %s=%s" % (hx(name), hx(value))
        with self.server.lock:
            with open(self.server.log, "a") as log:
                log.write(line + "\n")

    def do_GET(self):
        self.handle_request(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.handle_request(self.rfile.read(length))

    def handle_request(self, body):
        arrived = time.monotonic()
        url = urllib.parse.urlsplit(self.path)
        if url.path == PROBE:
            return self.reply(204, "text/plain", "")
        fields = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        content_type = self.headers.get("Content-Type", "")
        if content_type.startswith("multipart/form-data"):
            fields += multipart_fields(content_type, body)
        elif content_type.startswith("application/x-www-form-urlencoded"):
            fields += urllib.parse.parse_qsl(body.decode(), keep_blank_values=True)
        sig = "none"
        if url.path == "/restserver.php":
            sig, status, text = self.rest(dict(fields))
            answer = (status, "text/xml; charset=utf-8", text)
        elif url.path == "/getsession":
            answer = (200, "text/xml; charset=utf-8", self.session_reply())
        elif url.path == "/nosession":
            answer = (200, "text/xml; charset=utf-8", "<auth_getSession_response/>")
        elif url.path == "/login.php":
            params = dict(fields)
            target = params.get("next", "") + "?auth_token=abc"
            answer = (200, "text/html; charset=utf-8",
                      "<html><head><title>Log in</title></head><body>"
                      "<input id='email' name='email'>"
                      "<button id='login' onclick='location.href=%s'>Log in</button>"
                      "</body></html>" % html.escape(repr(target)))
        elif url.path == "/connect/prompt_permission.php":
            params = dict(fields)
            answer = (200, "text/html; charset=utf-8",
                      "<html><head><title>Permission</title></head><body>"
                      "<a id='allow' href='%s'>Allow</a><a id='deny' href='%s'>Deny</a>"
                      "</body></html>" % (html.escape(params.get("next", "")),
                                          html.escape(params.get("cancel", ""))))
        elif url.path == "/connect/prompt_feed.php":
            answer = (200, "text/html; charset=utf-8",
                      "<html><head><title>Publish</title></head><body>"
                      "<a id='publish' href='fbclient:success'>Publish</a>"
                      "<a id='skip' href='fbclient:cancel'>Skip</a>"
                      "<a id='other' href='fbclient:elsewhere'>Other</a>"
                      "</body></html>")
        else:
            answer = (404, "text/plain", "not here")
        # Logged before the answer goes out, so that a test that has seen the answer
        # also sees the request in the log.
        self.record(arrived, sig, fields)
        self.reply(*answer)

    def session_reply(self):
        return ("<?xml version='1.0' encoding='UTF-8'?>"
                "<auth_getSession_response><session_key>session-key</session_key>"
                "<uid>1234567890123</uid><expires>%s</expires><secret>%s</secret>"
                "</auth_getSession_response>" % (self.server.expires, self.server.session_secret))

    def rest(self, params):
        method = params.get("method", "")
        names = sorted((n for n in params if n != "sig"), key=str.lower)
        text = "".join("%s=%s" % (n, params[n]) for n in names)
        if method in ("facebook.auth.getSession", "facebook.auth.createToken"):
            secret = self.server.api_secret
        else:
            secret = self.server.session_secret or self.server.api_secret
        expected = hashlib.md5((text + secret).encode("utf-8")).hexdigest()
        if params.get("sig") != expected:
            return "bad", 200, self.error(104, "Incorrect signature", params)
        if method == "facebook.auth.getSession" and params.get("auth_token") == "abc":
            return "ok", 200, self.session_reply()
        if method == "facebook.fql.query":
            return "ok", 200, ("<?xml version='1.0' encoding='UTF-8'?>"
                               "<fql_query_response list=\"true\"><user>"
                               "<first_name>Ann</first_name></user></fql_query_response>")
        if method == "test.nestedError":
            depth = int(params.get("depth", "1"))
            return "ok", 200, ("<?xml version='1.0' encoding='UTF-8'?><error_response>"
                               "<error_code>1</error_code><error_msg>Nested</error_msg>"
                               "<request_args>" + "<arg>" * depth + "x" + "</arg>" * depth +
                               "</request_args></error_response>")
        if method == "test.entities":
            levels = ["<!ENTITY e0 \"%s\">" % ("x" * 10)]
            levels += ["<!ENTITY e%d \"%s\">" % (i, ("&e%d;" % (i - 1)) * 10)
                       for i in range(1, 6)]
            return "ok", 200, ("<?xml version='1.0' encoding='UTF-8'?>"
                               "<!DOCTYPE fql_query_response [%s]>"
                               "<fql_query_response list=\"true\"><user>"
                               "<first_name>&e5;</first_name></user></fql_query_response>"
                               % "".join(levels))
        return "ok", 200, self.error(100, "Invalid parameter", params)

    @staticmethod
    def error(code, message, params):
        args = "".join("<arg><key>%s</key><value>%s</value></arg>"
                       % (html.escape(k), html.escape(v)) for k, v in params.items())
        return ("<?xml version='1.0' encoding='UTF-8'?><error_response>"
                "<error_code>%d</error_code><error_msg>%s</error_msg>"
                "<request_args list=\"true\">%s</request_args></error_response>"
                % (code, html.escape(message), args))


def serve(port, context, settings):
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    for key, value in settings.items():
        setattr(server, key, value)
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


def main(argv):
    if len(argv) != 9:
        print(__doc__, file=sys.stderr)
        return 2
    https_port, http_port, cert, key, log, api_secret, session_secret, expires = argv[1:]
    settings = {
        "lock": threading.Lock(),
        "log": log,
        "api_secret": api_secret,
        "session_secret": "" if session_secret == "-" else session_secret,
        "expires": expires,
    }
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    threads = [serve(int(https_port), context, settings), serve(int(http_port), None, settings)]
    for thread in threads:
        thread.join()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
