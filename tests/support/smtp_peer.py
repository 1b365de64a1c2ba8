#!/usr/bin/python3
"""A real SMTP server for the tests: aiosmtpd on 127.0.0.1 with STARTTLS and AUTH.

Usage: smtp_peer.py PORT OUT_DIR CERT KEY LOGIN PASSWORD MECHANISMS REFUSALS EIGHTBIT

CERT and KEY may be "-" for a server without STARTTLS. MECHANISMS is a comma-separated
list of the AUTH mechanisms to offer (PLAIN, LOGIN), offered only over TLS when TLS is
available. REFUSALS is "-" or a comma-separated list of STEP=REPLY, REPLY in hex: the
server answers REPLY (its lines separated by CRLF) instead of going on, at the step EHLO,
AUTH, MAIL or DATA (the commands) or MESSAGE (the message after DATA, not kept). EIGHTBIT
is 1 for a server that offers 8BITMIME, 0 for one that does not: it takes only 7-bit
messages (aiosmtpd's strict ASCII mode) and no BODY parameter. Each message received is
parsed with Python's email parser and written to
OUT_DIR/msg-N.txt (N from 1), whole (written aside, then renamed). Each line is a key and
hex-encoded fields separated by blanks:

  mail_from ADDR / rcpt_to ADDR / mail_option OPT / tls 1|0 / auth_login LOGIN
  raw BYTES                    the message as received, after dot-unstuffing
  header NAME VALUE            in order, values as the parser returns them
  part CONTENT_TYPE FILENAME PAYLOAD TEXT   each leaf part, payload decoded; TEXT, for a
                               text part, its text as a mail reader shows it (the payload
                               read in the part's charset, US-ASCII when it names none)
"""
import asyncio
import email
import email.contentmanager
import email.policy
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

from peer_common import hx


class Handler:
    def __init__(self, out_dir, refusals):
        self.out_dir = out_dir
        self.refusals = refusals
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if "MESSAGE" in self.refusals:
            return self.refusals["MESSAGE"]
        self.count += 1
        lines = ["mail_from " + hx(envelope.mail_from)]
        lines += ["rcpt_to " + hx(r) for r in envelope.rcpt_tos]
        lines += ["mail_option " + hx(o) for o in envelope.mail_options]
        lines.append("tls " + ("1" if session.ssl else "0"))
        login = session.auth_data.login if isinstance(session.auth_data, LoginPassword) else b""
        lines.append("auth_login " + hx(login))
        content = envelope.original_content or envelope.content
        lines.append("raw " + hx(content))
        message = email.message_from_bytes(content, policy=email.policy.compat32)
        for name, value in message.items():
            lines.append("header " + hx(name) + " " + hx(value))
        for part in message.walk():
            if part.is_multipart():
                continue
            text = None
            if part.get_content_maintype() == "text":
                text = email.contentmanager.raw_data_manager.get_content(part)
            lines.append("part " + hx(part.get_content_type()) + " " +
                         hx(part.get_filename()) + " " + hx(part.get_payload(decode=True)) +
                         " " + hx(text))
        path = os.path.join(self.out_dir, "msg-%d.txt" % self.count)
        with open(path + ".tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(path + ".tmp", path)
        return "250 Message accepted for delivery"


class RefusingSMTP(SMTP):
    """aiosmtpd's server, answering a refusal instead of the commands named in it."""

    def __init__(self, *args, refusals, **kwargs):
        super().__init__(*args, **kwargs)
        self.refusals = refusals

    async def refused(self, step):
        reply = self.refusals.get(step)
        if reply is not None:
            await self.push(reply)
        return reply is not None


def refusable(step):
    """The command STEP of aiosmtpd's server, unless a refusal is set for it."""
    served = getattr(SMTP, "smtp_" + step)

    async def command(self, arg):
        if not await self.refused(step):
            await served(self, arg)
    return command


for refusable_step in ("EHLO", "AUTH", "MAIL", "DATA"):
    setattr(RefusingSMTP, "smtp_" + refusable_step, refusable(refusable_step))


def main(argv):
    if len(argv) != 10:
        print(__doc__, file=sys.stderr)
        return 2
    port, out_dir, cert, key, login, password, mechanisms, refusal_list, eight_bit = argv[1:]
    refusals = {}
    if refusal_list != "-":
        for item in refusal_list.split(","):
            step, reply = item.split("=", 1)
            refusals[step] = bytes.fromhex(reply).decode()
    context = None
    if cert != "-":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
    offered = {m for m in mechanisms.split(",") if m}
    excluded = [m for m in ("PLAIN", "LOGIN") if m not in offered]

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == login.encode()
              and auth_data.password == password.encode())
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    handler = Handler(out_dir, refusals)
    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(
        lambda: RefusingSMTP(handler, hostname="peer.test", tls_context=context,
                             auth_require_tls=context is not None,
                             auth_exclude_mechanism=excluded, authenticator=authenticator,
                             refusals=refusals, decode_data=eight_bit != "1"),
        host="127.0.0.1", port=int(port)))
    print("listening on", port, flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
