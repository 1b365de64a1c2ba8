"""What the Python test peers share: the hex form of their log fields and the sending of
a whole HTTP answer. Imported from the peers' own folder (Python puts a script's folder
first on its path)."""


def hx(value):
    """A log field: the bytes (text as UTF-8) in hex, "-" when there are none."""
    if value is None:
        value = b""
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    return value.hex() or "-"


def send_answer(handler, status, content_type, body):
    """Sends a whole answer with its length through a BaseHTTPRequestHandler."""
    data = body.encode("utf-8")
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)
