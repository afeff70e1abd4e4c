#!/usr/bin/env python3
"""The deepest stack chains of the flash image, for the size report.

usage: stack_chain.py ELF BUILD_DIR OBJDUMP NM [--report]

Frames come from the compiler's -fstack-usage files (the prologue's pushes and
sp adjustment where a function has none, as the C library's), calls from the
disassembly, tail calls counted as calls. The handlers of the vector table run
on top of the deepest thread chain with their 32-byte exception frame: one
level (the worst handler counted once), and nested as the image's priorities
allow (the deepest handler of each pre-emption group, each with its frame). Two figures: direct calls only, and
with every call through a pointer reaching any function whose address the
image holds (one level below it), a coarse upper estimate.

Prints `key value` lines: largest_frame, and per mode (direct, pointers)
thread, handler, total, thread_chain, handler_chain; then recursive. With --report,
the benchmark report's `report stack ...` lines, with the counts behind them.
"""
import bisect, os, re, struct, subprocess, sys

elf, build, objdump, nm = sys.argv[1:5]
report = sys.argv[5:6] == ["--report"]
# The toolchain's demangler beside its nm, else the host's.
cxxfilt = nm[:-2] + "c++filt" if nm.endswith("nm") and os.path.exists(nm[:-2] + "c++filt") else "c++filt"


def run(*cmd, stdin=None):
    return subprocess.run(cmd, input=stdin, capture_output=True, text=True, check=True).stdout


# Functions: address -> name, size; data objects: name -> address, size.
funcs = {}
objects_by_name = {}
for line in run(nm, "-S", "--defined-only", elf).splitlines():
    f = line.split()
    if len(f) == 4 and f[2] in "Tt" and int(f[1], 16) > 0:
        funcs[int(f[0], 16) & ~1] = (f[3], int(f[1], 16))
    if len(f) == 4:
        objects_by_name[f[3]] = (int(f[0], 16), int(f[1], 16))
starts = sorted(funcs)
names = {a: funcs[a][0] for a in funcs}


def containing(addr):
    i = bisect.bisect_right(starts, addr) - 1
    if i >= 0 and addr < starts[i] + funcs[starts[i]][1]:
        return starts[i]
    return None


# Calls and prologues from the disassembly.
head = re.compile(r"^([0-9a-f]{8}) <(.+)>:$")
insn = re.compile(r"^\s*([0-9a-f]+):\t[0-9a-f ]+\t(\S+)\s*(.*)$")
calls = {a: set() for a in funcs}
indirect = set()
prologue = {}
cur = None
seen = 0
for line in run(objdump, "-d", elf).splitlines():
    m = head.match(line)
    if m:
        a = int(m.group(1), 16)
        cur = a if a in funcs else None
        seen = 0
        if cur is not None:
            prologue[cur] = 0
        continue
    m = insn.match(line)
    if not m or cur is None:
        continue
    op, args = m.group(2), m.group(3)
    seen += 1
    if seen <= 12:
        r = re.match(r"(?:push(?:\.w)?|stmdb(?:\.w)?\s*sp!,)\s*\{([^}]*)\}", op + " " + args) if op.startswith(("push", "stmdb")) else None
        if r:
            prologue[cur] += 4 * len([x for x in r.group(1).split(",") if x.strip()])
        r = re.match(r"sub(?:\.w|w)?$", op) and re.match(r"sp,\s*(?:sp,\s*)?#(\d+)", args)
        if r:
            prologue[cur] += int(r.group(1))
    t = re.match(r"([0-9a-f]+) <", args)
    if op in ("bl", "blx") and t:
        callee = containing(int(t.group(1), 16))
        if callee is not None:
            calls[cur].add(callee)
    elif op in ("bl", "blx") or (op.startswith("bx") and not args.startswith("lr")):
        indirect.add(cur)
    elif op.startswith("b") and t and op not in ("bic", "bics", "bfi", "bfc"):
        target = int(t.group(1), 16)
        callee = containing(target)
        if callee is not None and callee != cur and target == callee:
            calls[cur].add(callee)  # a tail call, counted as a call: an upper bound

# Sections of the image, read from the ELF itself.
data = open(elf, "rb").read()
shoff, = struct.unpack_from("<I", data, 0x20)
shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
sections = []
for i in range(shnum):
    sh = struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize)
    sections.append(sh)
strtab = sections[shstrndx]


def secname(sh):
    off = strtab[4] + sh[0]
    return data[off:data.index(b"\0", off)].decode()


vectors = []
address_taken = set()
loaded = []  # (address, size, file offset) of the sections the image holds
for sh in sections:
    name, kind, flags, addr, off, size = secname(sh), sh[1], sh[2], sh[3], sh[4], sh[5]
    if kind != 1 or not flags & 2:  # PROGBITS, ALLOC
        continue
    loaded.append((addr, size, off))
    words = [struct.unpack_from("<I", data, off + k)[0] for k in range(0, size - 3, 4)]
    if name == ".isr_vector":
        vectors = words
        continue
    for w in words:
        if w & 1 and (w & ~1) in funcs:
            address_taken.add(w & ~1)

# Frames from the .su files: the object of each function from the map.
mapfile = os.path.splitext(elf)[0] + ".map"
objects = []  # (start, end, object)
in_map = False
pending = None
for line in open(mapfile, errors="replace"):
    if line.startswith("Linker script and memory map"):
        in_map = True
        continue
    if not in_map:
        continue
    m = re.match(r"^ (\.text\S*)\s*$", line)
    if m:
        pending = m.group(1)
        continue
    m = re.match(r"^ (\.text\S*)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
    if m and (m.group(1) or pending):
        start, size = int(m.group(2), 16), int(m.group(3), 16)
        if size:
            objects.append((start, start + size, m.group(4).strip()))
    pending = None


def object_of(addr):
    for s, e, o in objects:
        if s <= addr < e:
            return o
    return None


def split_name(text):
    """'void ns::f(int, char)' or 'ns::f(int, char) [clone .part.0]' -> ('f', 2)."""
    text = re.sub(r" \[clone [^]]*\]", "", text).strip()
    text = re.sub(r"\s+(const|volatile|noexcept)$", "", text)
    if not text.endswith(")"):
        return text.split("::")[-1], -1
    depth, i = 0, len(text) - 1
    while i >= 0:
        depth += {")": 1, "(": -1}.get(text[i], 0)
        if depth == 0:
            break
        i -= 1
    params, prefix = text[i + 1:-1].strip(), text[:i]
    depth, j = 0, len(prefix) - 1
    while j >= 0 and not (depth == 0 and prefix[j] == " "):
        depth += {">": 1, "<": -1}.get(prefix[j], 0)
        j -= 1
    base = prefix[j + 1:].split("::")[-1]
    depth, count = 0, 0 if params in ("", "void") else 1
    for c in params:
        depth += {"(": 1, "<": 1, ")": -1, ">": -1}.get(c, 0)
        count += c == "," and depth == 0
    return base, count


su_cache = {}
worst_frame = (0, "")
dynamic = []


def su_path(obj):
    """The .su file of a linked object. The link-time optimiser's objects (temporary
    ccXXXX.ltransN.ltrans.o) leave theirs beside the image as <elf>.ltransN.ltrans.su."""
    m = re.search(r"\.ltrans(\d+)\.ltrans\.o$", obj)
    if m:
        return f"{elf}.ltrans{m.group(1)}.ltrans.su"
    path = obj if os.path.isabs(obj) else os.path.join(build, obj)
    return re.sub(r"\.(obj|o)$", "", path) + ".su"


def su_name(text):
    """The optimiser's rows name a function bare ('f', 'f.constprop', '_Z1fi.part.0')."""
    if "(" in text:
        return text
    text = re.sub(r"\.(constprop|isra|part|cold|lto_priv)\b.*$", "", text)
    if text.startswith("_Z"):
        text = run(cxxfilt, stdin=text + "\n").strip()
    return text


def su_entries(obj):
    if obj in su_cache:
        return su_cache[obj]
    path = su_path(obj)
    table = {}
    if os.path.exists(path):
        for row in open(path, errors="replace"):
            m = re.match(r"^(.*?):(\d+):(\d+):(.*)\t(\d+)\t(.*)$", row.rstrip("\n"))
            if not m:
                continue
            base, count = split_name(su_name(m.group(4)))
            table.setdefault(base, []).append((count, int(m.group(5)), m.group(4)))
    su_cache[obj] = table
    return table


# The largest frame among the code the image holds: the .su files of its objects.
for path in sorted({su_path(o) for _, _, o in objects}):
    if not os.path.exists(path):
        continue
    for row in open(path, errors="replace"):
        m = re.match(r"^(.*?):(\d+):(\d+):(.*)\t(\d+)\t(.*)$", row.rstrip("\n"))
        if m and int(m.group(5)) > worst_frame[0]:
            worst_frame = (int(m.group(5)), m.group(4))
        if m and "dynamic" in m.group(6):
            dynamic.append(m.group(4))

demangled = dict(zip(starts, run(cxxfilt, stdin="\n".join(names[a] for a in starts) + "\n").splitlines()))
frame, source = {}, {}
for a in starts:
    base, count = split_name(demangled[a])
    rows = su_entries(object_of(a) or "").get(base, [])
    exact = [r for r in rows if r[0] == count] or rows
    # The prologue's pushes are a floor: a clone (.part, .constprop) has no row of its own.
    if exact:
        frame[a], source[a] = max(max(r[1] for r in exact), prologue.get(a, 0)), "su"
    else:
        frame[a], source[a] = prologue.get(a, 0), "prologue"

# Deepest chain from a root; a call back into the chain is recursion, flagged and cut.
# With pointers followed, a call through a pointer may reach any function whose
# address the image holds, with that function's direct chain below it (one level).
recursive = set()
memo = {False: {}, True: {}}


def go(a, follow, on_path):
    m = memo[follow]
    if a in m:
        return m[a]
    on_path.add(a)
    best, via = 0, None
    targets = [(c, follow) for c in calls.get(a, ())]
    if follow and a in indirect:
        targets += [(t, False) for t in address_taken]
    for c, f in targets:
        if c in on_path and f == follow:
            recursive.add(names[c])
            continue
        d = go(c, f, on_path if f == follow else set())[0]
        if d > best:
            best, via = d, (c, f)
    on_path.discard(a)
    m[a] = (frame[a] + best, via)
    return m[a]


def deepest(root, follow):
    total = go(root, follow, set())[0]
    chain, node = [], (root, follow)
    while node is not None:
        chain.append(node[0])
        node = memo[node[1]][node[0]][1]
    return total, chain


sys.setrecursionlimit(100000)
reset = vectors[1] & ~1 if len(vectors) > 1 else None
default = next((a for a in funcs if names[a] == "Default_Handler"), None)  # the unused lines'
handlers = sorted({w & ~1 for w in vectors[2:] if w & 1 and (w & ~1) in funcs} - {reset})


def short(a):
    name = re.sub(r" \[clone [^]]*\]", "", demangled[a]).replace("(anonymous namespace)::", "")
    return f"{name.split('(')[0]} {frame[a]}"


def image_bytes(name):
    """The bytes of a data object of the image, or None."""
    if name not in objects_by_name:
        return None
    addr, size = objects_by_name[name]
    for start, length, off in loaded:
        if start <= addr and addr + size <= start + length:
            return data[off + addr - start:off + addr - start + size]
    return None


# Nesting: the start-up sets every interrupt's priority from irq_priorities
# (PRIGROUP, then pairs of line and priority); only a handler of a smaller
# pre-emption group can pre-empt another, so the worst nest takes the deepest
# handler of each group, each on its own exception frame. Without the table
# every interrupt handler counts as its own level. The fault handlers, which
# end the run, are the one-level figure's.
def nested(follow):
    table = image_bytes("irq_priorities")
    levels = {}
    if table:
        shift = max(0, table[0] - 3)
        for k in range(1, len(table) - 1, 2):
            irq, prio = table[k], table[k + 1]
            if 16 + irq < len(vectors) and (vectors[16 + irq] & ~1) in funcs:
                levels.setdefault(prio >> shift, set()).add(vectors[16 + irq] & ~1)
    else:
        levels = {i: {w & ~1} for i, w in enumerate(vectors[16:])
                  if w & 1 and (w & ~1) in funcs and (w & ~1) != default}
    total, chain = 0, []
    for level in sorted(levels):
        best = max((deepest(h, follow)[0], h) for h in levels[level])
        total += best[0] + 32
        chain.append(f"{short(best[1])} (+{best[0]})")
    return total, " > ".join(chain), bool(table)


out = []
if report:
    out.append(f"report stack largest_frame_bytes {worst_frame[0]}")
    out.append(f"report stack largest_frame_function {worst_frame[1]}")
else:
    out.append(f"largest_frame {worst_frame[0]} {worst_frame[1]}")
for mode, follow in (("direct", False), ("pointers", True)):
    thread, tchain = deepest(reset, follow)
    worst_h, hchain = 0, []
    for h in handlers:
        d, c = deepest(h, follow)
        if d > worst_h:
            worst_h, hchain = d, c
    rows = (("thread", "thread_bytes", thread), ("handler", "handler_bytes", worst_h),
            ("total", "total_bytes", thread + worst_h + (32 if hchain else 0)),
            ("thread_chain", "thread_chain", " > ".join(short(a) for a in tchain)),
            ("handler_chain", "handler_chain", " > ".join(short(a) for a in hchain)))
    nest, nest_chain, from_table = nested(follow)
    rows += (("nested_handlers", "nested_handler_bytes", nest),
             ("nested_total", "nested_total_bytes", thread + nest),
             ("nested_chain", "nested_chain", nest_chain + ("" if from_table else
                                                            " (no irq_priorities: every interrupt nests)")))
    for key, report_key, value in rows:
        out.append(f"report stack {mode} {report_key} {value}" if report else f"{mode}_{key} {value}")
if report:
    out.append(f"report stack functions {len(funcs)}")
    out.append(f"report stack frames_from_su {sum(1 for a in starts if source[a] == 'su')}")
    out.append(f"report stack indirect_callers {len(indirect)}")
    out.append(f"report stack address_taken {len(address_taken)}")
    out.append(f"report stack dynamic_frames {len(dynamic)}")
    out.append("report stack recursive_functions " + (" ".join(sorted(recursive)) or "none"))
else:
    out.append("recursive " + (" ".join(sorted(recursive)) or "none"))
print("\n".join(out))
