#!/usr/bin/env python3
# Writes PageOps.inc for fuzz_page_call from the windows' page tables, as the
# page_tables program of the test build prints them: for each page-call
# entry, the names of its table's rows (both words of a prefix row "<prefix>
# <op>", since the page passes both), so that the fuzzer reaches every
# handler. The test fuzz_page_ops_test fails when the file and the tables
# differ; then run, from a test build:
#
#   fuzz/protocol/make_page_ops.py build/asan/tests/page_tables
#   fuzz/protocol/corpus/make_page_seeds.py
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
# The fuzzer's entries, in its order, and the window whose table each is.
entries = [("kChatOps", "CChatWndManage"), ("kHistoryOps", "CChatHistoryWndManage"),
           ("kPanelOps", "CMainPanelWndDLL"), ("kSettingOps", "CSettingManage")]

if len(sys.argv) != 2:
    sys.exit("usage: make_page_ops.py <page_tables program>")
tables = json.loads(subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout)
by_window = {t["window"]: t for t in tables["tables"]}
with open(os.path.join(here, "PageOps.inc"), "w") as out:
    out.write("// Written by make_page_ops.py from the windows' page tables; do not edit.\n")
    for array, window in entries:
        names = set()
        for op in by_window[window]["ops"]:
            # "*" is a prefix's answer to an operation it has no row for.
            names.update(word for word in op["name"].split(" ") if word != "*")
        out.write("const char* const %s[] = {\n" % array)
        for n in sorted(names):
            out.write('    "%s",\n' % n)
        out.write("};\n")
