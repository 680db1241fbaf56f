"""The shell commands the README and the manual pages show, run as pasted.

A block meant to be run is marked in its source: in the README an HTML comment on the line before
it, "<!-- run -->" (a crontab line: "<!-- run as cron -->"), in a manual page a roff comment
'.\\" run' before its .nf block, or before the .B lines of .TP or .RS entries. Each document's
marked blocks run in the order they come, in one scratch folder that stands for the machine: the
paths the text gives (/srv/..., /tmp/..., /var/...) are rewritten into it, where the board's data
directories are samples of kestrum-sample and the drives of the file library (mapped, as a
sysop's profile would map them) hold its files, and the
programs, systemctl and runuser are on PATH (systemctl and runuser as stand-ins that note their
calls; the board's account is the one running the test). A block fails on a command not found
or an exit the text does not predict ("exit N" in the marker; 0 without it; the block stops at
its first failing command). A crontab line runs as cron would: "env -i PATH=... sh -c", with
the PATH the crontab sets, and examples/kestrum.crontab's line packs a sample.

Usage: doc_commands_test.py SOURCE_DIR KESTRUM KESTRUM_CHECK KESTRUM_SAMPLE
"""
import grp
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE, KESTRUM, CHECK, SAMPLE = (os.path.abspath(a) for a in sys.argv[1:5])
del sys.argv[1:5]

# The board's data directories the texts name, made as samples; the file library of drives C:
# and D: (the sample's entries, but one whose file is missing).
SAMPLES = ("srv/bbs/data", "srv/spc data", "srv/dos/c/BBS", "srv/dos/c/MORVA")
LIBRARY = ("srv/dos/c/FILES/GAMES/TETRIS.ZIP", "srv/dos/c/FILES/UTIL/PKZIP204.EXE",
           "srv/dos/c/FILES/TEXT/BBSLIST.TXT", "srv/dos/d/UPLOADS/ANSIART.ZIP")
USER = pwd.getpwuid(os.getuid()).pw_name
GROUP = grp.getgrgid(os.getgid()).gr_name

STAND_INS = {
    # Notes each call; the board's unit is stopped and started as asked.
    "systemctl": '#!/bin/sh\necho "systemctl $*" >> "$STAND_IN_CALLS"\n',
    # runuser -u ACCOUNT -- COMMAND...: notes the account and runs the command as the test's own.
    "runuser": '#!/bin/sh\n[ "$1" = -u ] || exit 125\necho "runuser -u $2" >> "$STAND_IN_CALLS"\n'
               'shift 2\n[ "$1" = -- ] && shift\nexec "$@"\n',
}


def roff_text(line):
    for escape, text in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\&", ""), ("\\e", "\\")):
        line = line.replace(escape, text)
    return line


def readme_blocks(text):
    """[(marker, [lines])] of every marked indented block of the README."""
    blocks = []
    lines = text.split("\n")
    for i, line in enumerate(lines):
        marker = re.fullmatch(r"<!-- (run\b.*?) -->", line)
        if not marker:
            continue
        j = i + 1
        while j < len(lines) and lines[j] == "":
            j += 1
        block = []
        while j < len(lines) and lines[j].startswith("    "):
            block.append(lines[j][4:])
            j += 1
        blocks.append((marker.group(1), block))
    return blocks


def manual_blocks(text):
    """[(marker, [lines])] of every marked block of a manual page's source."""
    blocks = []
    lines = text.split("\n")
    for i, line in enumerate(lines):
        marker = re.match(r'\.\\" (run\b[^:]*)', line)
        if not marker:
            continue
        block = []
        j = i + 1
        if lines[j] == ".nf":
            j += 1
            while lines[j] != ".fi":
                block.append(roff_text(lines[j]))
                j += 1
        else:
            while j < len(lines) and not lines[j].startswith((".SH", ".PP")):
                if lines[j - 1] in (".TP", ".RS") and lines[j].startswith(".B "):
                    block.append(roff_text(lines[j][3:]))
                j += 1
        blocks.append((marker.group(1), block))
    return blocks


def expected_exit(marker):
    found = re.search(r"exit (\d+)", marker)
    return int(found.group(1)) if found else 0


def cron_command(line):
    """The command of a crontab line of /etc/cron.d (five times, the account, the command), as
    cron gives it to sh: an escaped % is a %."""
    fields = line.split(None, 6)
    return fields[6].replace("\\%", "%")


class Machine:
    """A scratch folder standing for the machine the texts speak of."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kestrum-docs-")
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin)
        for program in (KESTRUM, CHECK, SAMPLE):
            os.symlink(program, os.path.join(self.bin, os.path.basename(program)))
        for name, text in STAND_INS.items():
            self.add_program(name, text)
        for sample in SAMPLES:
            subprocess.run([SAMPLE, self.path(sample)], check=True, stdout=subprocess.DEVNULL)
        for name in LIBRARY:
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            with open(self.path(name), "wb") as f:
                f.write(b"a file of the library")
        os.makedirs(self.path("tmp"))
        self.calls = self.path("stand-in-calls")

    def path(self, name):
        return os.path.join(self.root, name)

    def add_program(self, name, text):
        with open(os.path.join(self.bin, name), "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(os.path.join(self.bin, name), 0o755)

    def rewrite(self, command):
        """The text's paths into the scratch folder, the board's account the test's own."""
        command = re.sub(r"(^|[\s'\"=P])/(srv|tmp|var)/", lambda m: m.group(1) + self.root + "/" + m.group(2) + "/",
                         command)
        return command.replace("-o bbs -g bbs", "-o %s -g %s" % (USER, GROUP))

    def environment(self, path):
        return {"PATH": path, "HOME": self.root, "STAND_IN_CALLS": self.calls,
                "KESTRUM_DRIVE_C": self.path("srv/dos/c"), "KESTRUM_DRIVE_D": self.path("srv/dos/d"), "LC_ALL": "C"}

    def run(self, shell, script, path):
        return subprocess.run([shell, "-e", "-c", script], cwd=self.path("srv/bbs/data"), env=self.environment(path),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class MarkedBlocks(unittest.TestCase):
    def run_document(self, name, blocks, least):
        self.assertGreaterEqual(len(blocks), least, name + ": its marked blocks")
        machine = Machine()
        try:
            for marker, block in blocks:
                self.assertTrue(block, "%s: a marker without a block (%s)" % (name, marker))
                if marker.startswith("run as cron"):
                    # cron's own PATH, the programs where the package puts them standing in the stand-ins' folder.
                    for line in block:
                        self.check(machine, name, line, machine.run("sh", machine.rewrite(cron_command(line)),
                                                                    machine.bin + ":/usr/bin:/bin"), marker)
                    continue
                script = machine.rewrite("\n".join(block))
                self.check(machine, name, "\n".join(block), machine.run("bash", script, machine.bin + ":/usr/bin:/bin"),
                           marker)
        finally:
            machine.remove()

    def check(self, machine, name, shown, done, marker):
        said = done.stdout.decode("utf-8", "replace")
        self.assertNotRegex(said, r"(command not found|: not found)", "%s:\n%s\n%s" % (name, shown, said))
        self.assertEqual(done.returncode, expected_exit(marker), "%s:\n%s\n%s" % (name, shown, said))

    def test_the_readme(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            self.run_document("README.md", readme_blocks(f.read()), 6)

    def test_the_manual_pages(self):
        for page, least in (("kestrum.1.in", 1), ("kestrum-check.1.in", 2), ("kestrum-sample.1.in", 1)):
            with open(os.path.join(SOURCE, "man", page), encoding="utf-8") as f:
                self.run_document(page, manual_blocks(f.read()), least)

    def test_a_dos_path_in_a_marked_block_is_quoted(self):
        # Unquoted, bash takes "\ " for a blank inside the word: the path and the job become one parameter.
        machine = Machine()
        try:
            done = machine.run("bash", machine.rewrite("KESTRUM_DRIVE_C=/srv/dos/c kestrum PC:\\MORVA\\ M K D:30"),
                               machine.bin + ":/usr/bin:/bin")
            self.assertEqual(done.returncode, 1, done.stdout)
            done = machine.run("bash", machine.rewrite("KESTRUM_DRIVE_C=/srv/dos/c kestrum 'PC:\\MORVA\\' M K D:30"),
                               machine.bin + ":/usr/bin:/bin")
            self.assertEqual(done.returncode, 0, done.stdout)
        finally:
            machine.remove()


class TheCrontab(unittest.TestCase):
    """examples/kestrum.crontab as cron runs it: its own PATH, nothing else in the environment."""

    def setUp(self):
        with open(os.path.join(SOURCE, "examples", "kestrum.crontab"), encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines() if line and not line.startswith("#")]
        self.path = next(line[5:] for line in lines if line.startswith("PATH="))
        self.job = next(line for line in lines if re.match(r"[\d*]", line))

    def test_what_the_line_calls_is_on_its_path(self):
        # Where this machine has them, its PATH alone finds them (runuser is in /usr/sbin).
        for program in re.findall(r"(?:^|; )(\w+)", cron_command(self.job)):
            if shutil.which(program, path="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"):
                self.assertIsNotNone(shutil.which(program, path=self.path), program + " on the crontab's PATH")
        self.assertIn("/usr/local/bin", self.path.split(":"), "kestrum-nightly, installed as the README says")
        self.assertIn("/usr/bin", self.path.split(":"), "kestrum from the package")

    def test_the_line_packs_a_sample(self):
        machine = Machine()
        try:
            with open(os.path.join(SOURCE, "examples", "kestrum-nightly"), encoding="utf-8") as f:
                machine.add_program("kestrum-nightly", f.read())
            done = subprocess.run(["env", "-i", "PATH=" + machine.bin + ":" + self.path, "STAND_IN_CALLS=" + machine.calls,
                                   "sh", "-c", machine.rewrite(cron_command(self.job))],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            self.assertEqual((done.returncode, done.stdout), (0, b""), "cron mails nothing")
            with open(machine.calls, encoding="utf-8") as f:
                self.assertEqual(f.read().splitlines(), ["systemctl stop bbs", "runuser -u bbs", "systemctl start bbs"])
            with open(machine.path("srv/bbs/data/USER44.DAT"), "rb") as f:
                self.assertEqual(f.read(6).rstrip(b"\0"), b"5", "the users were packed")
        finally:
            machine.remove()


class TheLogrotateRule(unittest.TestCase):
    """examples/kestrum.logrotate, its path and account rewritten, rotates a log kestrum wrote."""

    def test_it_rotates_the_log(self):
        if shutil.which("logrotate", path="/usr/sbin:/usr/bin:/sbin:/bin") is None:
            self.skipTest("logrotate is not installed (.ci/run installs it)")
        machine = Machine()
        try:
            with open(os.path.join(SOURCE, "examples", "kestrum.logrotate"), encoding="utf-8") as f:
                rule = machine.rewrite(f.read()).replace("bbs bbs", "%s %s" % (USER, GROUP))
            os.makedirs(machine.path("var/log/kestrum"), mode=0o755)
            log = machine.path("var/log/kestrum/kestrum.log")
            done = machine.run("sh", machine.rewrite("kestrum P/srv/bbs/data/ B --log=/var/log/kestrum/kestrum.log"),
                               machine.bin + ":/usr/bin:/bin")
            self.assertEqual(done.returncode, 0, done.stdout)
            with open(machine.path("rule"), "w", encoding="utf-8") as f:
                f.write(rule)
            os.chmod(machine.path("rule"), 0o644)
            done = subprocess.run([shutil.which("logrotate", path="/usr/sbin:/usr/bin:/sbin:/bin"), "-f", "-s",
                                   machine.path("state"), machine.path("rule")],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            self.assertEqual(done.returncode, 0, done.stdout)
            with open(log + ".1", encoding="utf-8") as f:
                self.assertIn("program=kestrum", f.read(), "the run's line moved on")
            self.assertEqual(os.stat(log).st_size, 0, "a fresh log in its place")
            self.assertEqual(os.stat(log).st_mode & 0o777, 0o600)
        finally:
            machine.remove()


if __name__ == "__main__":
    unittest.main()
