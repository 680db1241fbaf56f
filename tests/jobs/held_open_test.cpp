// Another process beside a pack, on the real binary (Linux). A data file it
// holds open before the pack stops the run with 75 before anything is made
// (and kestrum-check says so first). One it opens during the pack (the BBS
// shim, support/bbs_shim.cpp, starts the opener at a chosen moment) waits
// for the run: before the swap the run undoes itself and stops with 75, the
// opener then finds the old file live; during the swap the run finishes it
// first. The tree ends as the other process left it or as the pack left it,
// never a mix. A run that is not the files' owner gets no lease: it looks
// for holders in /proc as far as it may see, and the check before the swap
// stands as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "records/catalogue.h"
#include "records/run_record.h"
#include "support/e2e.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using Account = std::pair<uid_t, gid_t>;

struct Trial {
  char Job;
  FileRole Role;
};

constexpr Trial Trials[] = {
    {'U', FileRole::Data}, {'B', FileRole::Data},     {'D', FileRole::Data},  {'F', FileRole::Data},
    {'M', FileRole::Data}, {'M', FileRole::DataText}, {'M', FileRole::Users},
};

std::string NameOf(const Trial& trial) { return std::string(FileNameOf(trial.Job, trial.Role)); }

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A process that holds a file open (for reading, or for writing) until the
// test ends: a sleep started with the file as its standard input or output,
// as an account when one is given (its own program then, so /proc shows its
// open files to that account).
class Holder {
 public:
  Holder(const fs::path& file, bool forWriting, std::optional<Account> as = {}) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (as && (setgid(as->second) != 0 || setuid(as->first) != 0)) _exit(126);
      const int fd = open(file.c_str(), forWriting ? O_WRONLY : O_RDONLY);
      const char answer = fd >= 0 && dup2(fd, forWriting ? 1 : 0) >= 0 ? 'y' : 'n';
      (void)!write(ready[1], &answer, 1);
      close(ready[1]);
      execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    char answer = 'n';
    if (pid_ > 0 && read(ready[0], &answer, 1) != 1) answer = 'n';
    close(ready[0]);
    opened_ = answer == 'y';
    // The sleep's own program, with the file open.
    for (int i = 0; opened_ && i < 500 && Command() != "sleep"; ++i) usleep(2000);
  }
  ~Holder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool Opened() const { return opened_; }
  pid_t Pid() const { return pid_; }

 private:
  std::string Command() const {
    std::string name = e2e::ReadFile("/proc/" + std::to_string(pid_) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }
  pid_t pid_ = -1;
  bool opened_ = false;
};

std::optional<Account> Nobody() {
  const passwd* user = getpwnam("nobody");
  if (user == nullptr || user->pw_uid == 0) return std::nullopt;
  return std::make_pair(user->pw_uid, user->pw_gid);
}

// The BBS's account and group of the runs as another account.
constexpr uid_t BbsAccount = 4712;
constexpr gid_t BbsGroup = 4712;

// The account nobody in the BBS's group, as a run of another account than
// the files' owner: empty where this run can start programs as it, else why
// not (for the test's skip).
std::string WhyNotAsNobody(Account& as) {
  if (geteuid() != 0) return "running as another user takes root";
  const auto nobody = Nobody();
  if (!nobody) return "no user nobody";
  as = Account{nobody->first, BbsGroup};
  return e2e::ProgramsFor(as.first, as.second).Unreachable;
}

// The data directory and its files given to the BBS's account, open to its
// group (0770, 0660): nobody in that group may pack them but owns none.
void GiveToTheBbs(const e2e::ScratchDir& data) {
  for (const auto& entry : fs::directory_iterator(data.Path())) {
    ASSERT_EQ(chown(entry.path().c_str(), BbsAccount, BbsGroup), 0);
    ASSERT_EQ(chmod(entry.path().c_str(), 0660), 0);
  }
  ASSERT_EQ(chown(data.Path().c_str(), BbsAccount, BbsGroup), 0);
  ASSERT_EQ(chmod(data.Path().c_str(), 0770), 0);
}

// kestrum with the arguments, as the account when one is given (its copy).
e2e::ProcessResult RunPack(const std::vector<std::string>& args, std::optional<Account> as = {},
                       const std::map<std::string, std::string>& environment = {}) {
  e2e::ProcessRequest request;
  request.Argv = {as ? e2e::ProgramsFor(as->first, as->second).Pack : std::string(KESTRUM_BINARY)};
  request.Argv.insert(request.Argv.end(), args.begin(), args.end());
  if (as) request.User = std::make_pair(static_cast<uint32_t>(as->first), static_cast<uint32_t>(as->second));
  request.Environment = environment;
  return e2e::RunProcess(request);
}

e2e::ProcessResult RunCheck(const std::vector<std::string>& args, std::optional<Account> as) {
  e2e::ProcessRequest request;
  request.Argv = {as ? e2e::ProgramsFor(as->first, as->second).Check : std::string(KESTRUM_CHECK_BINARY)};
  request.Argv.insert(request.Argv.end(), args.begin(), args.end());
  if (as) request.User = std::make_pair(static_cast<uint32_t>(as->first), static_cast<uint32_t>(as->second));
  return e2e::RunProcess(request);
}

std::string HeldOpenLine(const std::string& name, pid_t holder) {
  return name + " is open in process " + std::to_string(holder) + " (sleep): is the BBS online? nothing was changed";
}

std::string OpenedLine(const std::string& name) {
  return name + " was opened by another process while the pack ran: is the BBS online? nothing was changed";
}

// Held open before the pack, for reading or for writing, by a process of
// the same account: 75 in every job, the holder named, nothing made or
// changed; kestrum-check predicts it first (RunKestrum holds the check's
// prediction against the run), and --json names the cause.
TEST(HeldOpen, AFileHeldOpenBeforeThePackStopsItWith75InEveryJob) {
  for (const Trial& trial : Trials) {
    for (bool forWriting : {false, true}) {
      const std::string what = std::string(1, trial.Job) + " " + NameOf(trial) + (forWriting ? ", writing" : ", reading");
      e2e::ScratchDir data;
      ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
      const auto before = e2e::TreeOf(data.Path());
      Holder holder(data / NameOf(trial), forWriting);
      ASSERT_TRUE(holder.Opened()) << what;

      const e2e::RunResult run = e2e::RunKestrum({data.PathParameter(), std::string(1, trial.Job)});
      EXPECT_EQ(run.ExitCode, 75) << what << "\n" << run.Output;
      EXPECT_NE(run.Output.find(HeldOpenLine(NameOf(trial), holder.Pid())), std::string::npos) << what << "\n" << run.Output;
      EXPECT_TRUE(e2e::IsRunTimeReport(run.Output, 75)) << what;
      EXPECT_EQ(e2e::TreeOf(data.Path()), before) << what;

      const e2e::ProcessResult json = RunPack({data.PathParameter(), std::string(1, trial.Job), "--json"});
      EXPECT_EQ(json.ExitCode, 75) << what;
      EXPECT_NE(json.Output.find("\"protection\":\"lease\""), std::string::npos) << what << "\n" << json.Output;
      EXPECT_NE(json.Output.find("\"cause\":\"held-open\""), std::string::npos) << what << "\n" << json.Output;
      EXPECT_EQ(e2e::TreeOf(data.Path()), before) << what;
    }
  }
}

// A run with no one beside it says it held the files by a lease.
TEST(HeldOpen, ARunAloneSaysItHeldItsFilesByALease) {
  for (const Trial& trial : Trials) {
    if (trial.Role != FileRole::Data) continue;
    e2e::ScratchDir data;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    const e2e::ProcessResult json = RunPack({data.PathParameter(), std::string(1, trial.Job), "--json"});
    EXPECT_EQ(json.ExitCode, 0) << trial.Job << "\n" << json.Output;
    EXPECT_NE(json.Output.find("\"protection\":\"lease\""), std::string::npos) << trial.Job << "\n" << json.Output;
  }
}

// The opener's command: it notes when it starts, opens the file (cat reads
// it; dd writes the prepared bytes over it in place), notes how long that
// took in nanoseconds, and what it read.
std::string OpenerCommand(const fs::path& file, const fs::path& side, bool writes) {
  const std::string open = writes ? "dd if=" + Quoted(side / "prepared") + " of=" + Quoted(file) +
                                        " conv=notrunc status=none"
                                  : "cat " + Quoted(file) + " > " + Quoted(side / "seen");
  return "s=$(date +%s%N); " + open + "; e=$(date +%s%N); echo $((e - s)) > " + Quoted(side / "wait");
}

e2e::ProcessResult RunWithAnOpener(const e2e::ScratchDir& data, char job, const std::string& moment,
                                   const std::string& watched, const std::string& command) {
  e2e::ProcessRequest request;
  request.Argv = {KESTRUM_BINARY, data.PathParameter(), std::string(1, job)};
  request.Environment = {
      {"LD_PRELOAD", KESTRUM_BBS_SHIM},       {"KESTRUM_BBS_FILE", watched},
      {"KESTRUM_BBS_MOMENT", moment},         {"KESTRUM_BBS_COMMAND", command},
      {"KESTRUM_BBS_BESIDE", "1"},            {"ASAN_OPTIONS", "verify_asan_link_order=0"},
  };
  // The opener keeps the run's output open: the run's result comes once the
  // opener is done too.
  return e2e::RunProcess(request);
}

// How long the opener waited, in seconds; -1 when it noted nothing.
double WaitOf(const fs::path& side) {
  if (!fs::exists(side / "wait")) return -1;
  return std::stod(e2e::ReadFile(side / "wait")) / 1e9;
}

// The bytes a BBS node writes: its last record changed in place.
std::string Written(const std::string& original) {
  std::string bytes = original;
  bytes.replace(bytes.size() - 16, 8, "BBSWROTE");
  return bytes;
}

// An open at the first read of the file, and at the flush of the last file
// the run writes (the work file of U, B, D and F, M's record), each just
// before the check ahead of the swap: the opener waits, the run undoes
// itself (no work file, no record) and stops with 75 naming the file; the
// opener then opens the old file, live: the tree is the one it leaves.
TEST(HeldOpen, AnOpenBeforeTheSwapUndoesThePackAndWaitsOnlyForThat) {
  double longest = 0;
  for (const Trial& trial : Trials) {
    const std::string lastFlushed =
        trial.Job == 'M' ? std::string(RunRecordName()) : std::string(FileNameOf(trial.Job, FileRole::New));
    for (const auto& [moment, watched] : {std::pair{std::string("read"), NameOf(trial)},
                                          std::pair{std::string("flush"), lastFlushed}}) {
      for (bool writes : {false, true}) {
        const std::string what =
            std::string(1, trial.Job) + " " + NameOf(trial) + " at " + moment + (writes ? ", written" : ", read");
        e2e::ScratchDir data;
        e2e::ScratchDir side;
        ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
        const std::string original = e2e::ReadFile(data / NameOf(trial));
        e2e::WriteFile(side / "prepared", Written(original));
        auto expected = e2e::TreeOf(data.Path());
        if (writes) expected[NameOf(trial)] = Written(original);

        const e2e::ProcessResult run = RunWithAnOpener(data, trial.Job, moment, watched,
                                                       OpenerCommand(data / NameOf(trial), side.Path(), writes));
        EXPECT_EQ(run.ExitCode, 75) << what << "\n" << run.Output << run.Errors;
        EXPECT_NE(run.Output.find(OpenedLine(NameOf(trial))), std::string::npos) << what << "\n" << run.Output;
        EXPECT_EQ(e2e::TreeOf(data.Path()), expected) << what;
        if (!writes) {
          EXPECT_EQ(e2e::ReadFile(side / "seen"), original) << what;
        }
        const double wait = WaitOf(side.Path());
        ASSERT_GE(wait, 0) << what << ": the opener noted no wait";
        EXPECT_LT(wait, 10) << what << ": the opener waited for the system's lease-break time";
        longest = std::max(longest, wait);
      }
    }
  }
  std::printf("the longest wait of an opener before the swap: %.3f s\n", longest);
}

// An open at the swap's rename (into U's, B's, D's or F's live name; M's
// first rename, its old files gone by then): the swap finishes, then the
// run lets go; the opener reads the old file whole (the kernel found it by
// its name before it waited) or finds the name gone, never a mix, and the
// tree is the one a run alone leaves.
TEST(HeldOpen, AnOpenDuringTheSwapWaitsForItsEnd) {
  double longest = 0;
  for (const Trial& trial : Trials) {
    const std::string what = std::string(1, trial.Job) + " " + NameOf(trial) + " at swap";
    e2e::ScratchDir data;
    e2e::ScratchDir side;
    e2e::ScratchDir plain;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    ASSERT_EQ(e2e::WriteSampleDirectory(plain.Path()), 0);
    const std::string original = e2e::ReadFile(data / NameOf(trial));
    const e2e::ProcessResult alone = RunPack({plain.PathParameter(), std::string(1, trial.Job)});
    ASSERT_EQ(alone.ExitCode, 0) << what;

    const e2e::ProcessResult run = RunWithAnOpener(data, trial.Job, "swap", NameOf(trial),
                                                   OpenerCommand(data / NameOf(trial), side.Path(), false));
    EXPECT_EQ(run.ExitCode, 0) << what << "\n" << run.Output << run.Errors;
    EXPECT_EQ(e2e::TreeOf(data.Path()), e2e::TreeOf(plain.Path())) << what;
    const std::string seen = fs::exists(side / "seen") ? e2e::ReadFile(side / "seen") : "";
    EXPECT_TRUE(seen == original || seen.empty()) << what << ": the opener read " << seen.size() << " bytes";
    const double wait = WaitOf(side.Path());
    ASSERT_GE(wait, 0) << what;
    EXPECT_LT(wait, 10) << what;
    longest = std::max(longest, wait);
  }
  std::printf("the longest wait of an opener during the swap: %.3f s\n", longest);
}

// Not the files' owner (nobody in the BBS's group) the run has no lease: it
// looks in /proc. A holder of its own account it sees, and stops with 75; a
// holder of another account (root) it cannot see, so it goes on, packs, and
// says its protection was that look; kestrum-check says it could not tell.
TEST(HeldOpen, WithoutALeaseTheRunLooksInProcAsFarAsItMaySee) {
  Account as;
  if (const std::string why = WhyNotAsNobody(as); !why.empty()) GTEST_SKIP() << why;
  for (const Trial& trial : Trials) {
    const std::string what = std::string(1, trial.Job) + " " + NameOf(trial);
    {
      e2e::ScratchDir data;
      ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
      GiveToTheBbs(data);
      const auto before = e2e::TreeOf(data.Path());
      Holder holder(data / NameOf(trial), false, as);
      ASSERT_TRUE(holder.Opened()) << what;
      const e2e::ProcessResult json = RunPack({data.PathParameter(), std::string(1, trial.Job), "--json"}, as);
      EXPECT_EQ(json.ExitCode, 75) << what << "\n" << json.Output << json.Errors;
      EXPECT_NE(json.Output.find("\"protection\":\"proc-look\""), std::string::npos) << what << "\n" << json.Output;
      EXPECT_NE(json.Output.find("\"cause\":\"held-open\""), std::string::npos) << what;
      const e2e::ProcessResult run = RunPack({data.PathParameter(), std::string(1, trial.Job)}, as);
      EXPECT_NE(run.Output.find(HeldOpenLine(NameOf(trial), holder.Pid())), std::string::npos) << what << "\n" << run.Output;
      EXPECT_EQ(e2e::TreeOf(data.Path()), before) << what;
    }
    {
      e2e::ScratchDir data;
      e2e::ScratchDir plain;
      ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
      ASSERT_EQ(e2e::WriteSampleDirectory(plain.Path()), 0);
      GiveToTheBbs(data);
      GiveToTheBbs(plain);
      ASSERT_EQ(RunPack({plain.PathParameter(), std::string(1, trial.Job)}, as).ExitCode, 0) << what;
      Holder holder(data / NameOf(trial), false);
      ASSERT_TRUE(holder.Opened()) << what;
      const e2e::ProcessResult check = RunCheck({data.PathParameter(), std::string(1, trial.Job)}, as);
      EXPECT_EQ(check.ExitCode, 0) << what;
      EXPECT_NE(check.Output.find("not seen: whether another account's process holds a data file open"), std::string::npos) << what << "\n" << check.Output;
      const e2e::ProcessResult json = RunPack({data.PathParameter(), std::string(1, trial.Job), "--json"}, as);
      EXPECT_EQ(json.ExitCode, 0) << what << "\n" << json.Output << json.Errors;
      EXPECT_NE(json.Output.find("\"protection\":\"proc-look\""), std::string::npos) << what << "\n" << json.Output;
      EXPECT_EQ(e2e::TreeOf(data.Path()), e2e::TreeOf(plain.Path())) << what;
    }
  }
}

// Without a lease a write during the pack is for the check before the swap
// to see, as before: 75, "changed while the pack ran", the tree as the BBS
// left it. The writer runs as the run's own account, at the first read.
TEST(HeldOpen, WithoutALeaseAWriteDuringThePackIsSeenByTheCheckBeforeTheSwap) {
  Account as;
  if (const std::string why = WhyNotAsNobody(as); !why.empty()) GTEST_SKIP() << why;
  for (const Trial& trial : Trials) {
    const std::string what = std::string(1, trial.Job) + " " + NameOf(trial);
    e2e::ScratchDir data;
    e2e::ScratchDir side;
    ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
    const std::string original = e2e::ReadFile(data / NameOf(trial));
    e2e::WriteFile(side / "prepared", Written(original));
    ASSERT_EQ(chmod(side.Path().c_str(), 0777), 0);
    ASSERT_EQ(chmod((side / "prepared").c_str(), 0644), 0);
    GiveToTheBbs(data);
    auto expected = e2e::TreeOf(data.Path());
    expected[NameOf(trial)] = Written(original);
    const std::string command = "dd if=" + Quoted(side / "prepared") + " of=" + Quoted(data / NameOf(trial)) +
                                " conv=notrunc status=none";
    // The shim where the account reaches it.
    fs::copy_file(KESTRUM_BBS_SHIM, side / "shim.so");
    ASSERT_EQ(chmod((side / "shim.so").c_str(), 0755), 0);
    const e2e::ProcessResult run = RunPack({data.PathParameter(), std::string(1, trial.Job)}, as,
                                       {{"LD_PRELOAD", (side / "shim.so").string()},
                                        {"KESTRUM_BBS_FILE", NameOf(trial)},
                                        {"KESTRUM_BBS_MOMENT", "read"},
                                        {"KESTRUM_BBS_COMMAND", command},
                                        {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    EXPECT_EQ(run.ExitCode, 75) << what << "\n" << run.Output << run.Errors;
    EXPECT_NE(run.Output.find(NameOf(trial) + " changed while the pack ran (is the BBS online?): nothing was changed"),
              std::string::npos)
        << what << "\n" << run.Output;
    EXPECT_EQ(e2e::TreeOf(data.Path()), expected) << what;
  }
}

// kestrum-check as the board's account cannot see other accounts' open
// files. It says so once, in its report, and only where another account
// could hold a file: not where the folder and every data file are open to
// the account alone (0700, 0600), nor for the other jobs' files; where one
// file gives its group access, it says so, once for a run of every job too.
TEST(HeldOpen, TheCheckSaysOnceWhatItCouldNotSeeWhereAnotherAccountCouldHoldAFile) {
  Account as;
  if (const std::string why = WhyNotAsNobody(as); !why.empty()) GTEST_SKIP() << why;
  const std::string unseen = "not seen: whether another account's process holds a data file open";
  auto count = [&](const std::string& text) {
    size_t found = 0;
    for (size_t at = text.find(unseen); at != std::string::npos; at = text.find(unseen, at + 1)) ++found;
    return found;
  };
  e2e::ScratchDir data;
  ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
  for (const auto& entry : fs::directory_iterator(data.Path())) {
    ASSERT_EQ(chown(entry.path().c_str(), as.first, as.second), 0);
    ASSERT_EQ(chmod(entry.path().c_str(), 0600), 0);
  }
  ASSERT_EQ(chown(data.Path().c_str(), as.first, as.second), 0);
  ASSERT_EQ(chmod(data.Path().c_str(), 0700), 0);
  struct Case {
    const char* What;
    fs::path Opened;     // given group access (0640) before the check; empty: none
    mode_t FolderMode;
    std::vector<std::string> Job;  // empty: every job
    size_t Told;         // how many times the report says what it could not see
  };
  const Case cases[] = {
      {"everything the account's alone", {}, 0700, {"U"}, 0},
      {"everything the account's alone, every job", {}, 0700, {}, 0},
      {"another job's file open to the group", "FILES44.DAT", 0700, {"U"}, 0},
      {"the job's file open to the group", "USER44.DAT", 0700, {"U"}, 1},
      {"the folder open to the group", {}, 0750, {"U"}, 1},
      {"one file open to the group, every job", "USER44.DAT", 0700, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    for (const auto& entry : fs::directory_iterator(data.Path())) ASSERT_EQ(chmod(entry.path().c_str(), 0600), 0);
    if (!c.Opened.empty()) {
      ASSERT_EQ(chmod((data / c.Opened.string()).c_str(), 0640), 0);
    }
    ASSERT_EQ(chmod(data.Path().c_str(), c.FolderMode), 0);
    std::vector<std::string> args{data.PathParameter()};
    args.insert(args.end(), c.Job.begin(), c.Job.end());
    const e2e::ProcessResult check = RunCheck(args, as);
    EXPECT_EQ(check.ExitCode, 0) << check.Output << check.Errors;
    EXPECT_EQ(count(check.Output), c.Told) << check.Output;
  }
}

// Another process holds a write lease on a data file and never lets go (a
// file server's oplock that ignores the break acts so): the run's open
// would wait on it, so the file is a held file: 75 and the held-open line
// from both programs, nothing changed.
TEST(HeldOpen, AForeignLeaseThatIsNeverBrokenIsAHeldFile) {
  e2e::ScratchDir data;
  ASSERT_EQ(e2e::WriteSampleDirectory(data.Path()), 0);
  const fs::path file = data / "USER44.DAT";
  // Taken before the lease: the test's own read would break it.
  const std::map<std::string, std::string> before = e2e::TreeOf(data.Path());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The break's signal is ignored: the lease stays until the holder ends.
    signal(SIGIO, SIG_IGN);
    const int fd = open(file.c_str(), O_RDONLY);
    const char took = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    if (write(ready[1], &took, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char took = 'n';
  ASSERT_EQ(read(ready[0], &took, 1), 1);
  close(ready[0]);
  if (took != 'y') {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "no lease could be taken here";
  }
  const e2e::RunResult check = e2e::RunKestrumCheck({data.PathParameter(), "U"});
  const e2e::RunResult run = e2e::RunKestrumUnforeseen({data.PathParameter(), "U"});
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  for (const e2e::RunResult* result : {&check, &run}) {
    EXPECT_EQ(result->ExitCode, 75) << result->Output;
    EXPECT_NE(result->Output.find("USER44.DAT is open in another process: is the BBS online?"), std::string::npos)
        << result->Output;
  }
  EXPECT_NE(run.Output.find("Runtime error 075"), std::string::npos) << run.Output;
  EXPECT_TRUE(e2e::TreeOf(data.Path()) == before);
}

}  // namespace
