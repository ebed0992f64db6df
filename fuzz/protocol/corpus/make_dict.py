#!/usr/bin/env python3
# Writes protocol.dict, the libFuzzer dictionary of the protocol targets: the
# element, attribute, type and namespace names that the readers compare
# with, taken from the string literals of their sources.
import os
import re

root = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
folders = ["storehold", "wirelink", "paneforge/routing", "paneforge/chat", "paneforge/org", "paneforge/groups",
           "paneforge/login", "paneforge/notices", "paneforge/foundation"]
word = re.compile(r'"([A-Za-z_][A-Za-z0-9_:.\-]{1,47})"')
found = set()
for folder in folders:
    for name in sorted(os.listdir(os.path.join(root, folder))):
        if not name.endswith(".cpp") and not name.endswith(".h"):
            continue
        with open(os.path.join(root, folder, name), encoding="utf-8", errors="replace") as f:
            for m in word.finditer(f.read()):
                found.add(m.group(1))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "protocol.dict"), "w") as out:
    for w in sorted(found):
        out.write('"%s"\n' % w)
