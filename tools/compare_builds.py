#!/usr/bin/env python3
"""Runs two builds of kestrum over the same data directories and command lines
and reports every way they differ.

    tools/compare_builds.py OLD NEW [--expect FILE] [--jobs N] [--tree GLOB]
                            [--line GLOB] [--all-lines] [--work DIR] [--keep]
                            [--maker DIR] [--list]

OLD and NEW are build directories, each holding `kestrum` and `kestrum-check`
(e.g. build/release of an older commit, and build/default of this tree).

The trees: the sample data directory (`kestrum-sample` of the maker build,
OLD's unless --maker says otherwise) and variants made from it: a leftover of
every kind (each job's work file, the message base's pair, an older version's
OLD44.DAT, a torn KESTRUM.RUN, a folder at a work name or at a live name), the
count record in every form (blanks, leading zeros, no number, letters,
negative, too large, more or fewer than the records there), files cut mid
record, empty files, missing files, lower-case and mixed-case names, and
stopped swaps: a KESTRUM.RUN of format 1 and of format 2 beside the set at
each step of the swap (new contents are what the maker's kestrum packs from
the sample), a set that holds neither content, a record of an unknown
version, torn or cut short.

The command lines: every job letter with its options, lower-case letters, no
job, a path with P, --help, --version, --heal, unknown "--" words, a job beside
--heal (`--list` prints them all). Lines that do not depend on the data run
on the sample and a few trees only, unless --all-lines.

Each tree and line runs four ways, on OLD and on NEW, each on a fresh copy of
the tree at the same path (the data directory is also the working
directory): `kestrum` (exit code, standard output, standard error, every file
afterwards byte for byte with its kind and mode), `kestrum --json`,
`kestrum-check` and `kestrum-check --json` (the check must leave the files as
they were). JSON documents are compared as documents, with "seconds" masked.
Masked in every text: the place of a run-time error ("Runtime error NNN at
SSSS:OOOO") and the check's "stopped in FILE, line N".

Output: one line per difference,
    DIFF tree | line | program | what | a short diff
then "N runs, M differences" (a run: one tree, one line, one way, on both
builds). Exit code 0 when there is no difference but the expected ones, 1
otherwise, 2 for a bad invocation.

--expect FILE lists the expected differences, one pattern a line:
    tree-glob | line-glob [| program-glob [| what-glob]]
(shell-style globs as shown in the DIFF lines; '#' starts a comment). A
matching difference is printed as EXPECTED and not counted; a pattern that
matched nothing is named at the end.

For example, to mark every difference of the plain pack's screen on the trees
of stopped swaps whose files hold neither content:
    heal ?? neither | * | kestrum | stdout

Two copies of the same build give 0 differences: run OLD against OLD to see
that the comparison itself is steady. The date is not masked ("today" and
the cutoff stay in the comparison): a comparison that runs across midnight
shows differences there; run it again.
"""

import argparse
import concurrent.futures
import fnmatch
import json
import os
import queue
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

# --- The data files (as the catalogue names them) ---

USERS, HEADERS, TEXTS, ENTRIES, BULLETINS, DOORS = (
    "USER44.DAT", "HEADER44.DAT", "MSG44.DAT", "FILES44.DAT", "BLTS44.DAT", "DOORS44.DAT")
LIVE_FILES = [USERS, HEADERS, TEXTS, ENTRIES, BULLETINS, DOORS]
RECORD_FILE = "KESTRUM.RUN"
OLDER_WORK_FILE = "OLD44.DAT"
# Record size and width of the count at the head (0: a byte stream, no count).
LAYOUT = {USERS: (255, 6), HEADERS: (140, 6), TEXTS: (1, 0), ENTRIES: (170, 6),
          BULLETINS: (115, 3), DOORS: (185, 3)}
# Each job's set: live name and the work name its new file is written under,
# with the role byte the record keeps.
ROLE_DATA, ROLE_TEXT, ROLE_USERS = 0, 1, 2
SETS = {
    "U": [(ROLE_DATA, USERS, "USER44N.DAT")],
    "M": [(ROLE_DATA, HEADERS, "HEADER.DAT"), (ROLE_TEXT, TEXTS, "MSG.DAT"),
          (ROLE_USERS, USERS, "USER44N.DAT")],
    "F": [(ROLE_DATA, ENTRIES, "FILES44N.DAT")],
    "B": [(ROLE_DATA, BULLETINS, "BLTS44N.DAT")],
    "D": [(ROLE_DATA, DOORS, "DOORS44N.DAT")],
}
WORK_NAMES = ["USER44N.DAT", "HEADER.DAT", "MSG.DAT", "FILES44N.DAT", "BLTS44N.DAT", "DOORS44N.DAT",
              OLDER_WORK_FILE]
# Every file of a tree gets this change stamp (2026-01-01 00:00:00 UTC): long
# settled, so a run judges the files by their stamps the same way every time.
SETTLED_STAMP = 1767225600

# --- CRC-32C, as the run record keeps it ---

def _crc_table():
    table = []
    for n in range(256):
        crc = n
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
        table.append(crc)
    return table


CRC_TABLE = _crc_table()


def crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc = (crc >> 8) ^ CRC_TABLE[(crc ^ byte) & 0xFF]
    return crc ^ 0xFFFFFFFF


def name_bytes(name):
    raw = name.encode("ascii")[:12]
    return raw + b"\0" * (12 - len(raw))


def run_record(job, olds, news, version=2, found=None):
    """The bytes of KESTRUM.RUN for a swap of job's set from olds to news
    (contents in the set's order); found: each live name as the pack found
    it spelt (format 2)."""
    members = SETS[job]
    body = bytearray(version.to_bytes(4, "little") + bytes([ord(job), len(members)]))
    for i, (role, live, work) in enumerate(members):
        entry = bytearray([role]) + name_bytes(live) + name_bytes(work) + b"\0"
        entry += len(olds[i]).to_bytes(8, "little") + crc32c(olds[i]).to_bytes(4, "little")
        entry += len(news[i]).to_bytes(8, "little") + crc32c(news[i]).to_bytes(4, "little")
        if version != 1:
            entry += name_bytes(found[i] if found else live)
        body += entry
    return bytes(body + crc32c(body).to_bytes(4, "little"))


# --- The trees ---

def count_field(text, width):
    raw = text.encode("ascii")[:width]
    return raw + b"\0" * (width - len(raw))


def with_count(content, width, text):
    return count_field(text, width) + content[width:]


def records_in(content, name):
    size, _ = LAYOUT[name]
    return len(content) // size - 1


def make_trees(sample, packed):
    """Every tree: name -> {file name: bytes, or None for a folder}."""
    trees = {}

    def tree(name, changes=(), drop=()):
        files = {k: v for k, v in sample.items() if k not in drop}
        files.update(dict(changes))
        trees[name] = files

    tree("sample")
    # Leftovers of stopped runs, one kind at a time, then all of them.
    partial = {"USER44N.DAT": sample[USERS][:300], "HEADER.DAT": sample[HEADERS][:200],
               "MSG.DAT": sample[TEXTS][:50], "FILES44N.DAT": sample[ENTRIES][:400],
               "BLTS44N.DAT": sample[BULLETINS][:150], "DOORS44N.DAT": sample[DOORS][:300],
               OLDER_WORK_FILE: sample[USERS]}
    for work, content in partial.items():
        tree("leftover " + work, {work: content})
    tree("leftover HEADER.DAT+MSG.DAT", {"HEADER.DAT": packed["M"][HEADERS], "MSG.DAT": packed["M"][TEXTS]})
    tree("leftover HEADER.DAT+MSG.DAT, live pair gone",
         {"HEADER.DAT": packed["M"][HEADERS], "MSG.DAT": packed["M"][TEXTS]}, drop=[HEADERS, TEXTS])
    tree("leftover FILES44N.DAT, live gone", {"FILES44N.DAT": packed["F"][ENTRIES]}, drop=[ENTRIES])
    tree("leftover USER44N.DAT, live gone", {"USER44N.DAT": packed["U"][USERS]}, drop=[USERS])
    tree("leftover every work file", {k: v for k, v in partial.items() if k != OLDER_WORK_FILE})
    torn = bytearray(run_record("M", [sample[HEADERS], sample[TEXTS], sample[USERS]],
                                [packed["M"][HEADERS], packed["M"][TEXTS], packed["M"][USERS]]))
    torn[20] ^= 0x40
    tree("leftover KESTRUM.RUN torn", {RECORD_FILE: bytes(torn)})
    tree("leftover KESTRUM.RUN empty", {RECORD_FILE: b""})
    # Names no job writes, beside the real ones: a run leaves them alone.
    tree("stray HEADER44N.DAT and MSG44N.DAT", {"HEADER44N.DAT": sample[HEADERS], "MSG44N.DAT": sample[TEXTS]})
    for name in WORK_NAMES + [RECORD_FILE]:
        tree("folder at " + name, {name: None})
    for name in (USERS, TEXTS, ENTRIES):
        tree("folder at live " + name, {name: None}, drop=[name])

    # The count record in every form.
    for name in (USERS, HEADERS, ENTRIES, BULLETINS, DOORS):
        _, width = LAYOUT[name]
        n = records_in(sample[name], name)
        forms = [("leading blanks", " " * (width - len(str(n))) + str(n)),
                 ("trailing blank", str(n) + " "),
                 ("leading zeros", str(n).rjust(width, "0")),
                 ("no number", ""),
                 ("letters", "x" + str(n)),
                 ("negative", "-" + str(n)),
                 ("too large", "9" * width),
                 ("more than there", str(n + 3)),
                 ("fewer than there", str(max(n - 2, 0))),
                 ("zero", "0")]
        for form, text in forms:
            tree("count %s %s" % (name, form), {name: with_count(sample[name], width, text)})

    # Cut mid record, empty, missing, lower case.
    for name in LIVE_FILES:
        size, _ = LAYOUT[name]
        cut = len(sample[name]) - (size // 2 if size > 1 else 7)
        tree("short " + name, {name: sample[name][:cut]})
        tree("empty " + name, {name: b""})
        tree("missing " + name, drop=[name])
        tree("lower-case " + name, {name.lower(): sample[name]}, drop=[name])
    tree("short count record " + USERS, {USERS: sample[USERS][:4]})
    tree("missing every file", drop=LIVE_FILES)
    tree("lower-case every file", {k.lower(): v for k, v in sample.items()}, drop=LIVE_FILES)
    tree("mixed-case every file", {k.capitalize(): v for k, v in sample.items()}, drop=LIVE_FILES)
    tree("both cases " + USERS, {USERS.lower(): sample[USERS]})

    # Stopped swaps: a record beside the set at each step.
    def olds_news(job):
        return ([sample[live] for _, live, _ in SETS[job]], [packed[job][live] for _, live, _ in SETS[job]])

    for version in (1, 2):
        for job in "UFBD":
            olds, news = olds_news(job)
            (_, live, work), = SETS[job]
            record = run_record(job, olds, news, version)
            tree("heal %s%d written" % (job, version), {RECORD_FILE: record, work: news[0]})
            tree("heal %s%d old deleted" % (job, version), {RECORD_FILE: record, work: news[0]}, drop=[live])
            tree("heal %s%d renamed" % (job, version), {RECORD_FILE: record, live: news[0]})
        olds, news = olds_news("U")
        changed = bytearray(news[0])
        changed[300] ^= 0x20
        tree("heal U%d neither" % version,
             {RECORD_FILE: run_record("U", olds, news, version), USERS: bytes(changed), "USER44N.DAT": news[0]})
        olds, news = olds_news("M")
        record = run_record("M", olds, news, version)
        works = {work: news[i] for i, (_, _, work) in enumerate(SETS["M"])}
        lives = [live for _, live, _ in SETS["M"]]
        tree("heal M%d written" % version, dict(works, **{RECORD_FILE: record}))
        for k in range(1, 4):
            tree("heal M%d %d old deleted" % (version, k), dict(works, **{RECORD_FILE: record}), drop=lives[:k])
        for k in range(1, 4):
            renamed = {live: news[i] for i, (_, live, _) in enumerate(SETS["M"][:k])}
            rest = {work: news[i] for i, (_, _, work) in enumerate(SETS["M"]) if i >= k}
            tree("heal M%d %d renamed" % (version, k), dict(renamed, **rest, **{RECORD_FILE: record}),
                 drop=lives)
        tree("heal M%d a new file gone" % version,
             {RECORD_FILE: record, "HEADER.DAT": news[0], "USER44N.DAT": news[2]})
        text = bytearray(news[1])
        text[0] ^= 0x01
        tree("heal M%d neither" % version,
             {RECORD_FILE: record, HEADERS: news[0], TEXTS: bytes(text), USERS: news[2]},
             drop=lives)
    olds, news = olds_news("M")
    lower = {live.lower(): news[i] for i, (_, live, _) in enumerate(SETS["M"][:1])}
    tree("heal M2 found in lower case, 1 renamed",
         dict(lower, **{"MSG.DAT": news[1], "USER44N.DAT": news[2],
                        RECORD_FILE: run_record("M", olds, news, 2, [HEADERS.lower(), TEXTS, USERS])}),
         drop=lives)
    tree("heal M3 unknown version", dict(works, **{RECORD_FILE: run_record("M", olds, news, 3)}))
    cut = run_record("M", olds, news, 2)
    tree("heal M2 record cut short", dict(works, **{RECORD_FILE: cut[:-7]}))
    olds, news = olds_news("U")
    tree("heal U2 record cut short, live gone",
         {RECORD_FILE: run_record("U", olds, news, 2)[:-5], "USER44N.DAT": news[0]}, drop=[USERS])
    return trees


# Trees on which every line runs, not only the lines that read the data.
EVERY_LINE_TREES = {"sample", "leftover every work file", "heal M2 1 renamed", "lower-case every file",
                    "missing every file"}


# --- The command lines ---

# (words, whether the line reads the data). {dir} is the data directory.
LINES = [
    ([], True), (["U"], True), (["U", "D:0"], True), (["U", "D:90"], True), (["U D:90"], True),
    (["M"], True), (["M", "K"], True), (["M", "D:-1"], True), (["M", "K", "D:0"], True),
    (["F"], True), (["F", "K"], True), (["F", "D"], True), (["F", "R"], True), (["F", "DR"], True),
    (["B"], True), (["D"], True), (["--heal"], True),
    (["u"], False), (["u", "d:90"], False), (["m", "k"], False), (["f", "dr"], False), (["b"], False),
    (["d"], False), (["F", "D", "R"], False), (["U", "D:"], False), (["U", "D:x"], False),
    (["M", "D:99999"], False), (["X"], False), (["U", "X"], False), (["U", "M"], False),
    (["P{dir}/", "U"], False), (["P{dir}", "M", "K"], False), (["P{dir}/"], False),
    (["P{dir}/ U"], False), (["P{dir}/absent/", "U"], False), (["P{dir}/", "--heal"], False),
    (["--help"], False), (["--version"], False), (["--bogus"], False), (["U", "--bogus"], False),
    (["U", "--heal"], False), (["--heal", "M"], False), (["--list"], False), (["M", "--list"], False),
    (["--help", "U"], False), (["--version", "--bogus"], False),
]


def show_line(words):
    shown = []
    for word in words:
        word = word.replace("{dir}", "<dir>")
        shown.append('"%s"' % word if " " in word or word == "" else word)
    return " ".join(shown) if shown else "(no parameters)"


WAYS = [("kestrum", "kestrum", False), ("kestrum --json", "kestrum", True),
        ("kestrum-check", "kestrum-check", False), ("kestrum-check --json", "kestrum-check", True)]

# --- Masks ---

MASKS = [
    (re.compile(r"(Runtime error \d+ at )[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}"), r"\1SSSS:OOOO"),
    (re.compile(r"stopped in [^,\r\n]+, line \d+"), "stopped in FILE, line N"),
]
SECONDS = re.compile(r'"seconds":\s*[-+0-9.eE]+')


def mask_text(text):
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


def mask_document(value):
    if isinstance(value, dict):
        return {k: "<masked>" if k == "seconds" else mask_document(v) for k, v in value.items()}
    if isinstance(value, list):
        return [mask_document(v) for v in value]
    if isinstance(value, str):
        return mask_text(value)
    return value


# --- Running ---

def write_tree(files, into):
    os.makedirs(into)
    for name, content in files.items():
        path = os.path.join(into, name)
        if content is None:
            os.mkdir(path)
        else:
            with open(path, "wb") as f:
                f.write(content)
    for name in files:
        os.utime(os.path.join(into, name), (SETTLED_STAMP, SETTLED_STAMP))
    os.utime(into, (SETTLED_STAMP, SETTLED_STAMP))


def read_tree(root):
    """Every entry under root: relative path -> (kind, mode, bytes)."""
    seen = {}
    for here, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(here, name)
            info = os.lstat(path)
            rel = os.path.relpath(path, root)
            if stat.S_ISDIR(info.st_mode):
                seen[rel] = ("folder", stat.S_IMODE(info.st_mode), None)
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    seen[rel] = ("file", stat.S_IMODE(info.st_mode), f.read())
            else:
                seen[rel] = ("other", stat.S_IMODE(info.st_mode), os.readlink(path) if os.path.islink(path) else None)
    return seen


class Outcome:
    def __init__(self, code, out, err, after):
        self.code, self.out, self.err, self.after = code, out, err, after


def run_once(build, program, words, json_wanted, tree_dir, slot):
    data = os.path.join(slot, "data")
    if os.path.lexists(data):
        shutil.rmtree(data)
    shutil.copytree(tree_dir, data, symlinks=True)
    args = [program] + [w.replace("{dir}", data) for w in words] + (["--json"] if json_wanted else [])
    env = dict(os.environ, LC_ALL="C")
    try:
        done = subprocess.run(args, executable=os.path.join(build, program), cwd=data, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        outcome = Outcome(done.returncode, done.stdout, done.stderr, read_tree(data))
    except subprocess.TimeoutExpired as e:
        outcome = Outcome("timed out", e.stdout or b"", e.stderr or b"", read_tree(data))
    shutil.rmtree(data)
    return outcome


def clip(text, width=110):
    text = repr(text)[1:-1] if isinstance(text, str) else repr(text)
    return text if len(text) <= width else text[:width - 3] + "..."


def first_line_difference(old, new):
    a, b = old.split("\n"), new.split("\n")
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else "<none>"
        y = b[i] if i < len(b) else "<none>"
        if x != y:
            return "line %d: -%s +%s" % (i + 1, clip(x), clip(y))
    return "the same lines"


def document_differences(old, new, path="$"):
    if type(old) is not type(new) or not isinstance(old, (dict, list)):
        return [] if old == new else ["%s: -%s +%s" % (path, clip(json.dumps(old)), clip(json.dumps(new)))]
    found = []
    if isinstance(old, dict):
        for key in list(old) + [k for k in new if k not in old]:
            if key not in new:
                found.append("%s.%s: only OLD" % (path, key))
            elif key not in old:
                found.append("%s.%s: only NEW" % (path, key))
            else:
                found += document_differences(old[key], new[key], "%s.%s" % (path, key))
    else:
        if len(old) != len(new):
            found.append("%s: %d items -> %d" % (path, len(old), len(new)))
        for i in range(min(len(old), len(new))):
            found += document_differences(old[i], new[i], "%s[%d]" % (path, i))
    return found


def tree_differences(old, new):
    found = []
    for name in sorted(set(old) | set(new)):
        if name not in new:
            found.append("%s only OLD" % name)
        elif name not in old:
            found.append("%s only NEW" % name)
        elif old[name] != new[name]:
            (ka, ma, ba), (kb, mb, bb) = old[name], new[name]
            if ka != kb:
                found.append("%s: %s -> %s" % (name, ka, kb))
            elif ma != mb:
                found.append("%s: mode %o -> %o" % (name, ma, mb))
            else:
                at = next((i for i in range(min(len(ba), len(bb))) if ba[i] != bb[i]), min(len(ba), len(bb)))
                found.append("%s: bytes differ from %d (%d -> %d bytes)" % (name, at, len(ba), len(bb)))
    return found


def compare(old, new, json_wanted, is_check, before):
    """The differences of two outcomes: (what, detail) pairs."""
    found = []
    if old.code != new.code:
        found.append(("exit code", "%s -> %s" % (old.code, new.code)))
    for what, a, b in (("stdout", old.out, new.out), ("stderr", old.err, new.err)):
        a = mask_text(a.decode("latin-1"))
        b = mask_text(b.decode("latin-1"))
        if what == "stdout" and json_wanted:
            try:
                da, db = json.loads(a), json.loads(b)
            except ValueError:
                da = db = None
            if da is not None and db is not None:
                gaps = document_differences(mask_document(da), mask_document(db))
                if gaps:
                    found.append(("json", "; ".join(gaps[:3]) + ("; ..." if len(gaps) > 3 else "")))
                elif SECONDS.sub('"seconds":0', a) != SECONDS.sub('"seconds":0', b):
                    found.append(("json text", first_line_difference(a, b)))
                continue
        if a != b:
            found.append((what, first_line_difference(a, b)))
    gaps = tree_differences(old.after, new.after)
    if gaps:
        found.append(("files", "; ".join(gaps[:3]) + ("; ..." if len(gaps) > 3 else "")))
    if is_check:
        for side, outcome in (("OLD", old), ("NEW", new)):
            changed = tree_differences(before, outcome.after)
            if changed:
                found.append(("files changed by the check on " + side, "; ".join(changed[:3])))
    return found


def read_expectations(path):
    patterns = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.split("#", 1)[0].strip()
            if not text:
                continue
            fields = [p.strip() for p in text.split("|")]
            if len(fields) < 2 or len(fields) > 4:
                raise SystemExit("%s:%d: want tree | line [| program [| what]]" % (path, number))
            patterns.append([fields + ["*"] * (4 - len(fields)), raw.strip(), 0])
    return patterns


def expected(patterns, fields):
    hit = False
    for pattern in patterns:
        if all(fnmatch.fnmatchcase(f, p) for f, p in zip(fields, pattern[0])):
            pattern[2] += 1
            hit = True
    return hit


def make_sample_and_packs(maker, scratch):
    sample_dir = os.path.join(scratch, "sample")
    done = subprocess.run([os.path.join(maker, "kestrum-sample"), sample_dir], capture_output=True)
    if done.returncode != 0:
        raise SystemExit("kestrum-sample failed: " + done.stderr.decode("latin-1"))
    sample = {name: open(os.path.join(sample_dir, name), "rb").read() for name in os.listdir(sample_dir)}
    packed = {}
    for job in SETS:
        into = os.path.join(scratch, "packed-" + job)
        shutil.copytree(sample_dir, into)
        done = subprocess.run([os.path.join(maker, "kestrum"), job], cwd=into, capture_output=True)
        if done.returncode != 0:
            raise SystemExit("the maker's kestrum %s failed on the sample (%d)" % (job, done.returncode))
        packed[job] = {name: open(os.path.join(into, name), "rb").read() for name in os.listdir(into)}
    return sample, packed


def main():
    parser = argparse.ArgumentParser(description="Compare two builds of kestrum run by run.")
    parser.add_argument("old", help="build directory of the old programs")
    parser.add_argument("new", help="build directory of the new programs")
    parser.add_argument("--expect", help="file of expected differences (tree | line [| program [| what]])")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="runs at a time")
    parser.add_argument("--tree", action="append", help="only trees matching this glob (repeatable)")
    parser.add_argument("--line", action="append", help="only lines matching this glob (repeatable)")
    parser.add_argument("--all-lines", action="store_true", help="every line on every tree")
    parser.add_argument("--maker", help="build whose kestrum-sample and kestrum make the trees (default OLD)")
    parser.add_argument("--work", help="scratch directory, emptied first (default: a new one in /dev/shm or TMPDIR)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    parser.add_argument("--list", action="store_true", help="name the trees and lines, run nothing")
    options = parser.parse_args()

    for build in (options.old, options.new):
        for program in ("kestrum", "kestrum-check"):
            if not os.access(os.path.join(build, program), os.X_OK):
                parser.error("no %s in %s" % (program, build))
    old, new = os.path.abspath(options.old), os.path.abspath(options.new)
    maker = os.path.abspath(options.maker or options.old)
    patterns = read_expectations(options.expect) if options.expect else []

    started = time.monotonic()
    # A memory file system where there is one: the packs flush every file
    # they write, which on a disk costs more than the runs themselves.
    memory = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    work = options.work or tempfile.mkdtemp(prefix="compare-builds-", dir=memory)
    if options.work:
        if os.path.lexists(work):
            shutil.rmtree(work)
        os.makedirs(work)
    work = os.path.abspath(work)
    try:
        sample, packed = make_sample_and_packs(maker, os.path.join(work, "made"))
        trees = make_trees(sample, packed)
        cases = []
        tree_dirs = {}
        for index, (name, files) in enumerate(trees.items()):
            if options.tree and not any(fnmatch.fnmatchcase(name, g) for g in options.tree):
                continue
            tree_dirs[name] = os.path.join(work, "trees", "%03d" % index)
            write_tree(files, tree_dirs[name])
            for words, reads_data in LINES:
                shown = show_line(words)
                if options.line and not any(fnmatch.fnmatchcase(shown, g) for g in options.line):
                    continue
                if reads_data or options.all_lines or name in EVERY_LINE_TREES:
                    cases.append((name, words, shown))
        if options.list:
            for name in trees:
                print("tree  " + name)
            for words, reads_data in LINES:
                print("line  %s%s" % (show_line(words), "" if reads_data else "  (sample and a few trees)"))
            print("%d trees, %d lines, %d cases, %d runs" % (len(trees), len(LINES), len(cases), 4 * len(cases)))
            return 0
        befores = {name: read_tree(d) for name, d in tree_dirs.items()}

        lock = threading.Lock()
        slots = queue.Queue()
        for k in range(max(options.jobs, 1)):
            os.makedirs(os.path.join(work, "slot%d" % k))
            slots.put(os.path.join(work, "slot%d" % k))

        # What OLD did, by program and exit code: shows that the trees reach
        # the stops, heals and refusals they are made for.
        tally = {}

        def run_case(case):
            name, words, shown = case
            slot = slots.get()
            try:
                found = []
                for way, program, json_wanted in WAYS:
                    a = run_once(old, program, words, json_wanted, tree_dirs[name], slot)
                    b = run_once(new, program, words, json_wanted, tree_dirs[name], slot)
                    with lock:
                        key = (way, a.code)
                        tally[key] = tally.get(key, 0) + 1
                    for what, detail in compare(a, b, json_wanted, program == "kestrum-check", befores[name]):
                        found.append((name, shown, way, what, detail))
                return found
            finally:
                slots.put(slot)

        differences = expected_count = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(options.jobs, 1)) as pool:
            for found in pool.map(run_case, cases):
                for fields in found:
                    is_expected = expected(patterns, fields[:4])
                    with lock:
                        if is_expected:
                            expected_count += 1
                        else:
                            differences += 1
                        print("%s %s" % ("EXPECTED" if is_expected else "DIFF", " | ".join(fields)), flush=True)
        for pattern in patterns:
            if pattern[2] == 0:
                print("expected difference never seen: " + pattern[1])
        runs = len(cases) * len(WAYS)
        for way, _, _ in WAYS:
            codes = sorted((code, n) for (w, code), n in tally.items() if w == way and isinstance(code, int))
            codes += [(code, n) for (w, code), n in tally.items() if w == way and not isinstance(code, int)]
            print("OLD %s exit codes: %s" % (way, ", ".join("%s x%d" % (code, n) for code, n in codes)))
        print("%d runs, %d differences%s (%d trees, %d cases; OLD %s, NEW %s; %.0f s)" % (
            runs, differences, ", %d expected" % expected_count if patterns else "", len(tree_dirs), len(cases),
            old, new, time.monotonic() - started))
        return 0 if differences == 0 else 1
    finally:
        if not options.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("scratch kept in " + work, file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
