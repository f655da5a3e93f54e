#!/usr/bin/env python3
"""Reads one message file with the standard email package and prints what a mail reader
would show, as JSON: subject, sender, first recipient, body text, and per attachment its
file name, SHA-256 of the decoded content and Content-ID."""
import email
import email.policy
import email.utils
import hashlib
import json
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)

from_name, from_addr = email.utils.parseaddr(str(msg["From"]))
to_name, _ = email.utils.parseaddr(str(msg["To"]))
defects = len(msg.defects)
body = None
attachments = []
for part in msg.walk():
    defects += len(part.defects)
    if part.is_multipart():
        continue
    if part.get_filename() is None and body is None:
        body = part.get_content()
        continue
    data = part.get_payload(decode=True)
    attachments.append({
        "filename": part.get_filename(),
        "sha256": hashlib.sha256(data).hexdigest(),
        "content_id": part.get("Content-ID") or "",
    })

print(json.dumps({
    "subject": str(msg["Subject"]),
    "from_name": from_name,
    "from_addr": from_addr,
    "to_name": to_name,
    "content_type": msg.get_content_type(),
    "body": (body or "").strip(),
    "attachments": attachments,
    "defects": defects,
}))
