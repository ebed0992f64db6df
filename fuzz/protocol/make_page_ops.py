#!/usr/bin/env python3
# Writes PageOps.inc for fuzz_page_call: for each page-call entry, the
# operation names its sources compare with (the operation tables, the rows
# of the page-window base's tables, both words of their prefix rows and the
# `op == "..."` chains), so that the fuzzer reaches every handler.
import os
import re

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(os.path.join(here, "..", ".."))
entries = {
    "kChatOps": ["paneforge/chat/ChatPageOps.cpp"],
    "kHistoryOps": ["paneforge/chat/ChatHistoryOps.cpp", "paneforge/chat/ChatHistoryWndManage.cpp",
                    "paneforge/chat/ChatHistoryPages.cpp"],
    "kPanelOps": ["paneforge/routing/MainPanelOps.cpp", "paneforge/routing/MainPanelWnd.cpp",
                  "paneforge/routing/MainPanelRecent.cpp", "paneforge/org/OATreeManage.cpp",
                  "paneforge/groups/MainPanelFriendsWnd.cpp", "paneforge/groups/GroupMainWnd.cpp"],
    "kSettingOps": ["paneforge/login/SettingManage.cpp", "paneforge/login/SettingRoaming.cpp",
                    "paneforge/login/SettingMail.cpp"],
}
patterns = [re.compile(r'\{"([A-Za-z_][A-Za-z0-9_]*)",\s*\d+,\s*Op::'),
            re.compile(r'\{"([A-Za-z_][A-Za-z0-9_]*)",\s*"[tija|]*",\s*PageRun::'),
            re.compile(r'(?:op|name|function|kind|what)\s*==\s*"([A-Za-z_][A-Za-z0-9_]*)"')]
prefixed = re.compile(r'\{"([A-Za-z_][A-Za-z0-9_]*) ([A-Za-z_][A-Za-z0-9_]*)",\s*"[tija|]*",\s*PageRun::')
with open(os.path.join(here, "PageOps.inc"), "w") as out:
    out.write("// Written by make_page_ops.py from the entries' sources; do not edit.\n")
    for array, files in entries.items():
        names = set()
        for rel in files:
            with open(os.path.join(root, rel), encoding="utf-8") as f:
                text = f.read()
            for p in patterns:
                names.update(p.findall(text))
            # A prefix row "<prefix> <op>": the page passes both words.
            for prefix, op in prefixed.findall(text):
                names.update((prefix, op))
        out.write("const char* const %s[] = {\n" % array)
        for n in sorted(names):
            out.write('    "%s",\n' % n)
        out.write("};\n")
