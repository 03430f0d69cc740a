#!/usr/bin/python3
"""A real SMTP server for the integration tests, run by tests/support/real_servers.cpp.

Usage: smtp_peer.py PORT OUTDIR
With the environment variables PEER_USER and PEER_PASSWORD set, the server offers
"AUTH LOGIN" without TLS and requires a login before MAIL. Every message it accepts is
written to OUTDIR as NNNN.from (the envelope sender), NNNN.rcpt (one recipient a line)
and NNNN.eml (the data exactly as received, after the dots added for transfer are
removed); NNNN.done is written last, before the 250 reply goes out. The server runs
until it receives SIGTERM.
With PEER_TLS=starttls (and PEER_TLS_CERT, PEER_TLS_KEY naming a PEM certificate and
key) the server offers STARTTLS and refuses every other command before it; with
PEER_TLS=implicit its port speaks TLS from the first byte. PEER_REFUSE_RCPT (addresses
separated by commas) makes it refuse those recipients with 550; PEER_REFUSE_DATA=1 makes
it refuse every message text with 554 (nothing is written then). PEER_AUTH_ONLY=PLAIN (or
LOGIN) makes it offer that login mechanism alone, as servers with a SASL list of their own
do; PEER_SMTPUTF8=0 makes it leave SMTPUTF8 out of its EHLO reply. PEER_SIZE_LIMIT sets
the largest message it takes (its SIZE); PEER_SENDERS (addresses separated by commas) makes
it refuse every other envelope sender with 553, as a submission server that ties the
sender to the login does.
"""
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Handler:
    def __init__(self, outdir, refused_recipients=(), refuse_data=False, senders=()):
        self.outdir = outdir
        self.senders = set(senders)
        self.count = 0
        self.lock = threading.Lock()
        self.refused_recipients = set(refused_recipients)
        self.refuse_data = refuse_data

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.senders and address not in self.senders:
            return "553 5.7.1 <%s>: Sender address rejected: not owned by user" % address
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused_recipients:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    def _write(self, name, data):
        path = os.path.join(self.outdir, name)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.rename(path + ".part", path)

    async def handle_DATA(self, server, session, envelope):
        if self.refuse_data:
            return "554 5.6.0 Message content rejected"
        with self.lock:
            self.count += 1
            stem = "%04d" % self.count
        self._write(stem + ".from", (envelope.mail_from or "").encode("utf-8", "replace"))
        rcpt = "".join(r + "\n" for r in envelope.rcpt_tos)
        self._write(stem + ".rcpt", rcpt.encode("utf-8", "replace"))
        content = envelope.original_content
        if content is None:
            content = envelope.content
        if isinstance(content, str):
            content = content.encode("utf-8", "surrogateescape")
        self._write(stem + ".eml", content)
        self._write(stem + ".done", b"")
        return "250 OK"


def main():
    port = int(sys.argv[1])
    outdir = sys.argv[2]
    user = os.environ.get("PEER_USER")
    password = os.environ.get("PEER_PASSWORD")
    kwargs = {}
    if user is not None and password is not None:
        expected = (user.encode("utf-8"), password.encode("utf-8"))

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (auth_data.login, auth_data.password) == expected
            return AuthResult(success=ok, handled=False)

        kwargs = dict(auth_required=True, auth_require_tls=False, authenticator=authenticator)
        only = os.environ.get("PEER_AUTH_ONLY")
        if only:
            kwargs["auth_exclude_mechanism"] = [m for m in ("LOGIN", "PLAIN") if m != only]

    tls = os.environ.get("PEER_TLS")
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.environ["PEER_TLS_CERT"], os.environ["PEER_TLS_KEY"])
        if tls == "implicit":
            kwargs["ssl_context"] = context
        else:
            kwargs.update(tls_context=context, require_starttls=True)

    if os.environ.get("PEER_SMTPUTF8") == "0":
        kwargs["enable_SMTPUTF8"] = False

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *args: stop.set())
    signal.signal(signal.SIGINT, lambda *args: stop.set())
    refused = [a for a in os.environ.get("PEER_REFUSE_RCPT", "").split(",") if a]
    senders = [a for a in os.environ.get("PEER_SENDERS", "").split(",") if a]
    handler = Handler(outdir, refused, os.environ.get("PEER_REFUSE_DATA") == "1", senders)
    if os.environ.get("PEER_SIZE_LIMIT"):
        kwargs["data_size_limit"] = int(os.environ["PEER_SIZE_LIMIT"])
    # The controller gives up (and the server ends) when its own first connection is not
    # answered in time; on a loaded machine the default of a few seconds is too short.
    controller = Controller(handler, hostname="127.0.0.1", port=port, ready_timeout=60, **kwargs)
    controller.start()
    print("ready", flush=True)
    while not stop.wait(0.2):
        pass
    controller.stop()


if __name__ == "__main__":
    main()
