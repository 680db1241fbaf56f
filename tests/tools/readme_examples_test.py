"""The README's quick start against the files the package ships and the real programs.

Each example the README shows under a marker line "<!-- examples/NAME -->" is, byte for byte
(but for a batch file's CR LF), the file examples/NAME that the package installs, and every file
of examples/ is shown. The nightly script, as the README writes it, runs on a fresh sample under
cron's environment (env -i, nothing but a PATH of /usr/bin:/bin behind the programs): silent and
0 when every job goes through, 75 with its lines while another run holds the data directory, the
job's own code with its report where a person must look, the tree unchanged by a stop.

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

    def nightly(self, directory):
        done = subprocess.run(["env", "-i", "PATH=" + self.bin + ":/usr/bin:/bin", self.script, directory + "/"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        return done.returncode, done.stdout.decode("utf-8", "replace")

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

    def test_a_held_directory_is_try_again_later(self):
        data = self.sample("held")
        before = tree(data)
        held = os.open(data, os.O_RDONLY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            code, said = self.nightly(data)
        finally:
            os.close(held)
        self.assertEqual(code, 75, said)
        lines = said.splitlines()
        self.assertEqual(lines[0], "kestrum U D:90: try again later (exit code 75)")
        self.assertTrue(lines[1].startswith("The data directory is held by another run (process %d" % os.getpid()), said)
        self.assertNotIn("\r", said)
        self.assertEqual(tree(data), before)
        # Later the same night the script goes through.
        self.assertEqual(self.nightly(data), (0, ""))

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


if __name__ == "__main__":
    unittest.main()
