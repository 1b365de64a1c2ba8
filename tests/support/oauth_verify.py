#!/usr/bin/python3
"""Checks an OAuth 1.0 HMAC-SHA1 signature with oauthlib, as an independent verifier.

Usage: oauth_verify.py METHOD URL AUTHORIZATION BODY CONSUMER_SECRET TOKEN_SECRET

BODY is form-encoded text (or empty). AUTHORIZATION may be empty: the OAuth values and
the signature are then read from the body. Exits 0 when oauthlib accepts the signature, 1 when it
rejects it (printing the base string oauthlib computed), 2 on a usage error.
"""
import sys
from urllib.parse import parse_qsl, urlsplit

from oauthlib.common import Request
from oauthlib.oauth1.rfc5849 import signature, utils


def main(argv):
    if len(argv) != 7:
        print(__doc__, file=sys.stderr)
        return 2
    method, url, authorization, body, consumer_secret, token_secret = argv[1:]
    headers = {"Authorization": authorization} if authorization else {}
    if body:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    if authorization:
        fields = {k: utils.unescape(v) for k, v in utils.parse_authorization_header(authorization)}
    else:
        fields = dict(parse_qsl(body, keep_blank_values=True))
    if fields.get("oauth_signature_method") != "HMAC-SHA1":
        print("not an HMAC-SHA1 signature", file=sys.stderr)
        return 1
    request = Request(url, http_method=method, body=body or None, headers=headers)
    request.params = signature.collect_parameters(
        uri_query=urlsplit(url).query,
        body=body or None,
        headers=headers,
        exclude_oauth_signature=True,
        with_realm=False,
    )
    request.signature = fields["oauth_signature"]
    if signature.verify_hmac_sha1(request, consumer_secret, token_secret):
        return 0
    normalized = signature.normalize_parameters(request.params)
    base = signature.signature_base_string(
        method.upper(), signature.base_string_uri(url), normalized)
    print("oauthlib rejected the signature; its base string:\n" + base, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
