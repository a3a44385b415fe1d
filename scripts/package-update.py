#!/usr/bin/env python3
"""Makes a release's update package, its signature and the update manifest.

    scripts/package-update.py <program folder> <version> --key release.key \\
        --base-url https://quellora.app/downloads [--target linux-x86_64] [--notes TEXT]

<program folder> is an installed program folder, `<prefix>/lib/quellora` of `cmake --install`
from a build of that version. Written to --out (the current folder by default):

    quellora-<version>-<target>.tar.gz          the folder as a package, with a marker that
                                                names the release and the target
    quellora-<version>-<target>.tar.gz.minisig  its minisign signature, trusted comment
                                                "version:<version> target:<target>"
    latest.json                                 the manifest, offering it at
                                                <base-url>/quellora-<version>-<target>.tar.gz

A latest.json already there for the same version keeps its other targets, so running the script
once per machine builds up one manifest. minisign asks for the key's password, if it has one.
See src/platform/updater/README.md.
"""

import argparse
import datetime
import io
import json
import os
import platform
import re
import stat
import subprocess
import sys
import tarfile
import urllib.parse

MARKER = "quellora-install.json"
PROGRAM_FILES = ("quellora", "quellora-core")
# What the host accepts: larger packages or trees are refused before anything is installed.
MAX_PACKAGE_BYTES = 256 << 20
MAX_TREE_BYTES = 1 << 30  # every file's size, the package's marker included
MAX_ENTRIES = 10000  # every entry of the package: the folder itself and the marker included
# The marker the host writes into the installed tree lists every entry, and a marker is read
# whole at every start: a longer one refuses the package.
MAX_MARKER_BYTES = 4 << 20
MAX_MANIFEST_BYTES = 1 << 20
# Each number of a version, as the host reads it.
MAX_VERSION_NUMBER = (1 << 64) - 1
# How many links the host follows on the way of one link before it calls it a loop.
MAX_LINK_HOPS = 40
VERSION = re.compile(r"([0-9]+)\.([0-9]+)\.([0-9]+)(-[0-9A-Za-z.-]+)?")
TARGET = re.compile(r"linux-[0-9A-Za-z_]+")
LOOPBACK = ("127.0.0.1", "::1", "localhost")


class Refused(Exception):
    pass


def this_machine():
    return "linux-" + platform.machine()


def shown(relative):
    """A name as it may be shown: bytes that are not UTF-8 written as \\xNN."""
    return os.fsencode(relative).decode("utf-8", "backslashreplace")


def is_utf8(relative):
    try:
        relative.encode("utf-8")
        return True
    except UnicodeEncodeError:  # os.walk hands bytes that are not UTF-8 on as surrogates
        return False


def link_stays_inside(folder, relative):
    """The host's own rule for the link at `relative` (below `folder`, '/'-separated): where it
    leads is walked name by name from the link's folder, following the links on the way as the
    system would, and a name that does not exist is taken as it is. An absolute target, a step
    above the folder (even one that comes back in, as ../quellora/share) and a way that goes
    round in circles are refused. The package's marker is the script's own file, never a link."""
    def packed_link(names):
        if names[0] == MARKER:
            return None
        path = os.path.join(folder, *names)
        return os.readlink(path) if os.path.islink(path) else None

    at = relative.split("/")[:-1]
    target, hops, rest = packed_link(relative.split("/")), 1, []
    while True:
        if not target or target.startswith("/"):
            return False
        rest.extend(reversed(target.split("/")))
        target = None
        while rest and target is None:
            part = rest.pop()
            if part in ("", "."):
                continue
            if part == "..":
                if not at:
                    return False
                at.pop()
                continue
            target = packed_link(at + [part])
            if target is None:
                at.append(part)
        if target is None:
            return True
        hops += 1
        if hops > MAX_LINK_HOPS:
            return False


def package_marker(version, target):
    """The marker the package carries: the release and the target."""
    return (json.dumps({"version": version, "target": target}) + "\n").encode()


def kind_of(st):
    return ("link" if stat.S_ISLNK(st.st_mode) else
            "folder" if stat.S_ISDIR(st.st_mode) else "file")


def installed_marker_size(entries, version, target):
    """The size of the marker that the host writes into the installed tree: the release, the
    target and every entry, as compact JSON text that keeps UTF-8 as it is, and a newline."""
    listed = [{"path": relative.replace(os.sep, "/"), "type": kind_of(st)}
              for relative, st in entries]
    text = json.dumps({"version": version, "target": target, "entries": listed},
                      separators=(",", ":"), ensure_ascii=False)
    return len(text.encode()) + 1


def check_folder(folder, version, target):
    """Every entry below `folder` (the marker aside) as (relative path, lstat), in name order;
    refuses what the host would refuse to install as release `version` for `target`."""
    for name in PROGRAM_FILES:
        try:
            mode = os.lstat(os.path.join(folder, name)).st_mode
        except FileNotFoundError:
            mode = 0
        if not stat.S_ISREG(mode) or not mode & stat.S_IXUSR:
            raise Refused("%s holds no executable %s" % (folder, name))
    entries, total = [], 0
    for here, dirs, files in os.walk(folder):
        if here == folder:  # the folder's own marker, whatever it is, gives way to the script's
            dirs[:] = [name for name in dirs if name != MARKER]
            files = [name for name in files if name != MARKER]
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(here, name)
            relative = os.path.relpath(path, folder)
            # The host lists every name in its marker, which is JSON text: UTF-8 only.
            if not is_utf8(relative):
                raise Refused("the name %s is not UTF-8 text" % shown(relative))
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                if not link_stays_inside(folder, relative.replace(os.sep, "/")):
                    raise Refused("the link %s leads outside the folder, or round in circles"
                                  % relative)
            elif stat.S_ISREG(st.st_mode):
                total += st.st_size
            elif not stat.S_ISDIR(st.st_mode):
                raise Refused("%s is not a file, folder or link" % relative)
            entries.append((relative, st))
    entries.sort()
    if len(entries) + 2 > MAX_ENTRIES:
        raise Refused("more than %d entries, the folder itself and the marker included"
                      % MAX_ENTRIES)
    if total + len(package_marker(version, target)) > MAX_TREE_BYTES:
        raise Refused("more than %d bytes" % MAX_TREE_BYTES)
    if installed_marker_size(entries, version, target) > MAX_MARKER_BYTES:
        raise Refused("the list of its names is over %d bytes in the installed marker"
                      % MAX_MARKER_BYTES)
    return entries


def tar_info(name, st):
    info = tarfile.TarInfo("./" + name if name else ".")
    info.mtime = int(st.st_mtime)
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


def write_package(folder, entries, version, target, path, level):
    """The folder as a tar.gz: files as plain files (never as hard links, which the host
    refuses), only the permission bits 0755, and its own marker."""
    with tarfile.open(path, "w:gz", compresslevel=level, format=tarfile.PAX_FORMAT) as tar:
        root = tar_info("", os.lstat(folder))
        root.type, root.mode = tarfile.DIRTYPE, 0o755
        tar.addfile(root)
        for relative, st in entries:
            info = tar_info(relative, st)
            full = os.path.join(folder, relative)
            if stat.S_ISDIR(st.st_mode):
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            elif stat.S_ISLNK(st.st_mode):
                info.type, info.linkname, info.mode = tarfile.SYMTYPE, os.readlink(full), 0o777
                tar.addfile(info)
            else:
                info.type, info.mode, info.size = tarfile.REGTYPE, st.st_mode & 0o755, st.st_size
                with open(full, "rb") as f:
                    tar.addfile(info, f)
        marker = package_marker(version, target)
        info = tar_info(MARKER, os.lstat(folder))
        info.type, info.mode, info.size = tarfile.REGTYPE, 0o644, len(marker)
        tar.addfile(info, io.BytesIO(marker))
    if os.path.getsize(path) > MAX_PACKAGE_BYTES:
        raise Refused("the package is larger than %d bytes" % MAX_PACKAGE_BYTES)


def sign(package, key, version, target):
    signature = package + ".minisig"
    if os.path.exists(signature):
        os.remove(signature)
    subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-x", signature,
                    "-t", "version:%s target:%s" % (version, target)], check=True)
    with open(signature) as f:
        return f.read()


def write_manifest(path, version, target, url, signature, notes, pub_date):
    manifest = None
    if os.path.exists(path):
        with open(path) as f:
            manifest = json.load(f)
        if manifest.get("version") != version:
            manifest = None  # an earlier release's: this one replaces it
    if manifest is None:
        manifest = {"version": version, "platforms": {}}
    if notes is None:
        notes = manifest.get("notes")
    platforms = dict(manifest["platforms"], **{target: {"url": url, "signature": signature}})
    manifest = {"version": version, "notes": notes, "pub_date": pub_date, "platforms": platforms}
    if notes is None:
        del manifest["notes"]
    text = (json.dumps(manifest, indent=2, ensure_ascii=False) + "\n").encode()
    if len(text) > MAX_MANIFEST_BYTES:
        raise Refused("the manifest would be over %d bytes" % MAX_MANIFEST_BYTES)
    with open(path + ".tmp", "wb") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def package_url(base_url, name):
    parts = urllib.parse.urlsplit(base_url)
    if parts.scheme != "https" and not (parts.scheme == "http" and parts.hostname in LOOPBACK):
        raise Refused("the host fetches packages over HTTPS only: %s" % base_url)
    if not parts.hostname or parts.username is not None or parts.password is not None or \
            any(c.isspace() or ord(c) < 0x20 for c in base_url):
        raise Refused("the host fetches packages only from a URL with a host name and without "
                      "credentials or spaces: %r" % base_url)
    return base_url.rstrip("/") + "/" + urllib.parse.quote(name)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folder", help="the installed program folder (<prefix>/lib/quellora)")
    parser.add_argument("version", help="the release, MAJOR.MINOR.PATCH[-pre-release]")
    parser.add_argument("--target", default=this_machine(),
                        help="the update target (default: this machine's, %(default)s)")
    parser.add_argument("--key", required=True, help="the minisign secret key")
    parser.add_argument("--base-url", required=True,
                        help="where the package will be published (https)")
    parser.add_argument("--notes", help="release notes: plain text, or JSON text with one "
                        "member per language code")
    parser.add_argument("--pub-date", help="the release time (default: now, UTC)")
    parser.add_argument("--out", default=".", help="where to write (default: here)")
    parser.add_argument("--compress-level", type=int, default=9, choices=range(1, 10),
                        metavar="1-9", help="gzip level (default: 9)")
    args = parser.parse_args(argv)
    written = []
    try:
        version = VERSION.fullmatch(args.version)
        if not version or any(int(n) > MAX_VERSION_NUMBER for n in version.groups()[:3]):
            raise Refused("not a version: %s" % args.version)
        if not TARGET.fullmatch(args.target):
            raise Refused("not an update target: %s" % args.target)
        name = "quellora-%s-%s.tar.gz" % (args.version, args.target)
        url = package_url(args.base_url, name)
        entries = check_folder(args.folder, args.version, args.target)
        os.makedirs(args.out, exist_ok=True)
        package = os.path.join(args.out, name)
        written += [package, package + ".minisig"]
        write_package(args.folder, entries, args.version, args.target, package,
                      args.compress_level)
        signature = sign(package, args.key, args.version, args.target)
        pub_date = args.pub_date or datetime.datetime.now(datetime.timezone.utc).strftime(
            "%Y-%m-%dT%H:%M:%SZ")
        write_manifest(os.path.join(args.out, "latest.json"), args.version, args.target, url,
                       signature, args.notes, pub_date)
    except (Refused, OSError, subprocess.CalledProcessError, ValueError) as e:
        # Nothing the host would refuse is left to be published.
        for path in written:
            if os.path.exists(path):
                os.remove(path)
        print("package-update: %s" % e, file=sys.stderr)
        return 1
    print(package)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
