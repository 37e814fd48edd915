#!/usr/bin/python3
"""Checks and measures the cross-built firmware image.

The image is linked with its platform functions left undefined. This script
fails when the image misses any symbol that the platform seam headers do not
declare, when it carries the C++ exception runtime, or when it lacks a core
routine that the platform calls. It then writes the
size report: the image's text, data and bss, and the share of every part
(core folder, C/C++ runtime, start-up stand-in), taken from the linker map
after garbage collection, beside the core's budget.
"""

import argparse
import os
import re
import subprocess
import sys

FLASH = (0x08000000, 1024 * 1024)
RAM = (0x20000000, 128 * 1024)
CORE_FLASH_BUDGET = 256 * 1024
CORE_RAM_BUDGET = 32 * 1024

# Defined by the image only when something needs C++ exceptions.
EXCEPTION_RUNTIME = ("__cxa_throw", "__cxa_begin_catch", "__gxx_personality_v0",
                     "_Unwind_RaiseException")
# Runtime pieces worth a port's attention, with what they mean there.
SOFT_FLOAT = ("__aeabi_dadd", "__aeabi_dsub", "__aeabi_dmul", "__aeabi_ddiv", "__aeabi_i2d",
              "__aeabi_ui2d", "__aeabi_d2iz", "__aeabi_d2uiz", "__aeabi_fadd", "__aeabi_fsub",
              "__aeabi_fmul", "__aeabi_fdiv", "__aeabi_i2f", "__aeabi_ui2f", "__aeabi_f2iz",
              "__aeabi_f2uiz", "__aeabi_f2d", "__aeabi_d2f")
RUNTIME_NOTES = (
    (("malloc",), "heap (malloc) used by"),
    (("abort",), "abort() (stops the firmware until the watchdog resets it) reachable from"),
    (SOFT_FLOAT, "software floating point (no FPU; newlib-nano's printf has no %f) used by"),
    (("__cxa_guard_acquire",), "guarded local statics (no kernel lock in this runtime) in"),
    (("__aeabi_atexit",), "static destructors registered by"),
)
# C library hooks that a port's SDK supplies; the stand-in start-up has those
# the image needs.
LIBC_HOOKS = ("_sbrk", "_write", "_read", "_close", "_lseek", "_fstat", "_isatty",
              "_open", "_exit", "_kill", "_getpid", "_gettimeofday", "_times")


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True,
                          text=True).stdout


# ---- the seam's declarations ---------------------------------------------------

def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r'"(\\.|[^"\\])*"', '""', text)
    return "\n".join(l for l in text.splitlines() if not l.lstrip().startswith("#"))


def namespace_scope_statements(text):
    """Statements at namespace scope; definitions with a body are left out."""
    statements, current, opaque_depth, scopes = [], [], 0, []
    for ch in text:
        if opaque_depth:
            opaque_depth += {"{": 1, "}": -1}.get(ch, 0)
            continue
        if ch == "{":
            head = "".join(current).strip()
            if re.match(r'^(inline\s+)?namespace\b|^extern\s*""$', head):
                scopes.append(True)
            else:
                opaque_depth = 1  # a struct, enum or function body
            current = []
        elif ch == "}":
            if scopes:
                scopes.pop()
            current = []
        elif ch == ";":
            statements.append(" ".join("".join(current).split()))
            current = []
        else:
            current.append(ch)
    return [s for s in statements if s]


def declared_name(statement):
    statement = re.sub(r"\[\[.*?\]\]|__attribute__\s*\(\(.*?\)\)", " ", statement).strip()
    if re.match(r"^(using|typedef|static_assert|template|constexpr|static|enum|struct|"
                r"class|union|friend)\b", statement):
        return None
    if "(" in statement:
        match = re.search(r"([A-Za-z_]\w*)\s*\($", statement[:statement.index("(") + 1])
        return match.group(1) if match else None
    if statement.startswith("extern"):
        match = re.search(r"([A-Za-z_]\w*)\s*(\[[^\]]*\])*$", statement)
        return match.group(1) if match else None
    return None


def seam_declarations(seam_dir):
    """Maps every function or variable name the seam headers declare to its header."""
    names = {}
    for header in sorted(os.listdir(seam_dir)):
        if not header.endswith(".h"):
            continue
        with open(os.path.join(seam_dir, header), encoding="utf-8") as f:
            text = strip_comments(f.read())
        for statement in namespace_scope_statements(text):
            name = declared_name(statement)
            if name:
                names.setdefault(name, header)
    return names


# ---- the image's symbols -------------------------------------------------------

def undefined_symbols(nm, cxxfilt, elf):
    """Strong undefined symbols of the image as (mangled, demangled) pairs."""
    mangled = [line.split()[1] for line in run(nm, "-u", elf).splitlines()
               if line.split()[:1] == ["U"]]
    if not mangled:
        return []
    demangled = subprocess.run([cxxfilt], input="\n".join(mangled) + "\n", check=True,
                               capture_output=True, text=True).stdout.splitlines()
    return sorted(zip(mangled, demangled), key=lambda pair: pair[1])


def defined_symbols(nm, elf):
    return {line.split()[2] for line in run(nm, "--defined-only", elf).splitlines()
            if len(line.split()) == 3}


def defined_bare_names(nm, elf):
    names = set()
    for line in run(nm, "-C", "--defined-only", elf).splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3:
            names.add(bare_name(fields[2]))
    return names


def core_routines_called_by_port(port_dir):
    """Core routines (QV..._ names and application_start) that the host port calls."""
    names = set()
    for directory, _, files in sorted(os.walk(port_dir)):
        for source in sorted(files):
            if source.endswith(".cpp"):
                with open(os.path.join(directory, source), encoding="utf-8") as f:
                    text = strip_comments(f.read())
                names.update(re.findall(r"\b(QV[A-Za-z0-9]*_\w+|application_start)\s*\(", text))
    return sorted(names)


def bare_name(demangled):
    return demangled.split("(")[0].split("::")[-1].strip()


def cross_references(map_text):
    """Maps each symbol of the map's cross reference table to the files naming it."""
    refs, symbol = {}, None
    table = map_text.split("Cross Reference Table", 1)
    if len(table) < 2:
        return refs
    for line in table[1].splitlines()[3:]:
        if not line.strip():
            continue
        if line[0].isspace():
            if symbol:
                refs[symbol].append(line.strip())
            continue
        parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
        symbol = parts[0]
        refs[symbol] = parts[1:]
    return refs


def archive_members_pulled_by(map_text):
    """Maps each archive member the link took in to the file that needed it."""
    pulled, member = {}, None
    section = map_text.split("Archive member included", 1)
    if len(section) < 2:
        return pulled
    for line in section[1].split("\n\n", 2)[1].splitlines():
        if not line.strip():
            break
        if line[0].isspace():
            if member:
                pulled[member] = re.sub(r"\s+\(.*\)$", "", line.strip())
                member = None
        else:
            member = line.strip()
    return pulled


def core_users(refs, pulled, kept, symbols):
    """The files outside the libraries from which the symbols are reached; only
    files with code or data in the image count."""
    users = []
    for symbol in symbols:
        for path in refs.get(symbol, [])[1:]:
            seen = set()
            while ".a(" in path and path in pulled and path not in seen:
                seen.add(path)
                path = pulled[path]
            name = re.sub(r"\.obj$", "", os.path.basename(path))
            if ".a(" not in path and path in kept and name not in users:
                users.append(name)
    return ", ".join(users) or "?"


def referrers(refs, symbol, defined=True):
    """The files that use a symbol; the table names its defining file first."""
    files = refs.get(symbol, [])[1 if defined else 0:]
    names = [re.sub(r"\.obj$", "", os.path.basename(p)) for p in files]
    return ", ".join(names) or "?"


# ---- the linker map --------------------------------------------------------------

def output_sections(objdump, elf):
    """Allocated output sections: name -> (size, vma, lma, kind) in size's terms."""
    sections = {}
    lines = run(objdump, "-h", elf).splitlines()
    for i, line in enumerate(lines):
        fields = line.split()
        if len(fields) != 7 or not fields[0].isdigit():
            continue
        flags = lines[i + 1]
        if "ALLOC" not in flags:
            continue
        if "CODE" in flags or "READONLY" in flags:
            kind = "text"
        elif "CONTENTS" in flags:
            kind = "data"
        else:
            kind = "bss"
        sections[fields[1]] = (int(fields[2], 16), int(fields[3], 16),
                               int(fields[4], 16), kind)
    return sections


FILL = "*fill*"
MERGED = "strings shared by objects"


def input_sections(map_text):
    """(output section, input file, size) of every input section kept in the image;
    alignment gaps count as input file FILL."""
    body = map_text.split("Linker script and memory map", 1)[1]
    body = body.split("Cross Reference Table", 1)[0]
    entries, output, pending = [], None, None
    hexnum = r"0x[0-9a-fA-F]+"
    for line in body.splitlines():
        if not line.strip():
            continue
        if not line[0].isspace():
            output = line.split()[0]
            pending = None
            continue
        m = re.match(rf"^ \*fill\*\s+{hexnum}\s+({hexnum})", line)
        if m:
            entries.append((output, FILL, int(m.group(1), 16)))
            pending = None
            continue
        m = re.match(rf"^ (\S+)\s+({hexnum})\s+({hexnum})\s+(.*\S)\s*$", line)
        if m and not line.startswith("  "):
            entries.append((output, m.group(4), int(m.group(3), 16)))
            pending = None
            continue
        m = re.match(rf"^ (\S+)\s*$", line)
        if m and not line.startswith(" *(") and not line.startswith("  "):
            pending = m.group(1)  # a long input section name; the figures follow
            continue
        m = re.match(rf"^\s+({hexnum})\s+({hexnum})\s+(.*\S)\s*$", line)
        if m and pending:
            entries.append((output, m.group(3), int(m.group(2), 16)))
        pending = None
    return entries


def part_of(path):
    """The report row that an input file belongs to."""
    if path == FILL:
        return "alignment padding"
    if re.search(r"/generated/web_resources\.cpp\.o(bj)?$", path):
        return "src/web/resources"
    index = path.rfind("/src/")
    if index >= 0 and ".a(" not in path:
        folder = path[index + 5:].split("/")[0]
        return "src/" + folder
    m = re.search(r"([^/]+\.a)\(", path)
    if m:
        return "runtime " + m.group(1)
    if path.endswith("startup.cpp.obj") or path.endswith("startup.cpp.o"):
        return "start-up stand-in"
    return "linker"


def in_region(address, region):
    return region[0] <= address < region[0] + region[1]


def measure(map_text, sections):
    """Per part: text, data, bss (as arm-none-eabi-size counts), flash and RAM bytes."""
    rows = {}

    def add(part, output, size):
        total, vma, lma, kind = sections[output]
        row = rows.setdefault(part, {"text": 0, "data": 0, "bss": 0, "flash": 0, "ram": 0})
        row[kind] += size
        if kind != "bss" and in_region(lma, FLASH):
            row["flash"] += size
        if in_region(vma, RAM):
            row["ram"] += size

    counted = {name: 0 for name in sections}
    for output, path, size in input_sections(map_text):
        if output in sections and size:
            add(part_of(path), output, size)
            counted[output] += size
    # The map gives each object's mergeable strings before the linker shares
    # the identical ones; the difference is the saving (a negative figure).
    for name, (total, *_rest) in sections.items():
        if total != counted[name]:
            add(MERGED, name, total - counted[name])
    return rows


# ---- the report -----------------------------------------------------------------

def kib(n):
    return f"{n / 1024:.1f} KB"


def report(elf, size_text, rows, seam_used, seam_unused, hooks, notes):
    order = sorted(p for p in rows if p.startswith("src/"))
    order += sorted(p for p in rows if p.startswith("runtime "))
    order += [p for p in ("start-up stand-in", "linker", "alignment padding", MERGED)
              if p in rows]

    def total(parts):
        return {k: sum(rows[p][k] for p in parts) for k in ("text", "data", "bss", "flash", "ram")}

    core = total([p for p in order if p.startswith("src/")])
    runtime = total([p for p in order if p.startswith("runtime ")])
    image = total(order)
    with_runtime = {k: core[k] + runtime[k] for k in core}

    def line(name, r):
        return (f"  {name:<26}{r['text']:>9}{r['data']:>8}{r['bss']:>8}"
                f"{r['flash']:>10}{r['ram']:>9}")

    out = ["Firmware core cross-built for a Cortex-M3 (STM32F2-class, 1 MB flash, 128 KB SRAM)",
           f"image: {elf}",
           "  -mcpu=cortex-m3 -mthumb -Os, newlib-nano, --gc-sections; bytes from the linker map",
           "",
           "arm-none-eabi-size:",
           *("  " + l for l in size_text.strip().splitlines()),
           "",
           f"  {'part':<26}{'text':>9}{'data':>8}{'bss':>8}{'flash':>10}{'RAM':>9}"]
    out += [line(p, rows[p]) for p in order if p.startswith("src/")]
    out.append(line("core (src/)", core))
    out += [line(p, rows[p]) for p in order if not p.startswith("src/")]
    out.append(line("image", image))
    out += ["  flash = text + initial values of data; RAM = data + bss. Thread stacks and",
            "  the heap are not static RAM; the start-up stand-in is replaced by a port.",
            "  Each part counts its own constant strings; the linker keeps one copy of",
            f"  identical ones, and the row '{MERGED}' is what that saves.",
            "",
            "budget (reported, not enforced):"]
    for name, used, limit in (
            ("core flash", core["flash"], CORE_FLASH_BUDGET),
            ("core static RAM", core["ram"], CORE_RAM_BUDGET),
            ("core + runtime flash", with_runtime["flash"], CORE_FLASH_BUDGET),
            ("core + runtime static RAM", with_runtime["ram"], CORE_RAM_BUDGET)):
        verdict = "within" if used <= limit else "OVER"
        out.append(f"  {name:<26}{kib(used):>10} of {kib(limit):>9}"
                   f"  {100.0 * used / limit:5.1f} %  {verdict}")
    out += ["", f"platform seam functions the image calls ({len(seam_used)}), a port provides them:"]
    out += [f"  {header:<16}{demangled}" for header, demangled in seam_used]
    if seam_unused:
        out += ["declared by the seam, not used by this image:",
                *wrap(", ".join(seam_unused), "  ")]
    out += [f"C library hooks the image uses: {', '.join(hooks) if hooks else 'none'}",
            "C++ exception runtime: not linked"]
    out += [f"{label}: {users}" for label, users in notes]
    return "\n".join(out) + "\n"


def wrap(text, indent, width=88):
    lines, current = [], indent
    for word in text.split(" "):
        if len(current) + len(word) > width and current.strip():
            lines.append(current.rstrip())
            current = indent
        current += word + " "
    lines.append(current.rstrip())
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--map", required=True)
    parser.add_argument("--seam-dir", required=True)
    parser.add_argument("--port-dir", required=True,
                        help="the host port, whose calls into the core the image must keep")
    parser.add_argument("--tool-prefix", required=True, help="e.g. /usr/bin/arm-none-eabi-")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    tool = lambda name: args.tool_prefix + name

    if os.path.exists(args.output):
        os.remove(args.output)
    with open(args.map, encoding="utf-8", errors="replace") as f:
        map_text = f.read()
    seam = seam_declarations(args.seam_dir)
    refs = cross_references(map_text)
    errors = []

    seam_used = []
    for mangled, demangled in undefined_symbols(tool("nm"), tool("c++filt"), args.elf):
        header = seam.get(bare_name(demangled))
        if header:
            seam_used.append((header, demangled))
            continue
        errors.append(f"undefined symbol outside the platform seam: {demangled} "
                      f"({mangled}), used by {referrers(refs, demangled, defined=False)}")
    seam_used.sort()
    used_names = {bare_name(d) for _, d in seam_used}
    seam_unused = sorted(n for n in seam if n not in used_names)

    defined = defined_symbols(tool("nm"), args.elf)
    for symbol in EXCEPTION_RUNTIME:
        if symbol in defined:
            errors.append(f"the image carries the C++ exception runtime ({symbol}), "
                          f"pulled in by {referrers(refs, symbol)}")
    hooks = [h for h in LIBC_HOOKS if h in defined]
    kept = defined_bare_names(tool("nm"), args.elf)
    for name in core_routines_called_by_port(args.port_dir):
        if name not in kept:
            errors.append(f"the platform calls {name}, which the image does not keep: "
                          "list it in target/startup.cpp")
    sections = output_sections(tool("objdump"), args.elf)
    pulled = archive_members_pulled_by(map_text)
    kept_files = {path for output, path, size in input_sections(map_text)
                  if size and output in sections}
    notes = []
    for symbols, label in RUNTIME_NOTES:
        present = [sym for sym in symbols if sym in defined]
        if present:
            notes.append((label, core_users(refs, pulled, kept_files, present)))

    rows = measure(map_text, sections)
    size_text = run(tool("size"), args.elf)
    berkeley = [int(v) for v in size_text.splitlines()[1].split()[:3]]
    measured = [sum(r[k] for r in rows.values()) for k in ("text", "data", "bss")]
    if measured != berkeley:
        errors.append(f"the map's figures {measured} differ from arm-none-eabi-size's "
                      f"{berkeley}: the map parser needs fixing")

    text = report(args.elf, size_text, rows, seam_used, seam_unused, hooks, notes)
    if errors:
        sys.stdout.write(text)
        for e in errors:
            print(f"size-report: error: {e}", file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
