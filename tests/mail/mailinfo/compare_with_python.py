#!/usr/bin/env python3
"""Reads mail messages with the program's reader (the mailinfo program) and with Python's
email package (policy.default), and reports, message by message, where the two differ in
subject, sender, To and Reply-To addresses, number of attachments, attachment names and
decoded sizes, and the text of every text part as Unicode (Python's get_content()) against
the text the store writes for it.

    compare_with_python.py --mailinfo PATH [--strict] [--show-all] FOLDER_OR_FILE...

Folders named "data" of the tests are searched for *.eml files; other folders for every
file that has a message header. Both readers see the message as a POP3 server sends it (CR
LF line ends). An attachment follows the reader's rule: its disposition is "attachment", or
it has a file name, or its media type is none of text, multipart and message, or it is an
alternative of a text type other than plain text and HTML (an invitation's text/calendar,
text/enriched), which the program does not show as a body; such a calendar is left out when
the message carries the invitation as an attachment of its own. Where Python
finds no file name the reader's own name made from the media type is accepted. Differences
where Python's reading loses mail that the reader keeps are listed, with the reason, in
known_differences.txt beside this script and are not counted.

The exit status is 1 when some message differs and --strict is given (the fixtures' test),
else 0; the report goes to standard output.
"""

import argparse
import codecs
import email
import json
import os
import re
import subprocess
import sys
from email import policy

# Windows-1252 with the five unassigned bytes kept as their C1 control codes, as the reader
# takes 8-bit header text that is no UTF-8.
def cp1252(data):
    out = []
    for byte in data:
        if 0x80 <= byte <= 0x9F:
            try:
                out.append(bytes([byte]).decode('cp1252'))
            except UnicodeDecodeError:
                out.append(chr(byte))
        else:
            out.append(chr(byte))
    return ''.join(out)


def header_text(value):
    """A header value from Python as the reader shows it: raw 8-bit bytes (which Python
    keeps as surrogate escapes) as UTF-8 when valid, else Windows-1252; blanks collapsed."""
    if value is None:
        return ''
    text = str(value)
    if any('\udc80' <= c <= '\udcff' for c in text):
        raw = text.encode('utf-8', 'surrogateescape')
        text = utf8_or_cp1252(raw)
    return normal_blanks(text)


def normal_blanks(text):
    return re.sub(r'\s+', ' ', text).strip()


def wire_bytes(data):
    """The message with CR LF line ends, as a server sends it."""
    return re.sub(rb'\r?\n', b'\r\n', data)


def utf8_or_cp1252(raw):
    try:
        return raw.decode('utf-8')
    except UnicodeDecodeError:
        return cp1252(raw)


def declared_charset(head):
    """The charset of the first Content-Type in `head` that names one, as a Python codec
    name, or None."""
    found = re.search(rb'(?im)^content-type:[^\r\n]*(?:\r\n[ \t][^\r\n]*)*?'
                      rb'charset\s*=\s*"?([-\w.:]+)', head)
    if not found:
        return None
    name = found.group(1).decode('ascii').lower()
    if name in ('us-ascii', 'ascii'):
        return None
    try:
        info = codecs.lookup(name)
    except LookupError:
        return None
    if info.name.startswith(('utf-16', 'utf-32', 'iso2022', 'utf-7')):
        return None
    return info.name


def header_as_utf8(data):
    """The message with the 8-bit text of its header lines taken as UTF-8 when valid, else
    in the message's declared charset when valid in it, else as Windows-1252, and written
    as UTF-8: the reader's rule for header text without encoded words, which Python leaves
    undecided."""
    end = data.find(b'\r\n\r\n')
    head, rest = (data, b'') if end < 0 else (data[:end], data[end:])
    # A message that declares no charset (a multipart) is read in the charset of its first
    # text part that declares one.
    charset = declared_charset(head) or declared_charset(rest)
    lines = []
    for line in head.split(b'\r\n'):
        if any(byte >= 0x80 for byte in line):
            try:
                text = line.decode('utf-8')
            except UnicodeDecodeError:
                try:
                    text = line.decode(charset) if charset else cp1252(line)
                except UnicodeDecodeError:
                    text = cp1252(line)
            line = text.encode('utf-8')
        lines.append(line)
    return b'\r\n'.join(lines) + rest


META_CHARSET = re.compile(r'(?i)(<meta[^>]*?charset\s*=\s*["\']?)[-\w:.]+')


def normal_text(text):
    """A part's text compared without the differences of form that carry no content:
    line ends, a byte-order mark, NULs (which the store drops), trailing line ends and the
    charset a meta tag names (the store makes it utf-8)."""
    text = text.replace('\r\n', '\n').replace('\r', '\n').replace('\x00', '')
    text = META_CHARSET.sub(r'\1*', text.lstrip('\ufeff'))
    return text.rstrip('\n')


def python_text(part):
    """The text of a text part as Python reads it (get_content()). Text without a charset,
    or labelled us-ascii, that holds 8-bit bytes is taken by the reader's rule for text of
    unknown charset (UTF-8 when valid, else Windows-1252; HTML by its meta charset first),
    where Python leaves replacement characters. None where Python cannot decode it."""
    payload = part.get_payload(decode=True) or b''
    charset = part.get_content_charset()
    if (charset in (None, 'us-ascii', 'ascii')) and any(byte >= 0x80 for byte in payload):
        if part.get_content_subtype() == 'html':
            meta = META_CHARSET.search(payload.decode('latin-1'))
            if meta:
                name = payload.decode('latin-1')[meta.end(1):meta.end()]
                try:
                    return payload.decode(name, 'replace')
                except LookupError:
                    pass
        return utf8_or_cp1252(payload)
    try:
        return part.get_content()
    except (LookupError, UnicodeError):
        return None


def address_pairs(message, name):
    try:
        header = message[name]
        addresses = list(header.addresses) if header is not None else []
    except Exception:  # a header Python cannot parse: nothing to compare
        return None
    return [[header_text(a.display_name), header_text(a.addr_spec)] for a in addresses]


def encoded(part):
    return str(part.get('content-transfer-encoding', '')).strip().lower() in (
        'base64', 'quoted-printable')


# The parts (by id) that are alternatives the program does not show as a body, found by
# unshown_alternatives() for the message being compared.
UNSHOWN = set()


def is_calendar(part):
    name = (part.get_filename() or '').lower()
    return part.get_content_type() in ('text/calendar', 'application/ics') or name.endswith('.ics')


def unshown_alternatives(message):
    """The text parts of multipart/alternatives whose type is neither plain text nor HTML,
    less the calendars when the message holds a calendar attachment of its own."""
    found = []
    for part in message.walk():
        if part.get_content_type() != 'multipart/alternative' or not part.is_multipart():
            continue
        for sub in part.get_payload():
            content_type = sub.get_content_type()
            if (content_type.startswith('text/')
                    and content_type not in ('text/plain', 'text/html')
                    and not is_attachment(sub)):
                found.append(sub)
    ids = {id(part) for part in found}
    attached_calendar = any(
        is_attachment(part) and is_calendar(part) and id(part) not in ids
        for part in leaves(message))
    return {id(part) for part in found if not (attached_calendar and is_calendar(part))}, ids


def is_attachment(part):
    content_type = part.get_content_type()
    if id(part) in UNSHOWN:
        return True
    if part.get_content_disposition() == 'attachment':
        return True
    # A message sent inline is read through, unless it is encoded: then it is one file.
    if content_type == 'message/rfc822' and not part.get_filename() and encoded(part):
        return True
    if content_type.startswith('multipart/'):
        return False
    if part.get_filename():
        return True
    return not (content_type.startswith('text/') or content_type.startswith('message/'))


def leaves(part):
    if part.get_content_maintype() == 'multipart' and part.is_multipart():
        for sub in part.get_payload():
            yield from leaves(sub)
    elif (part.get_content_type() == 'message/rfc822' and not is_attachment(part)
          and part.is_multipart()):
        # A message sent inline (no file name, no attachment disposition): the reader
        # reads through it, so its parts are the message's parts.
        for sub in part.get_payload():
            yield from leaves(sub)
    else:
        yield part


def first_sender(message):
    try:
        header = message['from']
        addresses = list(header.addresses) if header is not None else []
    except Exception:  # a header Python cannot parse: nothing to compare
        return None
    if not addresses:
        return None
    for address in addresses:
        if '@' in address.addr_spec:
            return address
    return addresses[0]


def python_view(data):
    message = email.message_from_bytes(header_as_utf8(wire_bytes(data)), policy=policy.default)
    view = {'subject': header_text(message['subject']), 'attachments': []}
    sender = first_sender(message)
    # The mailbox without the quotes of a quoted local part, which the reader drops.
    view['from_address'] = None if sender is None else header_text(
        '' if sender.addr_spec == '<>' else sender.addr_spec.replace('"', ''))
    view['from_name'] = None if sender is None else header_text(sender.display_name)
    view['to'] = address_pairs(message, 'to')
    view['reply_to'] = address_pairs(message, 'reply-to')
    view['texts'] = []
    UNSHOWN.clear()
    kept, unshown = unshown_alternatives(message)
    UNSHOWN.update(kept)
    for part in leaves(message):
        if id(part) in unshown and id(part) not in kept:
            continue  # the calendar the message also carries as an attachment
        if part.get_content_maintype() == 'text' and not is_attachment(part):
            view['texts'].append(python_text(part))
        if not is_attachment(part):
            continue
        name = part.get_filename() or None
        if part.get_content_maintype() == 'message':
            size = None  # an attached message: its bytes as the reader sees them differ
        else:
            payload = part.get_payload(decode=True)
            size = None if payload is None else len(payload)
        view['attachments'].append({'name': None if name is None else header_text(name),
                                    'size': size})
    return view, bool(message.keys())


def reader_views(mailinfo, paths):
    views = {}
    for start in range(0, len(paths), 200):
        batch = paths[start:start + 200]
        result = subprocess.run([mailinfo] + batch, stdout=subprocess.PIPE, check=True)
        for line in result.stdout.decode('utf-8', 'replace').splitlines():
            view = json.loads(line)
            views[view['file']] = view
    return views


def differences(ours, theirs):
    found = []
    if normal_blanks(ours['subject']) != theirs['subject']:
        found.append('subject: reader %r, python %r' % (ours['subject'], theirs['subject']))
    if theirs['from_address'] and '@' not in theirs['from_address']:
        # A From of a display name only, which Python reads as a local part.
        expected = theirs['from_name'] or theirs['from_address'].strip('"')
        if normal_blanks(ours['from_name'] or ours['from_address']) != expected:
            found.append('sender: reader %r, python %r' % (ours['from_name'], expected))
    elif theirs['from_address'] is not None:
        if ours['from_address'].lower() != theirs['from_address'].lower():
            found.append('sender: reader %r, python %r' %
                         (ours['from_address'], theirs['from_address']))
        elif normal_blanks(ours['from_name']) != theirs['from_name']:
            found.append('sender name: reader %r, python %r' %
                         (ours['from_name'], theirs['from_name']))
    for field in ('to', 'reply_to'):
        expected = theirs[field]
        if expected is None:
            continue
        got = [[normal_blanks(name), address] for name, address in ours[field]]
        expected = [[name, address] for name, address in expected if '@' in address]
        got = [pair for pair in got if '@' in pair[1]]
        if [[n, a.lower()] for n, a in got] != [[n, a.lower()] for n, a in expected]:
            found.append('%s: reader %r, python %r' % (field, got, expected))
    # Every text Python finds must be one the reader stores. The reader may store more:
    # the preamble of a nested multipart, the text of an attached message.
    ours_texts = [normal_text(t) for t in ours['texts']]
    for index, text in enumerate(theirs['texts']):
        if text is None or not normal_text(text):
            continue
        if normal_text(text) not in ours_texts:
            found.append('text %d: python %r, reader %r' %
                         (index, normal_text(text)[:200], [t[:200] for t in ours_texts if t]))
    a, b = ours['attachments'], theirs['attachments']
    if len(a) != len(b):
        found.append('attachments: reader %d %r, python %d %r' %
                     (len(a), [x['name'] for x in a], len(b), [x['name'] for x in b]))
        return found
    for index, (x, y) in enumerate(zip(a, b)):
        if y['name'] is not None and normal_blanks(x['name']) != y['name']:
            found.append('attachment %d name: reader %r, python %r' %
                         (index, x['name'], y['name']))
        if y['size'] is not None and x['size'] != y['size']:
            found.append('attachment %d (%s) size: reader %d, python %d' %
                         (index, x['name'], x['size'], y['size']))
    if ours.get('failure'):
        found.append('reader failed: ' + ours['failure'])
    return found


def known_differences():
    """The differences listed beside this script: (file name, start of the difference)."""
    known = []
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'known_differences.txt')
    with open(path, encoding='utf-8') as handle:
        for line in handle:
            if line.strip() and not line.startswith('#'):
                name, start, _ = (field.strip() for field in line.split('|', 2))
                known.append((name, start))
    return known


def message_files(arguments):
    files = []
    for argument in arguments:
        if os.path.isfile(argument):
            files.append(argument)
            continue
        only_eml = os.path.basename(os.path.normpath(argument)) == 'data'
        for folder, _, names in os.walk(argument):
            for name in sorted(names):
                if only_eml and not name.endswith('.eml'):
                    continue
                files.append(os.path.join(folder, name))
    return sorted(files)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--mailinfo', required=True)
    parser.add_argument('--strict', action='store_true')
    parser.add_argument('--show-all', action='store_true')
    parser.add_argument('paths', nargs='+')
    arguments = parser.parse_args()

    files = message_files(arguments.paths)
    ours = reader_views(arguments.mailinfo, files)
    known = known_differences()
    compared = differing = 0
    for path in files:
        with open(path, 'rb') as handle:
            data = handle.read()
        try:
            theirs, has_header = python_view(data)
        except Exception as error:  # Python gives up: reported, not compared
            print('%s: python failed: %s' % (path, error))
            continue
        if not has_header:
            continue
        compared += 1
        found = []
        for line in differences(ours[path], theirs):
            if any(os.path.basename(path) == name and line.startswith(start)
                   for name, start in known):
                if arguments.show_all:
                    print('%s: known: %s' % (path, line))
            else:
                found.append(line)
        if found:
            differing += 1
            print('%s:' % path)
            for line in found:
                print('    ' + line)
        elif arguments.show_all:
            print('%s: same' % path)
    print('%d messages compared, %d differ' % (compared, differing))
    return 1 if differing and arguments.strict else 0


if __name__ == '__main__':
    sys.exit(main())
