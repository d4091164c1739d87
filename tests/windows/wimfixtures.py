#!/usr/bin/env python3
"""Makes the install images tst_winapi_wim reads, on the build machine with wimtools, before the test runs.

Usage: wimfixtures.py OUT_DIR

OUT_DIR/trees/<edition>/   the folders captured: Windows\\System32\\kernel32.dll with its WinSxS hard link,
                           and a file in a nested folder, with contents that differ per edition
OUT_DIR/install.wim        two images (Professional 19041, Enterprise 17763), LZX, properties as Windows
                           setup writes them (WINDOWS/EDITIONID, WINDOWS/ARCH, WINDOWS/VERSION/BUILD, ...)
OUT_DIR/install.esd        the same two images exported into one solid LZMS resource
OUT_DIR/corrupt.wim        one uncompressed image with an integrity table, one byte of kernel32.dll's
                           stream changed after capture
OUT_DIR/truncated.wim      the first 4096 bytes of install.wim
OUT_DIR/notawim.wim        a text file
"""
import os
import shutil
import subprocess
import sys

EDITIONS = [
    # folder, image name, properties
    ("pro", "Windows 10 Pro", {"WINDOWS/EDITIONID": "Professional", "WINDOWS/ARCH": "9",
                               "WINDOWS/VERSION/MAJOR": "10", "WINDOWS/VERSION/BUILD": "19041",
                               "WINDOWS/VERSION/SPBUILD": "1"}),
    ("ent", "Windows 10 Enterprise", {"WINDOWS/EDITIONID": "Enterprise", "WINDOWS/ARCH": "9",
                                      "WINDOWS/VERSION/MAJOR": "10", "WINDOWS/VERSION/BUILD": "17763",
                                      "WINDOWS/VERSION/SPBUILD": "1"}),
]
CORRUPT_MARKER = b"FIXWARDEN-STREAM-TO-CORRUPT"


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def make_tree(root, edition, extra=b""):
    system32 = os.path.join(root, "Windows", "System32")
    winsxs = os.path.join(root, "Windows", "WinSxS", "amd64_microsoft-windows-kernel32_31bf3856ad364e35")
    drivers = os.path.join(system32, "drivers", "etc")
    for folder in (system32, winsxs, drivers):
        os.makedirs(folder, exist_ok=True)
    # Big enough to span more than one compression chunk, and different per edition, so that a file taken
    # from the wrong image or decompressed wrongly cannot pass for the right one.
    body = b"".join(b"kernel32 of %s, line %d\n" % (edition.encode(), i) for i in range(4000))
    with open(os.path.join(system32, "kernel32.dll"), "wb") as f:
        f.write(extra + body)
    os.link(os.path.join(system32, "kernel32.dll"), os.path.join(winsxs, "kernel32.dll"))
    with open(os.path.join(drivers, "hosts"), "wb") as f:
        f.write(b"# hosts of %s\n127.0.0.1 localhost\n" % edition.encode())


def properties(props):
    args = []
    for name, value in props.items():
        args += ["--image-property", "%s=%s" % (name, value)]
    return args


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)

    wim = os.path.join(out, "install.wim")
    for index, (folder, name, props) in enumerate(EDITIONS):
        tree = os.path.join(out, "trees", folder)
        make_tree(tree, folder)
        verb = "wimcapture" if index == 0 else "wimappend"
        run(verb, tree, wim, name, "--compress=LZX", *properties(props))
    run("wimexport", wim, "all", os.path.join(out, "install.esd"), "--solid")

    # Uncompressed, so the stream is stored as it is and one byte of it can be changed in place.
    tree = os.path.join(out, "trees", "corrupt")
    make_tree(tree, "corrupt", CORRUPT_MARKER)
    corrupt = os.path.join(out, "corrupt.wim")
    run("wimcapture", tree, corrupt, "Corrupt", "--compress=none", "--check", *properties(EDITIONS[0][2]))
    with open(corrupt, "r+b") as f:
        data = f.read()
        at = data.find(CORRUPT_MARKER)
        if at < 0 or data.find(CORRUPT_MARKER, at + 1) >= 0:
            sys.exit("wimfixtures.py: the stream to corrupt is not in corrupt.wim exactly once")
        f.seek(at + len(CORRUPT_MARKER) + 100)
        byte = data[at + len(CORRUPT_MARKER) + 100]
        f.write(bytes([byte ^ 0x20]))

    with open(wim, "rb") as f, open(os.path.join(out, "truncated.wim"), "wb") as t:
        t.write(f.read(4096))
    with open(os.path.join(out, "notawim.wim"), "w") as f:
        f.write("This is a text file, not a Windows image.\n" * 20)


if __name__ == "__main__":
    main()
