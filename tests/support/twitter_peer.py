#!/usr/bin/python3
"""A Twitter service for the tests: the three OAuth endpoints of the PIN login, an
authorize page, and the signed REST calls, on 127.0.0.1. Every OAuth signature is checked
with oauthlib (HMAC-SHA1); a request whose signature, token or verifier is wrong gets 401.

Usage: twitter_peer.py PORT LOG CONSUMER_KEY CONSUMER_SECRET PIN PIN_ELEMENT SCREEN_NAME

PIN_ELEMENT is the id of the element that shows the PIN ("oauth-pin" or "oauth_pin").
SCREEN_NAME "-" leaves screen_name out of the access-token reply.

A signed update whose status is "nest N" is answered with a status that nests N <user>
elements, a reply no real service sends, for the client's defences.

Each request (but the start-up probe) appends one line to LOG once it is answered: the
fields hex-encoded ("-" for empty) and separated by blanks:
  METHOD TARGET STATUS VERDICT OAUTH_TOKEN OAUTH_VERIFIER BODY
VERDICT is "signed-ok", "signed-bad" or "unsigned".
"""
import html
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

from oauthlib.common import Request
from oauthlib.oauth1.rfc5849 import signature, utils

from peer_common import hx, send_answer


class State:
    def __init__(self, consumer_key, consumer_secret, pin, pin_element, screen_name):
        self.lock = threading.Lock()
        self.consumer_key = consumer_key
        self.consumer_secret = consumer_secret
        self.pin = pin
        self.pin_element = pin_element
        self.screen_name = screen_name
        self.request_tokens = {}
        self.access_tokens = {}
        self.count = 0

    def issue(self, kind, table):
        with self.lock:
            self.count += 1
            key, secret = "%s-%d" % (kind, self.count), "%s-secret-%d" % (kind, self.count)
            table[key] = secret
            return key, secret


def verify(method, url, authorization, body, consumer_secret, token_secret):
    headers = {"Authorization": authorization}
    if body:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    request = Request(url, http_method=method, body=body or None, headers=headers)
    request.params = signature.collect_parameters(
        uri_query=urlsplit(url).query, body=body or None, headers=headers,
        exclude_oauth_signature=True, with_realm=False)
    fields = dict(utils.parse_authorization_header(authorization))
    request.signature = utils.unescape(fields["oauth_signature"])
    return signature.verify_hmac_sha1(request, consumer_secret, token_secret)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def reply(self, status, body, content_type):
        # Held back until the request is in the log, so that a test that has seen
        # the answer also sees the request there.
        self.answer = (status, body, content_type)
        return status

    def send(self, status, body, content_type):
        send_answer(self, status, content_type, body)

    def handle_any(self):
        state = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "surrogateescape") if length else ""
        target = self.path
        if target == "/.peer-ready":
            self.send(204, "", "text/plain")
            return
        authorization = self.headers.get("Authorization") or ""
        fields = {}
        verdict = "unsigned"
        if authorization.startswith("OAuth "):
            fields = dict(utils.parse_authorization_header(authorization))
        url = "http://%s%s" % (self.headers.get("Host"), target)
        path = urlsplit(target).path

        def signed_with(token_secret):
            nonlocal verdict
            ok = (fields.get("oauth_consumer_key") == state.consumer_key and
                  fields.get("oauth_signature_method") == "HMAC-SHA1" and
                  token_secret is not None and
                  verify(self.command, url, authorization, body, state.consumer_secret,
                         token_secret))
            verdict = "signed-ok" if ok else "signed-bad"
            return ok

        refused = "Failed to validate oauth signature and token"
        if path == "/oauth/request_token" and self.command == "POST":
            if fields and signed_with("") and "oauth_token" not in fields:
                key, secret = state.issue("request", state.request_tokens)
                status = self.reply(200, "oauth_token=%s&oauth_token_secret=%s"
                                    "&oauth_callback_confirmed=true" % (key, secret),
                                    "text/plain")
            else:
                status = self.reply(401, refused, "text/plain")
        elif path == "/oauth/authorize" and self.command == "GET":
            token = dict(parse_qsl(urlsplit(target).query)).get("oauth_token", "")
            if token in state.request_tokens:
                status = self.reply(200, (
                    "<html><head><title>Authorize</title></head><body>"
                    "<form id='login' method='post' action='/oauth/authorize'>"
                    "<input type='hidden' name='oauth_token' value='%s'>"
                    "<input type='submit' id='allow' value='Allow'>"
                    "<input type='submit' id='deny' name='cancel' value='Deny'>"
                    "</form></body></html>") % html.escape(token), "text/html; charset=utf-8")
            else:
                status = self.reply(404, "<html><body>No such token</body></html>",
                                    "text/html; charset=utf-8")
        elif path == "/oauth/authorize" and self.command == "POST":
            form = dict(parse_qsl(body))
            if form.get("cancel") == "Deny":
                status = self.reply(200, "<html><body>Denied</body></html>",
                                    "text/html; charset=utf-8")
            else:
                status = self.reply(200, (
                    "<html><head><title>PIN</title></head><body>"
                    "<p>Enter this PIN in the app:</p>"
                    "<div id='%s'>  \n %s \n</div></body></html>") %
                    (state.pin_element, state.pin), "text/html; charset=utf-8")
        elif path == "/oauth/access_token" and self.command == "POST":
            token = fields.get("oauth_token")
            if (signed_with(state.request_tokens.get(token)) and
                    fields.get("oauth_verifier") == state.pin):
                key, secret = state.issue("access", state.access_tokens)
                reply = "oauth_token=%s&oauth_token_secret=%s&user_id=16" % (key, secret)
                if state.screen_name != "-":
                    reply += "&screen_name=" + state.screen_name
                status = self.reply(200, reply, "text/plain")
            else:
                status = self.reply(401, refused, "text/plain")
        else:
            token = fields.get("oauth_token")
            if fields and signed_with(state.access_tokens.get(token)):
                text = dict(parse_qsl(body)).get("status", "")
                nest = int(text[5:]) if text.startswith("nest ") and text[5:].isdigit() else 0
                status = self.reply(200, (
                    "<?xml version='1.0' encoding='UTF-8'?>\n<status><id>1472669360</id>"
                    "<text>%s</text><truncated>false</truncated>"
                    "<user><id>16</id><screen_name>ana</screen_name>%s%s</user></status>") %
                    (html.escape(text), "<user>" * nest, "</user>" * nest),
                    "application/xml; charset=utf-8")
            else:
                status = self.reply(401, "<?xml version='1.0'?><hash><error>Could not "
                                    "authenticate you.</error></hash>", "application/xml")
        line = " ".join([hx(self.command), hx(target), str(status), verdict,
                         hx(fields.get("oauth_token", "")), hx(fields.get("oauth_verifier", "")),
                         hx(body)])
        with state.lock:
            with open(self.server.log_path, "a") as log:
                log.write(line + "\n")
        self.send(*self.answer)


def main(argv):
    if len(argv) != 8:
        print(__doc__, file=sys.stderr)
        return 2
    port, log_path, key, secret, pin, pin_element, screen_name = argv[1:]
    server = ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
    server.daemon_threads = True
    server.state = State(key, secret, pin, pin_element, screen_name)
    server.log_path = log_path
    print("listening on", port, flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
