#!/usr/bin/env python3
"""Writes a header of stub classes for WebView2 interfaces, read from the SDK's WebView2.h.

    generate_stubs.py WebView2.h OUT.hpp ICoreWebView2 ICoreWebView2Controller ...

For each interface I named, `Stub<I>` derives from I and answers E_NOTIMPL from every method of I
and its bases (IUnknown's stay pure), so the stand-in runtime writes only the methods it uses.
"""
import os
import re
import sys

header, out, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
text = open(header, encoding="utf-8", errors="replace").read()
# Only the C++ declarations: each 'MIDL_INTERFACE("...") Name : public Base { public: ... };'.
decl = re.compile(r'MIDL_INTERFACE\("[^"]*"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};', re.S)
method = re.compile(r'virtual\s+(?:/\*.*?\*/\s*)?HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;', re.S)
interfaces = {}
for name, base, body in decl.findall(text):
    methods = []
    for m, params in method.findall(body):
        params = re.sub(r'/\*.*?\*/', '', params, flags=re.S)
        params = ' '.join(params.split())
        methods.append((m, params))
    interfaces[name] = (base, methods)

os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
lines = [
    "// Generated from WebView2.h by generate_stubs.py: do not edit.",
    "#pragma once",
    '#include "WebView2.h"',
    "#pragma GCC diagnostic push",
    '#pragma GCC diagnostic ignored "-Wunused-parameter"',
]
for name in wanted:
    if name not in interfaces:
        sys.exit(f"generate_stubs.py: {name} is not in {header}")
    chain, current = [], name
    while current in interfaces:
        chain.append(current)
        current = interfaces[current][0]
    lines.append(f"struct Stub{name} : {name} {{")
    for iface in reversed(chain):
        for m, params in interfaces[iface][1]:
            lines.append(f"  HRESULT STDMETHODCALLTYPE {m}({params}) override {{ return E_NOTIMPL; }}")
    lines.append("};")
lines.append("#pragma GCC diagnostic pop")
open(out, "w", encoding="utf-8").write("\n".join(lines) + "\n")
