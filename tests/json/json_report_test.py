#!/usr/bin/env python3
"""The JSON report (--json) of both programs, read by a parser of its own.

Run by CTest with the paths of kestrum, kestrum-check and kestrum-sample.
Every command line and spoilt tree of the dry-run tests runs three times on
copies of one tree: kestrum-check --json, then kestrum --json, on one copy;
plain kestrum on the other. The prediction must equal the pack (exit code,
files, records), the pack with --json must leave the bytes the plain pack
leaves, and each document must be one UTF-8 JSON object ending in one LF.
"""
import datetime
import fcntl
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

KESTRUM, CHECK, SAMPLE = [os.path.abspath(p) for p in sys.argv[1:4]]

TOP_KEYS = ["format", "program", "version", "data_directory", "today", "usage", "error", "exit_code"]
JOB_KEYS = ["job", "options", "cutoff", "healed", "written_into_generations", "replaced_nothing", "undo", "generation_kept", "files",
            "records", "space", "last_read_moved", "protection", "exit_code", "error"]
PROTECTIONS = {None, "lease", "proc-look", "open-probe", "check-alone"}
OPTION_KEYS = {"U": ["days", "expire_all"], "M": ["days", "kill_private", "expire_all", "max_messages"], "F": ["sort", "reverse", "kill_missing"], "B": [], "D": []}
FILE_KEYS = ["name", "records_before", "bytes_before", "records_after", "bytes_after"]
# The days of each month in the pack's calendar (no 29 February).
PACK_MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


def run(program, args, cwd=None):
    # The documents of packs that keep no generation: two runs compared tree
    # for tree would differ by the generations' manifests (identities, stamps).
    if not any(str(arg).startswith(("--keep", "b'--keep")) for arg in args):
        args = args + ["--keep=0"]
    done = subprocess.run([program] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return done.returncode, done.stdout, done.stderr


def tree(directory):
    found = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), directory) + "/"] = b""
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                found[os.path.relpath(os.path.join(root, name), directory)] = f.read()
    return found


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def record(size, fields):
    data = bytearray(size)
    for column, text in fields:
        data[column - 1:column - 1 + len(text)] = text
    return bytes(data[:size])


def crc32c(data):
    """CRC-32C (Castagnoli, reflected), as the record of a run keeps it."""
    table = crc32c.table
    if table is None:
        table = crc32c.table = []
        for n in range(256):
            c = n
            for _ in range(8):
                c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
            table.append(c)
    crc = 0xFFFFFFFF
    for b in data:
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


crc32c.table = None


def run_record(job, files):
    """The record of a run in its swap, in the layout the README gives:
    files are (role, live name, work name, old bytes, new bytes)."""
    body = (1).to_bytes(4, "little") + job.encode() + bytes([len(files)])
    for role, live, work, old, new in files:
        body += bytes([role]) + live.encode().ljust(12, b"\0") + work.encode().ljust(12, b"\0") + b"\0"
        body += len(old).to_bytes(8, "little") + crc32c(old).to_bytes(4, "little")
        body += len(new).to_bytes(8, "little") + crc32c(new).to_bytes(4, "little")
    return body + crc32c(body).to_bytes(4, "little")


# The causes of the stops that say why in a line before their report: the
# stops a job names itself, then those whose line is made from the code
# that stopped the run (docs/json-report.md lists them all).
CAUSES_OF_A_JOB = {"only-copy", "not-a-file", "two-spellings", "leftover-kept", "untrusted-owner",
                   "untrusted-mode", "cannot-heal", "unknown-record", "not-looked-at", "no-space", "bbs-write",
                   "older-work-file", "library-not-mounted", "held-open", "opened-during-pack",
                   "generations-folder", "generation-not-made", "generations-full", "no-generation",
                   "generation-damaged", "set-changed-since", "generation-not-put-back",
                   "every-record-would-expire"}
CAUSES_WITH_A_LINE = CAUSES_OF_A_JOB | {
    "lock-held", "folder-missing", "file-missing", "drive-unmapped", "folder-unreadable", "not-permitted",
    "read-only-file-system", "open-failed", "file-not-open", "disk-full", "short-file", "bad-count", "bad-date",
    "negative-days", "too-many-open-files", "out-of-memory", "write-fault", "read-fault", "not-same-device",
    "host-failure", "drive-folder-missing", "drive-folder-unreadable"}
# The causes of a refused command line (1), which reads nothing: its line is its why.
CAUSES_OF_A_REFUSAL = {"unknown-option", "heal-with-job", "keep-out-of-range", "no-job-with-blank", "path-not-read",
                       "path-without-p", "log-names-no-file", "log-in-data-set", "undo-without-job",
                       "undo-with-options", "undo-with-heal", "undo-with-keep"}


class JsonReport(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kestrum-json-")
        self.sample = os.path.join(self.scratch, "sample")
        self.assertEqual(subprocess.run([SAMPLE, self.sample], stdout=subprocess.DEVNULL).returncode, 0)

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def document(self, program, args, cwd=None):
        """Runs program with --json: one object, one LF, nothing on standard error."""
        code, out, err = run(program, args + ["--json"], cwd)
        self.assertEqual(err, b"", err)
        self.assertTrue(out.endswith(b"\n") and not out.endswith(b"\n\n"), out[-40:])
        self.assertEqual(out.count(b"\n"), 1, "the document is one line")
        doc = json.loads(out.decode("utf-8"))  # strict UTF-8
        self.assertIsInstance(doc, dict)
        expected = TOP_KEYS + (["seconds"] if program == KESTRUM else []) + ["jobs"]
        keys = [k for k in doc.keys() if k not in ("leftovers", "healed", "log")]
        self.assertEqual("healed" in doc, "--heal" in args and code != 1, "healed belongs to --heal alone")
        self.assertEqual(keys, expected)
        self.assertEqual(doc["format"], 1)
        self.assertEqual(doc["program"], os.path.basename(program))
        self.assertEqual(doc["exit_code"], code, "exit_code is the true exit code")
        # Every error, the document's and a job's, names its cause: a held
        # data directory names "lock-held" (75); every stop says why in a
        # line before its report and gives that line as "why" and its cause;
        # a refused command line (1), which reads nothing, names the cause
        # of its refusal and gives its line as "why".
        errors = [doc["error"]] + [job["error"] for job in doc["jobs"]]
        for error in [e for e in errors if e is not None]:
            self.assertEqual(list(error.keys())[:3], ["code", "text", "cause"])
            if "held_by" in error:
                self.assertEqual(error["cause"], "lock-held")
                continue
            if error["code"] == 1:
                self.assertIn(error["cause"], CAUSES_OF_A_REFUSAL)
                self.assertEqual(error["why"], error["text"])
                continue
            self.assertIn("why", error, error)
            self.assertIn(error["cause"], CAUSES_WITH_A_LINE)
            if error["cause"] in CAUSES_OF_A_JOB:
                self.assertTrue(error["why"].endswith(("nothing was changed", "is the library mounted?")), error["why"])
        for job in doc["jobs"]:
            extra = ["dropped_records", "warnings"] if program == CHECK else []
            self.assertEqual(list(job.keys()), JOB_KEYS + extra)
            self.assertIn(job["protection"], PROTECTIONS)
            self.assertEqual(list(job["options"].keys()), OPTION_KEYS[job["job"]])
            if job["files"] is not None:
                for f in job["files"]:
                    self.assertEqual(list(f.keys()), FILE_KEYS)
            if job["records"] is not None:
                r = job["records"]
                self.assertEqual(r["examined"], r["kept"] + sum(r["dropped"].values()))
            if job["error"] is not None:
                self.assertEqual(job["error"]["code"], job["exit_code"])
                self.assertRegex(job["error"]["text"], r"^Runtime error \d{3} at [0-9A-F]{4}:[0-9A-F]{4}\.$")
        return code, doc

    def copy(self, name, spoil):
        target = os.path.join(self.scratch, name)
        shutil.copytree(self.sample, target)
        spoil(target)
        return target

    def test_prediction_equals_the_pack_and_the_pack_is_unchanged_by_json(self):
        def cut_short(d):
            for name in ("USER44.DAT", "HEADER44.DAT", "FILES44.DAT", "DOORS44.DAT"):
                p = os.path.join(d, name)
                write(p, read(p)[:-100])

        def new_pair_left(d):
            write(os.path.join(d, "HEADER.DAT"), b"half")
            os.mkdir(os.path.join(d, "FILES44N.DAT"))

        variants = {
            "Sample": lambda d: None,
            "WorkFileLeft": lambda d: write(os.path.join(d, "old44.dat"), b"stray"),
            "TwoSpellings": lambda d: write(os.path.join(d, "Blts44.dat"), b"x"),
            "NewPairLeft": new_pair_left,
            "CutShort": cut_short,
            "MessageTextGone": lambda d: os.remove(os.path.join(d, "MSG44.DAT")),
        }
        jobs = [["U"], ["u", "D:9999"], ["M"], ["M", "K", "D:1"], ["M", "D:-30"], ["F"], ["F", "KDR"], ["B"], ["D"],
                ["X"]]
        for variant, spoil in variants.items():
            for number, job in enumerate(jobs):
                with self.subTest(variant=variant, job=" ".join(job)):
                    a = self.copy("%s-a-%d" % (variant, number), spoil)
                    b = self.copy("%s-b-%d" % (variant, number), spoil)
                    before = tree(a)
                    check_code, check = self.document(CHECK, ["P" + a + "/"] + job)
                    self.assertEqual(tree(a), before, "kestrum-check changed the tree")
                    pack_code, pack = self.document(KESTRUM, ["P" + a + "/"] + job)
                    plain_code, _, plain_err = run(KESTRUM, ["P" + b + "/"] + job)
                    self.assertEqual(plain_err, b"")
                    self.assertEqual(check_code, pack_code)
                    self.assertEqual(pack_code, plain_code)
                    self.assertEqual(tree(a), tree(b), "--json changed what the pack leaves")
                    self.assertEqual(check["usage"], pack["usage"])
                    self.assertEqual(len(check["jobs"]), len(pack["jobs"]))
                    for predicted, real in zip(check["jobs"], pack["jobs"]):
                        for key in ("job", "options", "cutoff", "files", "records", "last_read_moved", "exit_code"):
                            self.assertEqual(predicted[key], real[key], key)
                        self.assertEqual(predicted["error"] is None, real["error"] is None)
                        if real["error"] is not None:
                            self.assertEqual(predicted["error"]["code"], real["error"]["code"])
                        if real["records"] is not None:
                            dropped = predicted["dropped_records"]
                            self.assertEqual(len(dropped), sum(real["records"]["dropped"].values()))

    def test_every_stop_gives_one_document_with_its_error(self):
        d = self.copy("stops", lambda d: None)
        # The usage screen: no job, exit 0.
        code, doc = self.document(KESTRUM, [], cwd=d)
        self.assertEqual((code, doc["usage"], doc["error"], doc["jobs"]), (0, True, None, []))
        code, doc = self.document(KESTRUM, ["P" + d + "/", "X"])
        self.assertEqual((code, doc["usage"], doc["jobs"]), (0, True, []))
        # An unknown "--" word, a blank that leaves no job and a path where
        # none is read: 1, nothing read, the cause named and the line as why.
        before = tree(d)
        for program in (KESTRUM, CHECK):
            code, doc = self.document(program, ["--dry-run"], cwd=d)
            self.assertEqual((code, doc["error"]["code"], doc["jobs"]), (1, 1, []))
            self.assertIn("--dry-run", doc["error"]["text"])
            self.assertEqual(list(doc["error"].keys()), ["code", "text", "cause", "why"])
            self.assertEqual((doc["error"]["cause"], doc["error"]["why"]), ("unknown-option", doc["error"]["text"]))
            code, doc = self.document(program, ["P" + d + "/ U"])
            self.assertEqual((code, doc["error"]["code"], doc["usage"], doc["error"]["cause"]),
                             (1, 1, False, "no-job-with-blank"))
            code, doc = self.document(program, ["U", "P" + d + "/"], cwd=d)
            self.assertEqual((code, doc["error"]["code"], doc["error"]["cause"], doc["jobs"]),
                             (1, 1, "path-not-read", []))
            self.assertIn("P" + d + "/ is a path where none is read", doc["error"]["text"])
        self.assertEqual(tree(d), before)
        # Another run holds the data directory: 75 (try again later), no job ran.
        held = os.open(d, os.O_RDONLY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            for program in (KESTRUM, CHECK):
                code, doc = self.document(program, ["P" + d + "/", "U"])
                self.assertEqual((code, doc["error"]["code"], doc["error"]["cause"], doc["jobs"]),
                                 (75, 75, "lock-held", []))
                # The holder is named: this test process (the kernel keeps its command).
                with open("/proc/self/comm") as comm:
                    command = comm.read().strip()
                self.assertEqual(doc["error"]["held_by"], {"process": os.getpid(), "command": command})
                # --heal takes the lock as a pack does: the same stop, nothing healed.
                code, doc = self.document(program, ["P" + d + "/", "--heal"])
                self.assertEqual((code, doc["error"]["code"], doc["error"]["cause"], doc["healed"]),
                                 (75, 75, "lock-held", None))
                self.assertEqual(doc["error"]["held_by"]["process"], os.getpid())
        finally:
            os.close(held)
        self.assertEqual(tree(d), before)
        # A data file another process holds open (this test process): 75 in
        # both programs, with its own cause and the file and process named.
        held = os.open(os.path.join(d, "USER44.DAT"), os.O_RDONLY)
        try:
            with open("/proc/self/comm") as comm:
                command = comm.read().strip()
            for program in (KESTRUM, CHECK):
                code, doc = self.document(program, ["P" + d + "/", "U"])
                job = doc["jobs"][0]
                self.assertEqual((code, job["exit_code"], job["error"]["cause"]), (75, 75, "held-open"))
                self.assertEqual(job["error"]["why"], "USER44.DAT is open in process %d (%s): is the BBS online? "
                                 "nothing was changed" % (os.getpid(), command))
        finally:
            os.close(held)
        self.assertEqual(tree(d), before)
        # Alone, the pack held its files by a lease (on a copy: the tree here
        # stays); the check takes none.
        alone = self.copy("alone", lambda d: None)
        code, doc = self.document(CHECK, ["P" + alone + "/", "U"])
        self.assertEqual((code, doc["jobs"][0]["protection"]), (0, "proc-look"))
        code, doc = self.document(KESTRUM, ["P" + alone + "/", "U"])
        self.assertEqual((code, doc["jobs"][0]["protection"]), (0, "lease"))
        # A day count below 0: the job's 106 before anything is read, the
        # count as given and no cutoff.
        for program in (KESTRUM, CHECK):
            for job in (["U", "D:-30"], ["M", "K", "D:-1"]):
                code, doc = self.document(program, ["P" + d + "/"] + job)
                self.assertEqual((code, doc["error"], len(doc["jobs"])), (106, None, 1))
                job_doc = doc["jobs"][0]
                self.assertEqual((job_doc["exit_code"], job_doc["error"]["code"]), (106, 106))
                self.assertEqual((job_doc["options"]["days"], job_doc["cutoff"]), (int(job[-1][2:]), None))
                self.assertIsNone(job_doc["files"])
        self.assertEqual(tree(d), before)
        # A run-time error before the swap: U finds the work file of a stopped run.
        write(os.path.join(d, "OLD44.DAT"), b"old")
        code, doc = self.document(KESTRUM, ["P" + d + "/", "U"])
        job = doc["jobs"][0]
        self.assertEqual((code, doc["error"], job["exit_code"], job["error"]["code"]), (5, None, 5, 5))
        # The stop says why: an older version's work file, named.
        self.assertEqual((list(job["error"].keys()), job["error"]["cause"]),
                         (["code", "text", "cause", "why"], "older-work-file"))
        self.assertTrue(job["error"]["why"].startswith("OLD44.DAT is an older version's work file"), job["error"]["why"])
        self.assertIsNone(job["files"])
        self.assertIsNone(job["records"])
        os.remove(os.path.join(d, "OLD44.DAT"))
        # A run-time error while the new file is written: a file-size limit
        # stops U's work file (101); the live user file stays as it was.
        users = read(os.path.join(d, "USER44.DAT"))
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (600, 600))
        done = subprocess.run([KESTRUM, "P" + d + "/", "U", "--json"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, preexec_fn=limit, timeout=120)
        self.assertEqual(done.returncode, 101)
        self.assertEqual(done.stderr, b"")
        self.assertEqual(read(os.path.join(d, "USER44.DAT")), users)
        self.assertNotIn("OLD44.DAT", os.listdir(d))
        doc = json.loads(done.stdout.decode("utf-8"))
        job = doc["jobs"][0]
        self.assertEqual((doc["exit_code"], doc["error"], job["exit_code"], job["error"]["code"]), (101, None, 101, 101))
        self.assertRegex(job["error"]["text"], r"^Runtime error 101 at ")
        self.assertIsNone(job["files"])

    def test_a_standard_output_that_cannot_be_written_is_told_on_standard_error(self):
        # The pack still runs and ends with its own code; only then is the
        # document lost, and standard error says so.
        a = self.copy("full-a", lambda d: None)
        b = self.copy("full-b", lambda d: None)
        for program, directory in ((KESTRUM, a), (CHECK, b)):
            with open("/dev/full", "wb") as full:
                done = subprocess.run([program, "P" + directory + "/", "U", "--json", "--keep=0"], stdout=full,
                                      stderr=subprocess.PIPE, timeout=120)
            self.assertEqual(done.returncode, 0)
            self.assertIn(b"could not be written", done.stderr)
        self.assertNotEqual(tree(a), tree(self.sample), "the pack ran")
        plain = self.copy("full-plain", lambda d: None)
        self.assertEqual(run(KESTRUM, ["P" + plain + "/", "U"])[0], 0)
        self.assertEqual(tree(a), tree(plain))

    def test_bytes_above_127_come_out_as_their_characters(self):
        # A user name in code page 437 ("J\x8eRG": JÄRG) and a directory whose
        # name is not UTF-8 (its bad byte becomes U+FFFD) beside one that is.
        for dirname, shown in ((b"d\xe9", "d\ufffd"), ("dé".encode(), "dé")):
            d = os.path.join(self.scratch.encode(), dirname)
            os.mkdir(d)
            users = record(255, [(1, b"1")]) + record(255, [(1, b"ANNA"), (123, b"00-00-00")]) + \
                record(255, [(1, b"J\x8eRG \xa0\x81"), (122, b"D"), (123, b"00-00-00")])
            write(os.path.join(d, b"USER44.DAT"), users.replace(b"1", b"2", 1))
            code, out, err = run(CHECK, [b"P" + d + b"/", "U", "--json"])
            doc = json.loads(out.decode("utf-8"))
            self.assertEqual(doc["data_directory"], os.path.join(self.scratch, shown))
            dropped = doc["jobs"][0]["dropped_records"]
            self.assertEqual([(r["record"], r["reason"]) for r in dropped], [(2, "deleted")])
            self.assertTrue(dropped[0]["label"].startswith("JÄRG áü"), dropped[0]["label"])
        # A file path in the file database: F K drops the entry whose file is
        # missing, and its path keeps its characters.
        d = os.path.join(self.scratch, "files")
        os.mkdir(d)
        entries = record(170, [(1, b"2")]) + \
            record(170, [(2, os.path.join(d, "HERE.ZIP").encode()), (123, b"01-01-26")]) + \
            record(170, [(2, os.path.join(d, "M\x81LLER.ZIP").encode("latin-1")), (123, b"01-02-26")])
        write(os.path.join(d, "FILES44.DAT"), entries)
        write(os.path.join(d, "HERE.ZIP"), b"PK")
        code, doc = self.document(CHECK, ["P" + d + "/", "F", "K"])
        self.assertEqual(code, 0)
        dropped = doc["jobs"][0]["dropped_records"]
        self.assertEqual([(r["label"], r["reason"]) for r in dropped], [(os.path.join(d, "MüLLER.ZIP"), "missing_file")])

    def test_the_check_gives_every_warning_and_explanation_line_whole(self):
        d = self.copy("warned", lambda d: write(os.path.join(d, "OLD44.DAT"), b"x"))
        code, doc = self.document(CHECK, ["P" + d + "/", "U"])
        self.assertEqual(code, 5)
        warnings = doc["jobs"][0]["warnings"]
        for line in ("exit code 5: access denied: refused, a directory in the way, a name ambiguous in case, "
                     "a rename target that exists, or a file of a stopped run whose owner is not trusted",
                     "OLD44.DAT is already there: a stopped run left it (kestrum-check without a job tells what to do)"):
            self.assertIn(line, warnings)
        self.assertTrue(any(w.startswith("the pack would stop with: Runtime error 005 at ") for w in warnings))
        self.assertTrue(any(w.startswith("two-digit years: years 00-79 count as 1900-1979, so records dated 80-99 "
                                         "never expire: ") for w in warnings), warnings)
        os.remove(os.path.join(d, "OLD44.DAT"))
        # A user file with a second name (a backup's hard link).
        os.link(os.path.join(d, "USER44.DAT"), os.path.join(d, "backup.dat"))
        for job in ("U", "M"):  # M too puts a new user file in place of the old
            code, doc = self.document(CHECK, ["P" + d + "/", job])
            self.assertEqual(code, 0)
            self.assertIn("the file has 2 names (hard links): the pack gives this name a new file and the other names "
                          "keep the old one", doc["jobs"][0]["warnings"])
        old = read(os.path.join(d, "backup.dat"))
        self.assertEqual(run(KESTRUM, ["P" + d + "/", "M"])[0], 0)
        self.assertEqual(read(os.path.join(d, "backup.dat")), old)
        self.assertNotEqual(read(os.path.join(d, "USER44.DAT")), old)

    def test_the_cutoff_is_the_date_the_report_names_whatever_the_day_count(self):
        # The pack's calendar has no 29 February and takes its leap day on
        # 1 January of the year after: day counts a hundred days apart over
        # more than four years meet that, whatever today is.
        for days in range(0, 1700, 100):
            for job in ("U", "M"):
                with self.subTest(days=days, job=job):
                    line = ["P" + self.sample + "/", job, "D:%d" % days]
                    code, doc = self.document(CHECK, line)
                    _, real = self.document(KESTRUM, ["P" + self.copy("cutoff-%s-%d" % (job, days), lambda d: None) +
                                                      "/", job, "D:%d" % days])
                    cutoff = doc["jobs"][0]["cutoff"]
                    self.assertEqual(real["jobs"][0]["cutoff"], cutoff)
                    _, text, _ = run(CHECK, line)
                    shown = re.search(rb"records dated before (\d\d)-(\d\d)-(\d\d) are expired", text)
                    self.assertIsNotNone(shown, text)
                    month, day, year = (int(n) for n in shown.groups())
                    self.assertEqual((int(cutoff[5:7]), int(cutoff[8:10]), int(cutoff[2:4])), (month, day, year))
                    self.assertLessEqual(cutoff, doc["today"])

    def test_a_cutoff_reaching_back_before_2000_is_put_in_this_century(self):
        # A day count that by the calendar reaches into the 1990s (a
        # two-digit year later in the century than today's): the pack's
        # calendar counts years 00-79 as 1900-1979, before 80-99, so it keeps
        # every date from 01-01-00 on and the cutoff is 2000-01-01, never
        # 1999 or 2099; so from the count that reaches 01-01-00 on, and
        # 01-02-00 one day short of it. D:10000 and a count past the oldest
        # day the program counts (which comes out as the days to that day)
        # go by the same rules.
        def pack_day(month, day, year):
            # README "Dates": 1900 plus the two digits, February always 28
            # days, a leap day on 1 January of the year after one divisible
            # by four; the quarter truncated toward zero.
            y = year - 80
            return (y - 1) * 365 + sum(PACK_MONTH_DAYS[:month - 1]) + day + int(y / 4)

        def first_date_kept(cutoff_day):
            for year in range(100):
                for month in range(1, 13):
                    for day in range(1, PACK_MONTH_DAYS[month - 1] + 1):
                        if pack_day(month, day, year) >= cutoff_day:
                            return month, day, year
            return None

        _, doc = self.document(CHECK, ["P" + self.sample + "/", "U"])
        today = datetime.date.fromisoformat(doc["today"])
        today_day = pack_day(today.month, today.day, today.year % 100)
        oldest_day = -32768
        since_2000 = today_day - pack_day(1, 1, 0)
        in_the_1990s = (today - datetime.date(1999, 7, 1)).days
        self.assertGreater(in_the_1990s, since_2000)
        rows = [(since_2000 - 1, "2000-01-02"), (since_2000, "2000-01-01"), (in_the_1990s, "2000-01-01"),
                (10000, None), (today_day - oldest_day + 1000, "2000-01-01")]
        for days, stated in rows:
            cutoff_day = max(today_day - days, oldest_day)
            month, day, year = first_date_kept(cutoff_day)
            expected = "%04d-%02d-%02d" % (today.year - (today.year % 100 - year) % 100, month, day)
            if stated is not None:
                self.assertEqual(expected, stated, "the calendar above")
            for job in ("U", "M"):
                with self.subTest(days=days, job=job):
                    line = ["P" + self.sample + "/", job, "D:%d" % days]
                    _, checked = self.document(CHECK, line)
                    _, real = self.document(KESTRUM, ["P" + self.copy("back-%s-%d" % (job, days), lambda d: None) +
                                                      "/", job, "D:%d" % days])
                    for doc in (checked, real):
                        self.assertEqual(doc["jobs"][0]["cutoff"], expected, doc["program"])
                        self.assertEqual(doc["jobs"][0]["options"]["days"], today_day - cutoff_day, doc["program"])
                    _, text, _ = run(CHECK, line)
                    self.assertIn(b"records dated before %02d-%02d-%02d are expired" % (month, day, year), text)

    def test_without_a_job_the_check_lists_every_job_and_the_leftovers(self):
        d = self.copy("all", lambda d: write(os.path.join(d, "header.dat"), b"new"))
        code, doc = self.document(CHECK, ["P" + d + "/"])
        self.assertEqual([j["job"] for j in doc["jobs"]], ["U", "M", "F", "B", "D"])
        self.assertEqual([l["name"] for l in doc["leftovers"]], ["header.dat"])
        self.assertTrue(doc["leftovers"][0]["meaning"])


    # A stopped run's state after its record: what a plain pack of the job
    # writes, under the work names, beside the old files, and the record.
    # SETS: the live and work names of each job's set, in the record's order
    # (role 0 the packed file, 1 M's text file, 2 M's user file).
    SETS = {"U": [("USER44.DAT", "USER44N.DAT")],
            "M": [("HEADER44.DAT", "HEADER.DAT"), ("MSG44.DAT", "MSG.DAT"), ("USER44.DAT", "USER44N.DAT")],
            "F": [("FILES44.DAT", "FILES44N.DAT")],
            "B": [("BLTS44.DAT", "BLTS44N.DAT")],
            "D": [("DOORS44.DAT", "DOORS44N.DAT")]}

    def stopped_set(self, name, job, new_at_live):
        """A stopped run's set with its record: each new file (what a plain
        pack of the job writes) under its work name, or, once the swap is
        done and before the record went, under its live name."""
        packed = self.copy(name + "-packed", lambda d: None)
        self.assertEqual(run(KESTRUM, ["P" + packed + "/", job])[0], 0)
        d = self.copy(name, lambda d: None)
        files = []
        for role, (live, work) in enumerate(self.SETS[job]):
            old, new = read(os.path.join(d, live)), read(os.path.join(packed, live))
            self.assertNotEqual(old, new, live)
            write(os.path.join(d, live if new_at_live else work), new)
            files.append((role, live, work, old, new))
        write(os.path.join(d, "KESTRUM.RUN"), run_record(job, files))
        return d, packed

    def stopped_in_swap(self, name, job):
        return self.stopped_set(name, job, False)

    def swapped_before_the_record_went(self, name, job):
        return self.stopped_set(name, job, True)

    def test_after_a_swap_whose_record_stayed_both_programs_list_the_healed_files(self):
        # The heal finds the swap done and only removes the record; the run
        # still finished the stopped run, so its files are listed by both.
        for stopped in "UMFBD":
            for job in "UMFBD":
                with self.subTest(stopped=stopped, job=job):
                    d, packed = self.swapped_before_the_record_went("swapped-%s-%s" % (stopped, job), stopped)
                    before = tree(d)
                    code, check = self.document(CHECK, ["P" + d + "/", job])
                    self.assertEqual(tree(d), before, "kestrum-check changed the tree")
                    real_code, real = self.document(KESTRUM, ["P" + d + "/", job])
                    self.assertEqual((code, real_code), (0, 0))
                    healed = {"job": stopped, "outcome": "finished", "files": [live for live, _ in self.SETS[stopped]]}
                    self.assertEqual((check["jobs"][0]["healed"], real["jobs"][0]["healed"]), (healed, healed))
                    for key in ("files", "records", "last_read_moved"):
                        self.assertEqual(check["jobs"][0][key], real["jobs"][0][key], key)
                    listed = [f["name"] for f in real["jobs"][0]["files"]]
                    for live, _ in self.SETS[stopped]:
                        self.assertIn(live, listed)
                    self.assertNotIn("KESTRUM.RUN", listed)
                    self.assertEqual(run(KESTRUM, ["P" + packed + "/", job])[0], 0)
                    self.assertEqual(tree(d), tree(packed))

    def test_a_heal_is_told_in_the_job_and_the_record_among_the_leftovers(self):
        cases = [  # stopped job, the job run next, what the heal does
            ("U", "U", "finished"),
            ("M", "B", "finished"),
            ("U", "D", "undone"),
        ]
        for stopped, job, outcome in cases:
            with self.subTest(stopped=stopped, job=job, outcome=outcome):
                name = "heal-%s-%s" % (stopped, job)
                d, packed = self.stopped_in_swap(name, stopped)
                if outcome == "undone":  # the new content gone: the old files stay
                    os.remove(os.path.join(d, self.SETS[stopped][0][1]))
                    packed = self.copy(name + "-clean", lambda d: None)
                before = tree(d)
                code, doc = self.document(CHECK, ["P" + d + "/"])
                self.assertEqual(code, 0)
                left = {l["name"]: l["meaning"] for l in doc["leftovers"]}
                expected = ["KESTRUM.RUN"] + [work for _, work in self.SETS[stopped]]
                if outcome == "undone":
                    expected.remove(self.SETS[stopped][0][1])
                self.assertEqual(sorted(left), sorted(expected))
                self.assertIn("record of a run", left["KESTRUM.RUN"])
                # Each job of the no-job form runs on the stopped state, so each
                # heals it first.
                healed = {"job": stopped, "outcome": outcome, "files": [live for live, _ in self.SETS[stopped]]}
                self.assertEqual([j["healed"] for j in doc["jobs"]], [healed] * 5)
                code, check = self.document(CHECK, ["P" + d + "/", job])
                self.assertEqual((code, check["jobs"][0]["healed"]), (0, healed))
                self.assertEqual(tree(d), before, "kestrum-check changed the tree")
                # The heal's screen line goes into the document alone (one line
                # on standard output, checked by document()).
                code, real = self.document(KESTRUM, ["P" + d + "/", job])
                self.assertEqual((code, real["jobs"][0]["healed"]), (0, healed))
                for key in ("files", "records", "last_read_moved", "exit_code", "error"):
                    self.assertEqual(check["jobs"][0][key], real["jobs"][0][key], key)
                # The tree is what the stopped job and then the asked job leave
                # when each runs cleanly.
                self.assertEqual(run(KESTRUM, ["P" + packed + "/", job])[0], 0)
                self.assertEqual(tree(d), tree(packed))
                # Without --json the line comes first on the screen.
                self.assertTrue(run(KESTRUM, ["P" + self.stopped_in_swap(name + "-plain", stopped)[0] + "/", job])[1]
                                .startswith(b"KESTRUM.RUN: finished the " + stopped.encode() + b" run"))

    def test_heal_alone_gives_healed_and_no_job(self):
        """--heal: the document's healed tells what the heal did, kestrum-check's what it would do."""
        cases = [  # the state, then healed, the exit code and the error's code
            ("nothing", None, 0, None),
            ("finish", {"job": "U", "outcome": "finished", "files": ["USER44.DAT"]}, 0, None),
            ("neither", None, 5, 5),
        ]
        for name, healed, exit_code, error in cases:
            with self.subTest(state=name):
                if name == "nothing":
                    d = self.copy("heal-alone-" + name, lambda d: None)
                else:
                    d, _ = self.stopped_in_swap("heal-alone-" + name, "U")
                if name == "neither":
                    with open(os.path.join(d, "USER44.DAT"), "ab") as f:
                        f.write(b"x")
                before = tree(d)
                code, check = self.document(CHECK, ["P" + d + "/", "--heal"])
                self.assertEqual(tree(d), before, "kestrum-check changed the tree")
                code_real, real = self.document(KESTRUM, ["P" + d + "/", "--heal"])
                for doc, got in ((check, code), (real, code_real)):
                    self.assertEqual((got, doc["healed"], doc["jobs"], doc["usage"]), (exit_code, healed, [], False))
                    self.assertEqual(doc["error"] and doc["error"]["code"], error)
                if exit_code != 0:
                    self.assertEqual(tree(d), before)
                    self.assertRegex(real["error"]["text"], r"^Runtime error 005 at ")
        # A job beside it: 1, nothing read.
        for program in (KESTRUM, CHECK):
            code, doc = self.document(program, ["P" + self.sample + "/", "U", "--heal"])
            self.assertEqual((code, doc["error"]["code"], doc["jobs"]), (1, 1, []))
            self.assertIn("--heal", doc["error"]["text"])

    def test_a_heal_that_cannot_finish_stops_both_programs_with_5(self):
        d, _ = self.stopped_in_swap("heal-stops", "U")
        # The BBS wrote the user file after the record: neither old nor new.
        with open(os.path.join(d, "USER44.DAT"), "ab") as f:
            f.write(b"x")
        before = tree(d)
        for program in (CHECK, KESTRUM):
            for job in (["U"], ["F", "K"]):
                code, doc = self.document(program, ["P" + d + "/"] + job)
                self.assertEqual((code, doc["error"], len(doc["jobs"])), (5, None, 1))
                job_doc = doc["jobs"][0]
                self.assertEqual((job_doc["exit_code"], job_doc["error"]["code"], job_doc["healed"]), (5, 5, None))
                self.assertIsNone(job_doc["files"])
                self.assertEqual(tree(d), before)
        code, doc = self.document(CHECK, ["P" + d + "/"])
        self.assertEqual([(j["exit_code"], j["healed"]) for j in doc["jobs"]], [(5, None)] * 5)
        self.assertIn("KESTRUM.RUN", [l["name"] for l in doc["leftovers"]])
        self.assertEqual(tree(d), before)

if __name__ == "__main__":
    runner = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=1)
    result = runner.result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
