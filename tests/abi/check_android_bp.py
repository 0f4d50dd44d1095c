#!/usr/bin/env python3
"""Checks that Android.bp builds each library from the same sources and
version script as CMake, and hands its users the same public include folder.

usage: check_android_bp.py ANDROID_BP MODULE VERSION_SCRIPT PUBLIC_INCLUDE_DIR SOURCE...
(folders and sources relative to the project root)
"""
import os
import re
import sys


def module_block(text, name, kind="cc_library_shared"):
    match = re.search(r'%s\s*\{[^{}]*?name:\s*"%s"' % (kind, re.escape(name)), text)
    if not match:
        sys.exit("no module %s in Android.bp" % name)
    start = match.start()
    depth = 0
    for index in range(text.index("{", start), len(text)):
        depth += {"{": 1, "}": -1}.get(text[index], 0)
        if depth == 0:
            return text[start:index + 1]
    sys.exit("unterminated module %s" % name)


def string_list(block, prop):
    """The strings of `prop: [...]` in block, or None when block sets none."""
    match = re.search(r"\b%s:\s*\[(.*?)\]" % prop, block, re.S)
    return re.findall(r'"([^"]+)"', match.group(1)) if match else None


def include_dirs(text, block, prop):
    """prop of the module, else of the defaults it names."""
    dirs = string_list(block, prop)
    for name in string_list(block, "defaults") or []:
        if dirs is None:
            dirs = string_list(module_block(text, name, "cc_defaults"), prop)
    return dirs or []


def main():
    path, module, version_script, public_include_dir, *sources = sys.argv[1:]
    root = os.path.dirname(os.path.abspath(path))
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
    exported = include_dirs(text, block, "export_include_dirs")
    if exported != [public_include_dir]:
        errors.append("export_include_dirs: %s, the public headers are in %s" % (exported, public_include_dir))
    local = include_dirs(text, block, "local_include_dirs")
    for folder in [".", public_include_dir]:
        if folder not in local:
            errors.append("local_include_dirs %s lack %s" % (local, folder))
    for folder in local + exported:
        if not os.path.isdir(os.path.join(root, folder)):
            errors.append("no folder %s" % folder)
    if errors:
        sys.exit("%s: %s" % (module, "\n".join(errors)))


if __name__ == "__main__":
    main()
