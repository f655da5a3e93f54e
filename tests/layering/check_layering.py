#!/usr/bin/env python3
"""Checks every #include "..." of the code folders against one table of allowed arrows.

    check_layering.py SOURCE_DIR

Prints each include the table does not allow, each file that belongs to no part, and each
fault of the table itself, and exits 1; exits 0 when every include keeps to the table.
"""

import fnmatch
import os
import re
import sys

# The parts of the system, lowest first. A code file belongs to the part with the longest
# pattern that matches its path: "folder/" matches everything below the folder, any other
# pattern the names in its own folder ("engine/*.h": not engine/client/x.h). A part may
# include its own files and those of the parts it names, nothing else, and names only
# parts above it in the table, so no cycle can form: engine -> mailengine -> support; no
# framer includes a socket; the store sees the TLS mode and no other mail engine; the
# engine's clients see its bus contract only; the dialogs (config) only programs include.
PARTS = [
    # part                files                                   may include
    ("support/fileops", ["support/fileops/"], []),
    ("support/tray", ["support/tray/"], []),
    # Header-only: the TLS mode and options that the store and the dialogs name.
    ("mailengine/tls", ["mailengine/tls/"], []),
    # Header-only: what a profile's OAuth 2.0 settings name, and where its refresh token is
    # kept, which the store implements.
    ("oauth/profile", ["mailengine/oauth/OAuthProfile.h",
                       "mailengine/oauth/RefreshTokenKeeper.h"], []),
    # Pure protocol logic: bytes in, replies out; never a socket.
    ("framers", ["mailengine/pop3/Pop3Reply.*",
                 "mailengine/smtp/SmtpFraming.*",
                 "mailengine/imap/ImapFramer.*",
                 "mailengine/imap/ImapSyntax.*",
                 "mailengine/sasl/"], []),
    ("mailengine/mime", ["mailengine/mime/"], []),
    ("mailengine/message", ["mailengine/message/"], ["mailengine/mime"]),
    ("mailengine/socket", ["mailengine/socket/"], ["mailengine/tls"]),
    # Sign-in tokens: HTTP and JSON of their own, the TLS helpers of the sockets.
    ("mailengine/oauth", ["mailengine/oauth/"],
     ["mailengine/socket", "mailengine/tls", "oauth/profile"]),
    ("mailengine/testcom", ["mailengine/testcom/"],
     ["mailengine/socket", "mailengine/mime"]),
    ("mailengine/pop3", ["mailengine/pop3/"],
     ["framers", "mailengine/message", "mailengine/mime", "mailengine/socket",
      "mailengine/tls"]),
    ("mailengine/imap", ["mailengine/imap/"],
     ["framers", "mailengine/message", "mailengine/mime", "mailengine/socket",
      "mailengine/tls"]),
    ("mailengine/smtp", ["mailengine/smtp/"],
     ["framers", "mailengine/pop3", "mailengine/mime", "mailengine/socket",
      "mailengine/testcom", "mailengine/tls"]),
    # The store keeps the TLS mode of a profile but opens no connection.
    ("config/store", ["config/store/"], ["support/fileops", "mailengine/tls", "oauth/profile"]),
    # The token an OAuth 2.0 profile logs on with: the engine's sessions, the connection
    # test and the sign-in get it through this one piece.
    ("config/oauth", ["config/oauth/"], ["config/store", "mailengine/oauth", "oauth/profile"]),
    # The bus contract and its proxies: what the console and the launcher see of the engine.
    ("engine/client", ["engine/client/"], []),
    ("engine", ["engine/*.h", "engine/*.cpp"],
     ["config/store", "mailengine/mime", "mailengine/socket", "support/fileops",
      "engine/client"]),
    # Mail systems behind the engine's MailHost.
    ("engine/internet", ["engine/internet/"],
     ["engine", "config/store", "mailengine/pop3", "mailengine/imap", "mailengine/smtp",
      "mailengine/message", "mailengine/mime", "mailengine/socket", "mailengine/testcom",
      "mailengine/tls", "mailengine/oauth", "config/oauth"]),
    ("engine/localmail", ["engine/localmail/"],
     ["engine", "config/store", "mailengine/mime", "support/fileops"]),
    # The process and the table of mail systems: the one place that names the adapters
    # (the core reads the table through engine/MailSystems.h), and a message box with
    # widgets.
    ("engine/main", ["engine/main.cpp", "engine/BuiltInTransports.cpp",
                     "engine/MailSystems.cpp", "engine/WidgetMessageBox.*"],
     ["engine", "engine/internet", "engine/localmail", "engine/client", "config/store"]),
    # The configuration dialogs (pcncnf3) and the connection test.
    ("config", ["config/"],
     ["config/store", "mailengine/pop3", "mailengine/imap", "mailengine/smtp",
      "mailengine/testcom", "mailengine/socket", "mailengine/tls", "mailengine/oauth",
      "config/oauth", "support/fileops"]),
    ("configapp", ["configapp/"],
     ["config", "config/store", "config/oauth", "engine/client", "mailengine/oauth"]),
    ("console", ["console/"],
     ["config", "config/store", "engine/client", "support/fileops", "support/tray"]),
    # Fuzz targets and benchmarks drive the libraries, never a dialog.
    ("fuzz", ["fuzz/"], ["config/store", "engine", "framers", "mailengine/mime"]),
    ("bench", ["bench/"],
     ["engine", "mailengine/mime", "mailengine/pop3", "mailengine/smtp"]),
]

# The folders whose includes are checked (tests include what they test and are not).
CODE_FOLDERS = ["support", "mailengine", "config", "engine", "console", "configapp",
                "fuzz", "bench"]
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def matches(path, pattern):
    if pattern.endswith("/"):
        return path.startswith(pattern)
    folder, name = pattern.rsplit("/", 1)
    return os.path.dirname(path) == folder and fnmatch.fnmatchcase(os.path.basename(path), name)


def part_of(path):
    found = [(len(p), name) for name, patterns, _ in PARTS for p in patterns if matches(path, p)]
    return max(found)[1] if found else None


def table_faults():
    """Names that are no part, and arrows that point up the table (a cycle could form)."""
    faults = []
    order = {name: i for i, (name, _, _) in enumerate(PARTS)}
    if len(order) != len(PARTS):
        faults.append("the table names a part twice")
    for name, _, allowed in PARTS:
        for target in allowed:
            if target not in order:
                faults.append(f"{name} may include {target}, which is no part")
            elif order[target] >= order[name]:
                faults.append(f"{name} may include {target}, which stands below it in the "
                              f"table: arrows point to parts above only")
    return faults


def source_files(root):
    for folder in CODE_FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for f in sorted(filenames):
                if f.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, "/")


def include_faults(root):
    allowed = {name: set(targets) | {name} for name, _, targets in PARTS}
    faults = []
    files = 0
    includes = 0
    for path in source_files(root):
        files += 1
        part = part_of(path)
        if part is None:
            faults.append(f"{path}: belongs to no part of the layering table")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                if "/" not in target:
                    # Beside the file, or generated by moc and uic (not in the tree).
                    local = os.path.join(os.path.dirname(path), target)
                    if not os.path.exists(os.path.join(root, local)):
                        continue
                    target = local
                includes += 1
                target_part = part_of(target)
                if target_part is None:
                    faults.append(f"{path}:{number}: includes {target}, which belongs to no "
                                  f"part of the layering table")
                elif target_part not in allowed[part]:
                    faults.append(f"{path}:{number}: {part} may not include {target_part} "
                                  f"({target})")
    return faults, files, includes


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = sys.argv[1]
    faults = table_faults()
    include_list, files, includes = include_faults(root)
    faults += include_list
    for fault in faults:
        print(fault)
    print(f"{files} files, {includes} includes of the tree checked; "
          f"{len(faults)} against the layering table")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
