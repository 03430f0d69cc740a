#!/usr/bin/python3
"""Reads one message file with Python's email package under policy.strict, as a strict
receiving mail program would: any defect the package finds (in the structure or in a
header) ends the script with an error. Prints what it found as JSON for the integration
tests.

Usage: parse_mail.py FILE
A message with raw UTF-8 in its header (as SMTPUTF8 carries it, RFC 6532) is read as
UTF-8 text; its local parts outside ASCII are then no defect.
Output: {"headers": {lower-case name: [decoded values]}, "defects": [texts],
         "addresses": {lower-case name: [[display name, addr-spec], ...]} for address
         fields,
         "max_line": longest line in bytes (without CR LF), "eight_bit": any byte >= 128,
         "parts": [{"type", "charset", "filename", "text" (decoded, text parts),
                    "sha256" and "size" (of the decoded bytes), "xml_error" (text/html parts:
                    empty when the text is well-formed XML)}]}
"""
import email
import email.errors
import email.policy
import hashlib
import json
import sys
import xml.parsers.expat


def xml_error(text):
    parser = xml.parsers.expat.ParserCreate()
    try:
        parser.Parse(text, True)
    except xml.parsers.expat.ExpatError as error:
        return str(error)
    return ""


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    utf8_header = False
    if any(b >= 128 for b in data.split(b"\r\n\r\n", 1)[0]):
        try:
            text = data.decode("utf-8")
            utf8_header = True
        except UnicodeDecodeError:
            pass
    if utf8_header:
        message = email.message_from_string(text, policy=email.policy.strict)
    else:
        message = email.message_from_bytes(data, policy=email.policy.strict)
    headers = {}
    addresses = {}
    defects = [repr(d) for d in message.defects]
    for name, value in message.items():
        headers.setdefault(name.lower(), []).append(str(value))
        for d in getattr(value, "defects", ()):
            if utf8_header and isinstance(d, email.errors.NonASCIILocalPartDefect):
                continue
            defects.append(repr(d))
        if hasattr(value, "addresses"):
            addresses.setdefault(name.lower(), []).extend(
                [a.display_name, a.addr_spec] for a in value.addresses)
    parts = []
    for part in message.walk():
        defects += [repr(d) for d in part.defects]
        if part.is_multipart():
            continue
        entry = {"type": part.get_content_type(), "charset": part.get_content_charset() or "",
                 "filename": part.get_filename() or ""}
        payload = part.get_payload(decode=True) or b""
        entry["sha256"] = hashlib.sha256(payload).hexdigest()
        entry["size"] = len(payload)
        if part.get_content_maintype() == "text" and not part.get_filename():
            entry["text"] = part.get_content()
            if part.get_content_type() == "text/html":
                entry["xml_error"] = xml_error(entry["text"])
        parts.append(entry)
    lines = data.split(b"\r\n")
    print(json.dumps({
        "headers": headers,
        "addresses": addresses,
        "defects": defects,
        "max_line": max(len(line) for line in lines) if lines else 0,
        "eight_bit": any(b >= 128 for b in data),
        "parts": parts,
    }))


if __name__ == "__main__":
    main()
