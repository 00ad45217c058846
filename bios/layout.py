#!/usr/bin/env python3
"""Checks the linked ROM image and writes its layout description: which ROM
bytes the reset code copies to which RAM addresses, the kernel bless window,
the shell entry, every function entry, the vectors and the image identity
values. Input: nm, the
ELF, the raw image; output: the JSON file. "layout.py pad IMAGE" first pads the
raw image with zeros to the ROM size. Deterministic: no time stamps."""
import hashlib
import json
import subprocess
import sys
import zlib

ROM_BASE = 0xBFC00000
ROM_SIZE = 0x80000


def symbols(nm, elf):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF
    return syms


def code_entries(nm, elf):
    """Every function of the kernel (in RAM and in place in ROM) and the
    intro: C functions (FUNC) and the assembly entry points (global labels),
    so that the generator translates what is reached only through the call
    tables and function pointers."""
    out = subprocess.run([nm, "--format=sysv", elf], check=True, capture_output=True, text=True).stdout
    entries = set()
    for line in out.splitlines():
        f = [x.strip() for x in line.split("|")]
        if len(f) < 7 or f[6] not in (".ktext", ".shell", ".kcold"):
            continue
        if f[0].startswith("__"):
            continue  # the linker script's section bounds
        if f[3] == "FUNC" or (f[3] == "NOTYPE" and f[2] == "T"):
            entries.add(int(f[1], 16) & 0xFFFFFFFF)
    return sorted(entries)


def wait_loop(s, data):
    """Head of k_wait_while's loop (lw, divu, and, mflo, beq back, nop): the
    generated code runs the full interrupt check there, where the runtime
    skips whole rounds exactly. Checked here so that a changed loop fails
    the build instead of silently losing the skip."""
    head = s["k_wait_while"] + 4
    off = s["__ktext_rom"] - ROM_BASE + (head - s["__ktext_start"])
    w = [int.from_bytes(data[off + 4 * i:off + 4 * i + 4], "little") for i in range(6)]
    beq_back = (w[4] >> 26) == 4 and (w[4] & 0xFFFF) == 0xFFFB
    if (w[0] >> 26) != 0x23 or not beq_back or w[5] != 0:
        sys.exit("layout: k_wait_while is not the expected load, test and branch-back loop")
    return head


def pad(image):
    data = open(image, "rb").read()
    if len(data) > ROM_SIZE:
        sys.exit(f"layout: {image} is {len(data)} bytes, more than {ROM_SIZE}")
    with open(image, "wb") as f:
        f.write(data + bytes(ROM_SIZE - len(data)))


def main():
    if sys.argv[1] == "pad":
        pad(sys.argv[2])
        return
    nm, elf, image, out = sys.argv[1:5]
    data = open(image, "rb").read()
    if len(data) != ROM_SIZE:
        sys.exit(f"layout: {image} is {len(data)} bytes, expected {ROM_SIZE}")
    s = symbols(nm, elf)

    def copy(name, rom, start, end):
        return {"name": name, "rom_offset": s[rom] - ROM_BASE, "ram_start": s[start] & 0x1FFFFFFF,
                "ram_end": s[end] & 0x1FFFFFFF, "size": s[end] - s[start]}

    word_sum = sum(int.from_bytes(data[i:i + 4], "little") for i in range(0, ROM_SIZE, 4)) & 0xFFFFFFFF
    layout = {
        "image_id": "OPENBIOS",
        "size": ROM_SIZE,
        "rom_base": ROM_BASE,
        "reset": s["_reset"],
        "boot_exception": s["_rom_exception"],
        "copies": [copy("kernel_code", "__ktext_rom", "__ktext_start", "__ktext_end"),
                   copy("kernel_data", "__kdata_rom", "__kdata_start", "__kdata_end"),
                   copy("shell", "__shell_rom", "__shell_start", "__shell_end")],
        "clears": [{"name": "kernel_bss", "ram_start": s["__kbss_start"] & 0x1FFFFFFF,
                    "ram_end": s["__kbss_end"] & 0x1FFFFFFF},
                   {"name": "shell_bss", "ram_start": s["__shell_bss_start"] & 0x1FFFFFFF,
                    "ram_end": s["__shell_bss_end"] & 0x1FFFFFFF}],
        "kernel_bless": {"ram_start": s["__ktext_start"] & 0x1FFFFFFF, "ram_end": s["__ktext_end"] & 0x1FFFFFFF,
                         "rom_offset": s["__ktext_rom"] - ROM_BASE},
        "rom_code": {"name": "kernel_cold", "start": s["__kcold_start"], "end": s["__kcold_end"]},
        "kernel_stack": {"start": s["__kboot_stack_end"], "end": s["__kboot_stack_top"]},
        "shell_entry": s["shell_main"] & 0x1FFFFFFF,
        "entries": code_entries(nm, elf),
        "kernel_entry": s["kernel_boot"],
        "vectors": {"exception_stub": 0x80000080, "exception_handler": s["k_exc_entry"],
                    "a0_stub": 0xA0, "a0_handler": s["k_a0_entry"], "a0_table": 0x200,
                    "b0_stub": 0xB0, "b0_handler": s["k_b0_entry"], "b0_table": s["k_b0_table"],
                    "c0_stub": 0xC0, "c0_handler": s["k_c0_entry"], "c0_table": s["k_c0_table"]},
        "deliver_event_anchor": 0,
        "wait_loop": wait_loop(s, data),
        "crc32": zlib.crc32(data) & 0xFFFFFFFF,
        "word_sum": word_sum,
        "sha256": hashlib.sha256(data).hexdigest(),
    }
    with open(out, "w") as f:
        json.dump(layout, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
