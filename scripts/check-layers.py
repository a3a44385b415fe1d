#!/usr/bin/env python3
"""Checks that the code under src/ and the page under web/src only look down their layers.

Every `#include "<folder>/<file>.h"` that names a file under src/, and every module link in a
`quellora_module(... DEPS ...)`, must go from a module to one on a lower layer (cmake/layers.txt).
Modules on one layer are peers and do not use each other; the modules of one folder family
(core/..., platform/...) are ordered among themselves by the number after the dot.

Every relative import of a page module under web/src must go to a module on a lower layer, or
on its own layer to one with a lower number after the dot (web/layers.txt); the page check runs
when that table exists.

Usage: check-layers.py [ROOT] [--layers FILE]. Prints each fault; exits 1 when there is one.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
MODULE = re.compile(r"quellora_module\s*\((.*?)\)", re.S)
KEYWORDS = {"NAME", "DEPS", "EXCLUDE", "SUBFOLDERS"}
# `... from "./x"` (imports and re-exports), `import("./x")` and `import "./x"`.
PAGE_IMPORT = re.compile(
    r"""\bfrom\s*["'](\.{1,2}/[^"']+)["']|\bimport\s*\(\s*["'](\.{1,2}/[^"']+)["']\s*\)"""
    r"""|^\s*import\s*["'](\.{1,2}/[^"']+)["']""",
    re.M)
PAGE_SOURCES = (".ts", ".tsx", ".js", ".mjs")


def read_layers(path):
    """{folder: (major, minor)} from the table."""
    layers = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            folder, rank = line.split()
            major, _, minor = rank.partition(".")
            layers[folder] = (int(major), int(minor or 0))
    return layers


def layer_of(folder, layers):
    best = None
    for prefix in layers:
        if folder == prefix or folder.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best):
                best = prefix
    return layers[best] if best is not None else None


def module_arguments(text):
    """{keyword: [values]} of one quellora_module call."""
    text = re.sub(r"#[^\n]*", "", text)
    args, key = {}, None
    for token in text.split():
        if token in KEYWORDS:
            key = token
            args.setdefault(key, [])
        elif key is not None:
            args[key].append(token)
    return args


def read_modules(src):
    """(modules, owner): modules {library: folder}; owner {folder: library} for every folder whose
    sources belong to a module."""
    modules, owner = {}, {}
    for dirpath, _, files in os.walk(src):
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
            text = f.read()
        folder = os.path.relpath(dirpath, src).replace(os.sep, "/")
        for call in MODULE.finditer(text):
            args = module_arguments(call.group(1))
            library = "q_" + args["NAME"][0]
            modules[library] = (folder, args.get("DEPS", []))
            owner[folder] = library
            for sub in args.get("SUBFOLDERS", []):
                owner[folder + "/" + sub] = library
    return modules, owner


def owning_module(folder, owner):
    while folder:
        if folder in owner:
            return owner[folder]
        folder = folder.rpartition("/")[0]
    return None


def looks_down(from_folder, to_folder, layers):
    """None when `from_folder` may use `to_folder`, else the reason why not."""
    a, b = layer_of(from_folder, layers), layer_of(to_folder, layers)
    if a is None:
        return f"src/{from_folder} has no layer"
    if b is None:
        return f"src/{to_folder} has no layer"
    if a[0] > b[0]:
        return None
    same_family = from_folder.split("/")[0] == to_folder.split("/")[0]
    if a[0] == b[0] and same_family and a[1] > b[1]:
        return None
    where = "up" if a[0] < b[0] or (same_family and a[1] < b[1]) else "sideways"
    return f"looks {where}: layer {a[0]}.{a[1]} to {b[0]}.{b[1]}"


def check(root, layers_path):
    src = os.path.join(root, "src")
    layers = read_layers(layers_path)
    modules, owner = read_modules(src)
    faults = []

    for library, (folder, deps) in sorted(modules.items()):
        for dep in deps:
            if dep not in modules or dep == library:
                continue
            reason = looks_down(folder, modules[dep][0], layers)
            if reason:
                faults.append(f"src/{folder}/CMakeLists.txt: {library} links to {dep}, {reason}")

    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            folder = os.path.relpath(dirpath, src).replace(os.sep, "/")
            here = owning_module(folder, owner)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or not os.path.isfile(os.path.join(src, m.group(1))):
                        continue
                    target = os.path.dirname(m.group(1))
                    there = owning_module(target, owner)
                    if target == folder or (here is not None and here == there):
                        continue
                    reason = looks_down(folder if here is None else modules[here][0],
                                        target if there is None else modules[there][0], layers)
                    if reason:
                        rel = os.path.relpath(path, root).replace(os.sep, "/")
                        faults.append(f"{rel}:{number}: includes \"{m.group(1)}\", {reason}")
    return faults


def page_module(path, src):
    """The module file a relative import names, as a path under `src`; None when none exists."""
    for candidate in (path, path + ".ts", path + ".tsx", os.path.join(path, "index.ts")):
        if os.path.isfile(candidate):
            return os.path.relpath(candidate, src).replace(os.sep, "/")
    return None


def page_looks_down(a, b):
    """None when a module on layer `a` may import one on layer `b`, else the reason why not."""
    if a > b:
        return None
    where = "up" if a[0] < b[0] else "sideways" if a == b else "up its layer"
    return f"looks {where}: layer {a[0]}.{a[1]} to {b[0]}.{b[1]}"


def check_page(root, layers_path):
    src = os.path.join(root, "web", "src")
    layers = read_layers(layers_path)
    faults = []
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(PAGE_SOURCES):
                continue
            path = os.path.join(dirpath, name)
            here = os.path.relpath(path, src).replace(os.sep, "/")
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            a = layer_of(here, layers)
            if a is None:
                faults.append(f"{rel}: has no layer")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in PAGE_IMPORT.finditer(text):
                spec = next(group for group in m.groups() if group)
                there = page_module(os.path.normpath(os.path.join(dirpath, spec)), src)
                if there is None or there == here:
                    continue
                number = text.count("\n", 0, m.start()) + 1
                b = layer_of(there, layers)
                reason = f"web/src/{there} has no layer" if b is None else page_looks_down(a, b)
                if reason:
                    faults.append(f'{rel}:{number}: imports "{spec}", {reason}')
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", default=os.path.dirname(here))
    parser.add_argument("--layers", default=None)
    args = parser.parse_args()
    layers = args.layers or os.path.join(args.root, "cmake", "layers.txt")
    faults = check(args.root, layers)
    page_layers = os.path.join(args.root, "web", "layers.txt")
    page_faults = check_page(args.root, page_layers) if os.path.isfile(page_layers) else []
    for fault in faults + page_faults:
        print(fault)
    if faults:
        print(f"{len(faults)} use(s) that do not look down; see cmake/layers.txt", file=sys.stderr)
    if page_faults:
        print(f"{len(page_faults)} page import(s) that do not look down; see web/layers.txt",
              file=sys.stderr)
    return 1 if faults or page_faults else 0


if __name__ == "__main__":
    sys.exit(main())
