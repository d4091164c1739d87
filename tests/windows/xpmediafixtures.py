#!/usr/bin/env python3
"""Makes the XP install media that tst_winxpmedia reads under Wine: cabinets made with gcab (MSZIP, as
XP's are) in an I386 folder, and the same CD as an ISO file (ISO 9660 with Joliet) made with genisoimage.

    <out>/cd/I386/PLAIN.DLL        a plain file
    <out>/cd/I386/PACKED.DL_       the one-file cabinet of packed.dll
    <out>/cd/I386/SP3.CAB          sp.dll and both.dll ("both.dll from SP3.CAB")
    <out>/cd/I386/DRIVER.CAB       driver.dll and both.dll ("both.dll from DRIVER.CAB")
    <out>/cd/I386/LIAR.DL_         the one-file cabinet of liar.dll, its directory claiming 4096 bytes more
                                   than the data holds
    <out>/xp.iso                   the whole of cd/
    <out>/vista.iso                a UDF disc whose ISO 9660 side holds only a note
    <out>/expected/<name>          each file as it must come out

The files carry no version resource: which copy is taken then follows Setup's order alone.
Usage: xpmediafixtures.py <output folder>   (needs gcab and genisoimage: scripts/deps windows)
"""
import os
import shutil
import struct
import subprocess
import sys


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def cabinet(cab, files):
    subprocess.run(["gcab", "--create", "--nopath", "--zip", cab] + files, check=True)


def main():
    out = os.path.abspath(sys.argv[1])
    shutil.rmtree(out, ignore_errors=True)
    staging = os.path.join(out, "staging")
    i386 = os.path.join(out, "cd", "I386")
    os.makedirs(i386)

    # Contents long enough for MSZIP to compress, and each telling where it came from.
    def content(text):
        return (text + "\n").encode() * 200

    expected = {
        "plain.dll": content("plain.dll, plain in I386"),
        "packed.dll": content("packed.dll from PACKED.DL_"),
        "sp.dll": content("sp.dll from SP3.CAB"),
        "driver.dll": content("driver.dll from DRIVER.CAB"),
        "both.dll": content("both.dll from SP3.CAB"),
    }
    for name, data in expected.items():
        write(os.path.join(out, "expected", name), data)

    write(os.path.join(i386, "PLAIN.DLL"), expected["plain.dll"])
    write(os.path.join(staging, "packed", "packed.dll"), expected["packed.dll"])
    cabinet(os.path.join(i386, "PACKED.DL_"), [os.path.join(staging, "packed", "packed.dll")])
    write(os.path.join(staging, "sp3", "sp.dll"), expected["sp.dll"])
    write(os.path.join(staging, "sp3", "both.dll"), expected["both.dll"])
    cabinet(os.path.join(i386, "SP3.CAB"),
            [os.path.join(staging, "sp3", "sp.dll"), os.path.join(staging, "sp3", "both.dll")])
    write(os.path.join(staging, "driver", "driver.dll"), expected["driver.dll"])
    write(os.path.join(staging, "driver", "both.dll"), content("both.dll from DRIVER.CAB"))
    cabinet(os.path.join(i386, "DRIVER.CAB"),
            [os.path.join(staging, "driver", "driver.dll"), os.path.join(staging, "driver", "both.dll")])

    # A cabinet whose first file entry (CFHEADER's coffFiles, at byte 16, points at it) claims more bytes
    # than its data holds.
    write(os.path.join(staging, "liar", "liar.dll"), content("liar.dll"))
    liar = os.path.join(i386, "LIAR.DL_")
    cabinet(liar, [os.path.join(staging, "liar", "liar.dll")])
    with open(liar, "r+b") as f:
        data = bytearray(f.read())
        entry = struct.unpack_from("<I", data, 16)[0]
        size = struct.unpack_from("<I", data, entry)[0]
        struct.pack_into("<I", data, entry, size + 4096)
        f.seek(0)
        f.write(data)

    subprocess.run(["genisoimage", "-quiet", "-J", "-o", os.path.join(out, "xp.iso"), os.path.join(out, "cd")],
                   check=True)
    write(os.path.join(staging, "udf", "README.TXT"), b"This disc contains a UDF file system.\r\n")
    subprocess.run(["genisoimage", "-quiet", "-J", "-udf", "-o", os.path.join(out, "vista.iso"),
                    os.path.join(staging, "udf")], check=True)
    shutil.rmtree(staging)


if __name__ == "__main__":
    main()
