"""The README's quick start against the files the package ships and the real programs.

Each example the README shows under a marker line "<!-- examples/NAME -->" is, byte for byte
(but for a batch file's CR LF), the file examples/NAME that the package installs, and every file
of examples/ is shown. The nightly script, as the README writes it, runs on a fresh sample under
cron's environment (env -i, nothing but a PATH of /usr/bin:/bin behind the programs): silent and
0 when every job goes through; a job that ends with 75 tried again after a wait (a stand-in for
sleep notes the waits) and going through once the other run lets go, or told with its lines
after its last try while the other jobs go on, to end with 75; the job's own code with its
report where a person must look, the jobs after it not run, the tree unchanged by a stop.

Usage: readme_examples_test.py SOURCE_DIR KESTRUM KESTRUM_CHECK KESTRUM_SAMPLE
"""
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

JOBS = ("U D:90", "M K D:30", "F", "B", "D")

# Notes each wait; lets the process in HOLDER go (where one is named) and waits until the data
# directory is free, so the next try finds it so.
STAND_IN_SLEEP = """#!/bin/sh
echo "$*" >> "$SLEEPS"
if [ -n "${HOLDER:-}" ]; then
  kill "$HOLDER"
  until flock -n "$HELD" true; do :; done
fi
"""

SOURCE, KESTRUM, CHECK, SAMPLE = sys.argv[1:5]
del sys.argv[1:5]


def readme_examples():
    """{name: text} of every block the README shows under an examples marker."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    blocks = {}
    for match in re.finditer(r"<!-- examples/(\S+) -->\n```[a-z]*\n(.*?)```\n", text, re.S):
        blocks[match.group(1)] = match.group(2)
    return blocks


def tree(directory):
    files = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    return files


class ReadmeExamples(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kestrum-readme-")
        # The programs where the script finds them, ahead of cron's own PATH.
        self.bin = os.path.join(self.scratch, "bin")
        os.mkdir(self.bin)
        for program in (KESTRUM, CHECK):
            os.symlink(os.path.abspath(program), os.path.join(self.bin, os.path.basename(program)))
        self.sleeps = os.path.join(self.scratch, "sleeps")
        with open(os.path.join(self.bin, "sleep"), "w", encoding="utf-8") as f:
            f.write(STAND_IN_SLEEP)
        os.chmod(os.path.join(self.bin, "sleep"), 0o755)
        self.script = os.path.join(self.scratch, "kestrum-nightly")
        with open(self.script, "w", encoding="utf-8") as f:
            f.write(readme_examples()["kestrum-nightly"])
        os.chmod(self.script, 0o755)

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def sample(self, name):
        directory = os.path.join(self.scratch, name)
        subprocess.run([SAMPLE, directory], check=True)
        return directory

    def nightly(self, directory, *settings):
        """Runs the script under cron's environment, with settings ("NAME=value") besides."""
        done = subprocess.run(["env", "-i", "PATH=" + self.bin + ":/usr/bin:/bin", "SLEEPS=" + self.sleeps]
                              + list(settings) + [self.script, directory + "/"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def waits(self):
        """The waits the script asked for, in seconds."""
        if not os.path.exists(self.sleeps):
            return []
        with open(self.sleeps, encoding="utf-8") as f:
            return f.read().split()

    def hold(self, directory):
        """Another process holding the data directory, as another run would; it lets go when killed."""
        holder = subprocess.Popen([sys.executable, "-c", "import fcntl, os, sys\n"
                                   "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                   "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                                   "print('held', flush=True)\n"
                                   "sys.stdin.read()\n", directory],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        return holder

    def test_every_example_is_the_file_the_package_ships(self):
        blocks = readme_examples()
        shipped = sorted(os.listdir(os.path.join(SOURCE, "examples")))
        self.assertEqual(sorted(blocks), shipped, "each file of examples/ is shown once in the README")
        for name in shipped:
            with open(os.path.join(SOURCE, "examples", name), "rb") as f:
                content = f.read().decode("utf-8")
            if name.endswith(".bat"):
                self.assertTrue(all(line.endswith("\r") for line in content.split("\n")[:-1]), name + " ends lines in CR LF")
                content = content.replace("\r\n", "\n")
            self.assertEqual(blocks[name], content, name)
        self.assertTrue(os.access(os.path.join(SOURCE, "examples", "kestrum-nightly"), os.X_OK))

    def test_the_script_passes_shellcheck(self):
        if shutil.which("shellcheck") is None:
            self.skipTest("shellcheck is not installed (.ci/run installs it)")
        done = subprocess.run(["shellcheck", self.script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(done.returncode, 0, done.stdout.decode())

    def test_a_night_that_goes_through_says_nothing(self):
        data = self.sample("data")
        code, said = self.nightly(data)
        self.assertEqual((code, said), (0, ""))
        with open(os.path.join(data, "USER44.DAT"), "rb") as f:
            self.assertEqual(f.read(6).rstrip(b"\0"), b"5", "the users were packed")
        # Every job again on the packed files: nothing left to drop, still silent.
        self.assertEqual(self.nightly(data), (0, ""))

    def test_a_held_directory_is_tried_again_and_goes_through_once_let_go(self):
        data = self.sample("let-go")
        holder = self.hold(data)
        code, said = self.nightly(data, "HOLDER=%d" % holder.pid, "HELD=" + data)
        self.assertEqual((code, said), (0, ""), "silent once the second try went through")
        self.assertEqual(self.waits(), ["300"], "one wait, of the default five minutes")
        with open(os.path.join(data, "USER44.DAT"), "rb") as f:
            self.assertEqual(f.read(6).rstrip(b"\0"), b"5", "the users were packed")

    def test_a_directory_held_all_night_is_told_job_by_job_and_ends_with_75(self):
        data = self.sample("held")
        before = tree(data)
        holder = self.hold(data)
        code, said = self.nightly(data, "KESTRUM_TRIES=3", "KESTRUM_TRY_WAIT=7")
        self.assertEqual(code, 75, said)
        self.assertEqual(self.waits(), ["7"] * 2 * len(JOBS), "two waits before each job's third try")
        told = [line for line in said.splitlines() if line.startswith("kestrum ")]
        self.assertEqual(told, ["kestrum %s: try again later (exit code 75, try 3 of 3)" % job for job in JOBS],
                         "each job told, the others gone on with")
        lines = said.splitlines()
        self.assertTrue(lines[1].startswith("The data directory is held by another run (process %d" % holder.pid), said)
        self.assertNotIn("\r", said)
        self.assertEqual(tree(data), before)
        holder.kill()
        holder.wait()
        # Later the same night the script goes through.
        self.assertEqual(self.nightly(data), (0, ""))

    def test_the_tries_turned_off_tell_a_75_at_once(self):
        data = self.sample("once")
        self.hold(data)
        code, said = self.nightly(data, "KESTRUM_TRIES=1")
        self.assertEqual(code, 75, said)
        self.assertEqual(self.waits(), [], "no wait: the systemd unit starts the service again instead")
        self.assertEqual(said.splitlines()[0], "kestrum U D:90: try again later (exit code 75, try 1 of 1)")

    def test_a_stop_that_needs_a_person_is_told_with_its_report(self):
        data = self.sample("stop")
        with open(os.path.join(data, "OLD44.DAT"), "wb") as f:
            f.write(b"an older version's work file")
        before = tree(data)
        code, said = self.nightly(data)
        self.assertEqual(code, 5, said)
        self.assertEqual(said.splitlines()[0],
                         "kestrum U D:90: stopped with exit code 5: look before the board runs the next pack")
        self.assertIn("the pack would stop with: Runtime error 005 at ", said)
        self.assertEqual(tree(data), before, "nothing was packed after the stop, the first job's files included")
        self.assertEqual(self.waits(), [], "a job that needs a person is not tried again")
        self.assertEqual(len([line for line in said.splitlines() if line.startswith("kestrum ")]), 1,
                         "the jobs after it are not run")


if __name__ == "__main__":
    unittest.main()
