#!/usr/bin/env python3
"""Write a system-file check list from mounted clean Windows installations.

Give it the Windows folder (or the mounted drive that holds it) of one or more clean installations of the same
edition, width and service pack. It lists the files of System32, System32\\drivers and, on 64-bit Windows,
SysWOW64 that every one of them has, in the check list format the program reads:

    [System32]
    kernel32.dll
    [System32\\drivers]
    ntfs.sys

A file only some reference machines have stays out: a listed file that is missing gets downloaded and copied
into the system, so the lists must hold only what every installation of that edition has.

Files Windows cannot start without, and files that depend on the hardware, stay out too (BOOT_CRITICAL): on a
running Windows they cannot be missing, and offline a copy from the one server folder of an edition (shared by
every build and every machine of it) may not fit the installation it is copied into and leave it unbootable.

Usage: make_checklist.py [-o LIST] [--ext dll,exe,sys,drv] WINDOWS_FOLDER [WINDOWS_FOLDER ...]
"""

import argparse
import os
import re
import sys
import tempfile

SECTIONS = ("System32", "System32\\drivers", "SysWOW64")
# Never listed, in any folder: kernels and HALs (chosen per processor and chipset at setup), the boot loader,
# the libraries and processes every other process and the session start on, and the drivers loaded at boot
# (file systems, storage, bus and volume drivers, the boot-time network stack). Lower case.
BOOT_CRITICAL = frozenset("""
    ntoskrnl.exe ntkrnlpa.exe ntkrnlmp.exe ntkrpamp.exe
    hal.dll halacpi.dll halaacpi.dll halmacpi.dll halapic.dll halmps.dll halsp.dll halextintclpiodma.dll
    kdcom.dll bootvid.dll ci.dll pshed.dll clfs.sys
    winload.exe winload.efi winresume.exe winresume.efi ntldr ntdetect.com
    ntdll.dll kernel32.dll kernelbase.dll win32u.dll
    smss.exe csrss.exe csrsrv.dll basesrv.dll winsrv.dll wininit.exe winlogon.exe services.exe lsass.exe lsasrv.dll
    acpi.sys pci.sys isapnp.sys msisadrv.sys
    atapi.sys ataport.sys pciide.sys pciidex.sys intelide.sys msahci.sys storahci.sys stornvme.sys storport.sys
    scsiport.sys iastor.sys iastorv.sys amdsata.sys amdxata.sys nvstor.sys
    classpnp.sys disk.sys partmgr.sys volmgr.sys volmgrx.sys volsnap.sys mountmgr.sys ftdisk.sys fvevol.sys
    rdyboost.sys ecache.sys
    ntfs.sys fastfat.sys fltmgr.sys fileinfo.sys ksecdd.sys ksecpkg.sys cng.sys wdf01000.sys wdfldr.sys
    mup.sys npfs.sys msrpc.sys pcw.sys
    ndis.sys netio.sys tcpip.sys
    crashdmp.sys dumpata.sys
""".split())

# The machine of an ARM64 image's file header. The program has no list for Windows on ARM (it skips that
# system scan), and one built from ARM64 files must never be taken for an x64 list.
MACHINE_ARM64 = 0xAA64

# Names the list format and the file server's URLs carry without quoting.
SAFE_NAME = re.compile(r"^[A-Za-z0-9_.\-]+$")


def find_child(folder, name):
    """The entry of folder whose name equals name ignoring case (mounts of NTFS keep the case as written)."""
    try:
        entries = os.listdir(folder)
    except OSError:
        return None
    exact = [e for e in entries if e == name]
    if exact:
        return os.path.join(folder, exact[0])
    for entry in sorted(entries):
        if entry.lower() == name.lower():
            return os.path.join(folder, entry)
    return None


def find_windows_folder(path):
    """The Windows folder itself, or the one found in a mounted system drive (Windows, WINDOWS or WINNT)."""
    def is_windows(folder):
        system32 = find_child(folder, "System32")
        return system32 is not None and find_child(system32, "config") is not None
    if is_windows(path):
        return path
    for name in ("Windows", "WINNT"):
        candidate = find_child(path, name)
        if candidate and is_windows(candidate):
            return candidate
    return None


def section_folder(windows, section):
    folder = windows
    for part in section.split("\\"):
        folder = find_child(folder, part)
        if folder is None or os.path.islink(folder) or not os.path.isdir(folder):
            return None
    return folder


def pe_machine(path):
    """The machine field of a PE image's file header, or None when the file is no readable image."""
    try:
        with open(path, "rb") as image:
            header = image.read(64)
            if len(header) < 64 or header[:2] != b"MZ":
                return None
            image.seek(int.from_bytes(header[60:64], "little"))
            signature = image.read(6)
    except OSError:
        return None
    if len(signature) < 6 or signature[:4] != b"PE\0\0":
        return None
    return int.from_bytes(signature[4:6], "little")


def list_files(folder, extensions):
    """Regular files directly in folder with one of the extensions: lower-case name -> name as spelled."""
    files = {}
    for entry in os.listdir(folder):
        full = os.path.join(folder, entry)
        # A symbolic link in a mounted image may point anywhere on this machine; it is no system file.
        if os.path.islink(full) or not os.path.isfile(full):
            continue
        if os.path.splitext(entry)[1][1:].lower() not in extensions:
            continue
        if entry.lower() in BOOT_CRITICAL:
            continue
        if not SAFE_NAME.match(entry):
            print("skipped (name the list cannot carry): %s" % full, file=sys.stderr)
            continue
        files.setdefault(entry.lower(), entry)
    return files


def build_list(windows_folders, extensions):
    """The list's lines, or raises ValueError with the reason."""
    widths = set()
    per_section = {}
    for windows in windows_folders:
        system32 = section_folder(windows, "System32")
        kernel32 = find_child(system32, "kernel32.dll") if system32 else None
        if kernel32 and pe_machine(kernel32) == MACHINE_ARM64:
            raise ValueError("%s is Windows on ARM: the program has no list for it" % windows)
        is64 = section_folder(windows, "SysWOW64") is not None
        widths.add(is64)
        for section in SECTIONS:
            if section == "SysWOW64" and not is64:
                continue
            folder = section_folder(windows, section)
            if folder is None:
                raise ValueError("%s has no %s folder" % (windows, section))
            found = list_files(folder, extensions)
            if section in per_section:
                common = per_section[section]
                per_section[section] = {k: v for k, v in common.items() if k in found}
            else:
                per_section[section] = found
    if len(widths) > 1:
        raise ValueError("the installations mix 32-bit and 64-bit Windows")
    lines = []
    for section in SECTIONS:
        if section not in per_section:
            continue
        names = per_section[section]
        if not names:
            raise ValueError("no file of %s is common to all installations" % section)
        lines.append("[%s]" % section)
        lines.extend(names[key] for key in sorted(names))
    return lines


def write_atomically(path, text):
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".checklist-")
    try:
        with os.fdopen(handle, "w", encoding="ascii", newline="\n") as out:
            out.write(text)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv):
    parser = argparse.ArgumentParser(description="Write a system-file check list from clean installations.")
    parser.add_argument("windows", nargs="+", help="Windows folder or mounted system drive of a clean installation")
    parser.add_argument("-o", "--output", help="list file to write (default: standard output)")
    parser.add_argument("--ext", default="dll,exe,sys,drv", help="file extensions to list (default: %(default)s)")
    args = parser.parse_args(argv)

    extensions = {e.strip().lower().lstrip(".") for e in args.ext.split(",") if e.strip()}
    folders = []
    for path in args.windows:
        windows = find_windows_folder(path)
        if windows is None:
            print("make_checklist: no Windows installation at %s" % path, file=sys.stderr)
            return 1
        folders.append(windows)
    try:
        lines = build_list(folders, extensions)
    except (ValueError, OSError) as error:
        print("make_checklist: %s" % error, file=sys.stderr)
        return 1
    text = "\n".join(lines) + "\n"
    if args.output:
        write_atomically(args.output, text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
