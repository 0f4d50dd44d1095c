#!/usr/bin/env python3
"""Checks that Android.bp builds each library from the same sources and
version script as CMake.

usage: check_android_bp.py ANDROID_BP MODULE VERSION_SCRIPT SOURCE...
(sources relative to the project root)
"""
import re
import sys


def module_block(text, name):
    match = re.search(r'cc_library_shared\s*\{[^{}]*?name:\s*"%s"' % re.escape(name), text)
    if not match:
        sys.exit("no module %s in Android.bp" % name)
    start = match.start()
    depth = 0
    for index in range(text.index("{", start), len(text)):
        depth += {"{": 1, "}": -1}.get(text[index], 0)
        if depth == 0:
            return text[start:index + 1]
    sys.exit("unterminated module %s" % name)


def main():
    path, module, version_script, *sources = sys.argv[1:]
    text = re.sub(r"//[^\n]*", "", open(path, encoding="utf-8").read())
    block = module_block(text, module)
    srcs = re.search(r"\bsrcs:\s*\[(.*?)\]", block, re.S)
    bp_sources = sorted(re.findall(r'"([^"]+)"', srcs.group(1))) if srcs else []
    script = re.search(r'version_script:\s*"([^"]+)"', block)
    errors = []
    if bp_sources != sorted(sources):
        errors.append("srcs differ:\n  Android.bp: %s\n  CMake:      %s" % (bp_sources, sorted(sources)))
    if not script or script.group(1) != version_script:
        errors.append("version_script differs: %s vs %s" % (script and script.group(1), version_script))
    if errors:
        sys.exit("%s: %s" % (module, "\n".join(errors)))


if __name__ == "__main__":
    main()
