"""The bash completion of kestrum and kestrum-check (completion/kestrum), run as bash runs it.

Each case loads the completion in a bash of its own, sets the line and the cursor as bash sets
them for a completion (COMP_LINE, COMP_POINT, COMP_WORDS split at bash's word breaks, COMP_CWORD)
and calls the function the completion registered for the program; the replies are what bash
would put in place of the word under the cursor. The "--" words it offers are the ones the
program's own --help lists, so a word added to the programs and not to the completion fails here.

Usage: completion_test.py SOURCE_DIR KESTRUM KESTRUM_CHECK
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE, KESTRUM, CHECK = (os.path.abspath(a) for a in sys.argv[1:4])
del sys.argv[1:4]
COMPLETION = os.path.join(SOURCE, "completion", "kestrum")

# Loads the completion, splits the line as bash does for a completion (at blanks, and with = and
# : as words of their own), calls the function bash would call for the program and prints the
# replies and whether a blank follows them.
COMPLETE = r'''
source "$1" || exit 99
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
COMP_WORDS=()
rest=$COMP_LINE
while [[ -n $rest ]]; do
  if [[ $rest =~ ^[[:space:]]+ ]]; then rest=${rest:${#BASH_REMATCH}}; continue; fi
  if [[ $rest =~ ^[=:] ]]; then COMP_WORDS+=("${BASH_REMATCH}"); rest=${rest:1}; continue; fi
  [[ $rest =~ ^[^[:space:]=:]+ ]]; COMP_WORDS+=("${BASH_REMATCH}"); rest=${rest:${#BASH_REMATCH}}
done
[[ $COMP_LINE == *[[:space:]] ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
function=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[[ -n $function ]] || exit 98
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''


def complete(line, cwd):
    done = subprocess.run(["bash", "--norc", "--noprofile", "-c", COMPLETE, "complete", COMPLETION, line], cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    if done.returncode != 0:
        raise AssertionError("%r: exit %d: %s" % (line, done.returncode, done.stderr.decode()))
    return [reply for reply in done.stdout.decode().split("\n") if reply]


def dash_words_of(program):
    """The "--" words the program's --help lists, a word that takes a value with its "="."""
    said = subprocess.run([program, "--help"], stdout=subprocess.PIPE, check=True).stdout.decode()
    return sorted(set(re.findall(r"^  (--[a-z-]+=?)", said, re.M)))


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kestrum-completion-")
        for folder in ("srv/bbs/data", "srv/board", "srv/spc data", "logs"):
            os.makedirs(os.path.join(cls.scratch, folder))
        with open(os.path.join(cls.scratch, "kestrum.log"), "w", encoding="utf-8"):
            pass

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def replies(self, line):
        return complete(line, self.scratch)

    def test_it_passes_shellcheck(self):
        if shutil.which("shellcheck") is None:
            self.skipTest("shellcheck is not installed (.ci/run installs it)")
        done = subprocess.run(["shellcheck", COMPLETION], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(done.returncode, 0, done.stdout.decode())

    def test_the_dash_words_are_the_programs_own(self):
        for program, name in ((KESTRUM, "kestrum"), (CHECK, "kestrum-check")):
            words = dash_words_of(program)
            self.assertIn("--help", words, "the words read from --help")
            self.assertEqual(sorted(self.replies(name + " --")), words, name)

    def test_replies(self):
        s = self.scratch
        cases = [
            # A word that takes a value gets its "=", the value after it (bash replaces what follows the =).
            ("kestrum --ke", ["--keep="]),
            ("kestrum --keep=", [str(n) for n in range(10)]),
            ("kestrum --keep=4", ["4"]),
            ("kestrum-check --l", ["--list", "--log="]),
            ("kestrum --l", ["--log="]),
            ("kestrum --log=kes", ["kestrum.log"]),
            ("kestrum --log=lo", ["logs/"]),
            # Folders after the P glued to the path, the P kept, a blank in a name escaped.
            ("kestrum P" + s + "/srv/b", ["P" + s + "/srv/bbs/", "P" + s + "/srv/board/"]),
            ("kestrum p" + s + "/srv/bb", ["p" + s + "/srv/bbs/"]),
            ("kestrum P" + s + "/srv/sp", ["P" + s + "/srv/spc\\ data/"]),
            ("kestrum-check --json P" + s + "/srv/bbs/d", ["P" + s + "/srv/bbs/data/"]),
            # The jobs, first or after the path; then the options of the job given.
            ("kestrum ", ["U", "M", "F", "B", "D"]),
            ("kestrum P/srv/bbs/data/ ", ["U", "M", "F", "B", "D"]),
            ("kestrum P/srv/bbs/data/ m", ["M"]),
            ("kestrum P/srv/bbs/data/ U ", ["D:"]),
            ("kestrum P/srv/bbs/data/ M ", ["K", "D:"]),
            ("kestrum P/srv/bbs/data/ /F --json ", ["D", "K", "R"]),
            ("kestrum-check B ", []),
            ("kestrum P/srv/bbs/data/ M K d", ["D:"]),
            # No folders for a parameter after the path.
            ("kestrum P/srv/bbs/data/ P", []),
        ]
        for line, expected in cases:
            self.assertEqual(sorted(self.replies(line)), sorted(expected), line)


if __name__ == "__main__":
    unittest.main()
