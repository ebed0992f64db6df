#!/usr/bin/env python3
# Writes the seed inputs of fuzz_page_call: every operation of every entry
# once, with texts, a JSON text and small numbers as its arguments (the
# input layout is described in fuzz_page_call.cpp).
import os
import re

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "fuzz_page_call")
os.makedirs(out, exist_ok=True)
with open(os.path.join(here, "..", "PageOps.inc")) as f:
    text = f.read()
arrays = re.findall(r"const char\* const (\w+)\[\] = \{(.*?)\};", text, re.S)
order = ["kChatOps", "kHistoryOps", "kPanelOps", "kSettingOps"]

def piece(s):
    return bytes([0]) + s.encode() + b"\0"

def small(n):
    return bytes([7, n + 8])

n = 0
for name, body in arrays:
    entry = order.index(name)
    names = re.findall(r'"(\w+)"', body)
    for i, _ in enumerate(names):
        args = [piece("alice@example.com"), small(1), piece('{"id":"m1","type":"chat","list":[1,2]}'),
                piece("bob@example.com"), small(0), piece("a.txt"), small(2), piece("1")]
        first = 8 if entry == 2 else 0
        data = bytes([entry, 9, first, i]) + b"".join(args)
        with open(os.path.join(out, "seed-%03d" % n), "wb") as f:
            f.write(data)
        n += 1
