#!/usr/bin/env python3
"""Headers made at build time from the Edge web view SDK's WebView2.h (restored, never committed).

  webview2_headers.py uuids WebView2.h OUT.h
      `__CRT_UUID_DECL` for every interface of the header: the MIDL-generated header gives each
      interface its id only as `MIDL_INTERFACE("…")`, which mingw-w64 ignores, so `__uuidof` (and
      with it ComPtr::As and QueryInterface helpers) would not know them.

  webview2_headers.py stubs WebView2.h OUT.h INTERFACE...
      For each named interface a class `Stub<INTERFACE>` that implements it and every interface it
      derives from: reference counting, QueryInterface for the whole chain, and every other method
      answering E_NOTIMPL. The test stand-in of the web view derives from these and overrides only
      what the window shell calls.
"""
import re
import sys

INTERFACE = re.compile(r'MIDL_INTERFACE\("([0-9a-fA-F-]{36})"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{(.*?)\n\s*\};', re.S)
METHOD = re.compile(r'virtual\s+(.*?)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;', re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def interfaces(text):
    found = {}
    for uuid, name, base, body in INTERFACE.findall(text):
        methods = []
        for result, method, params in METHOD.findall(COMMENT.sub('', body)):
            params = ' '.join(params.split())
            methods.append((' '.join(result.split()), method, '' if params == 'void' else params))
        found[name] = (uuid, base, methods)
    return found


def uuid_decl(name, uuid):
    parts = uuid.split('-')
    tail = parts[3] + parts[4]
    octets = ', '.join('0x' + tail[i:i + 2] for i in range(0, 16, 2))
    return f'__CRT_UUID_DECL({name}, 0x{parts[0]}, 0x{parts[1]}, 0x{parts[2]}, {octets})'


def write_uuids(found, out):
    lines = ['// Made by scripts/webview2_headers.py from the SDK\'s WebView2.h.', '#pragma once',
             '#pragma GCC system_header']
    lines += [uuid_decl(name, uuid) for name, (uuid, _, _) in found.items()]
    out.write('\n'.join(lines) + '\n')


def chain(found, name):
    names = []
    while name in found:
        names.append(name)
        name = found[name][1]
    return names


def write_stubs(found, wanted, out):
    lines = ['// Made by scripts/webview2_headers.py from the SDK\'s WebView2.h.', '#pragma once',
             '#pragma GCC system_header', '#include <atomic>', '#include "shell/windows/webview2.h"',
             'namespace solvane::standin {']
    for name in wanted:
        if name not in found:
            sys.exit(f'{name}: not in the header')
        names = chain(found, name)
        lines.append(f'class Stub{name} : public {name} {{')
        lines.append('public:')
        lines.append(f'    virtual ~Stub{name}() = default;')
        lines.append('    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }')
        lines.append('    ULONG STDMETHODCALLTYPE Release() override {')
        lines.append('        const ULONG left = --references_; if (left == 0) delete this; return left; }')
        lines.append('    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {')
        lines.append('        if (!out) return E_POINTER;')
        checks = ' || '.join(f'riid == __uuidof({n})' for n in names + ['IUnknown'])
        lines.append(f'        if ({checks}) {{ *out = static_cast<{name}*>(this); AddRef(); return S_OK; }}')
        lines.append('        *out = nullptr; return E_NOINTERFACE; }')
        seen = set()
        for interface in reversed(names):
            for result, method, params in found[interface][2]:
                key = (method, params)
                if key in seen:
                    continue
                seen.add(key)
                body = 'return E_NOTIMPL;' if result == 'HRESULT' else f'return {result}{{}};'
                lines.append(f'    {result} STDMETHODCALLTYPE {method}({params}) override {{ {body} }}')
        lines.append('private:')
        lines.append('    std::atomic<ULONG> references_{1};')
        lines.append('};')
    lines.append('}  // namespace solvane::standin')
    out.write('\n'.join(lines) + '\n')


def main():
    mode, header, target, *names = sys.argv[1:]
    with open(header, encoding='utf-8', errors='replace') as f:
        found = interfaces(f.read())
    if not found:
        sys.exit(f'{header}: no interfaces found')
    with open(target, 'w', encoding='utf-8') as out:
        if mode == 'uuids':
            write_uuids(found, out)
        elif mode == 'stubs':
            write_stubs(found, names, out)
        else:
            sys.exit(f'unknown mode {mode}')


if __name__ == '__main__':
    main()
