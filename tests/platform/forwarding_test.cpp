// ForwardingTo: every entry of a wrapper that a test double or the dry run
// does not set passes its call to the same entry of the base, with its
// arguments, and to the base in use when the call is made.
#include <gtest/gtest.h>

#include <string>

#include "platform/host.h"

namespace {

std::string Called;  // the base entry that took the last call, with what it was given

const HostServices Recording{
    .OpenExisting = [](std::string_view path, HostHandle*) { Called = "OpenExisting " + std::string(path); return 1; },
    .CreateEmpty = [](std::string_view path, HostHandle model, HostHandle*) {
      Called = "CreateEmpty " + std::string(path) + " " + std::to_string(model);
      return 2;
    },
    .ReadAt = [](HostHandle handle, int64_t position, void*, int32_t count, int32_t*) {
      Called = "ReadAt " + std::to_string(handle) + " " + std::to_string(position) + " " + std::to_string(count);
      return 3;
    },
    .WriteAt = [](HostHandle handle, int64_t position, const void*, int32_t count) {
      Called = "WriteAt " + std::to_string(handle) + " " + std::to_string(position) + " " + std::to_string(count);
      return 4;
    },
    .SizeOf = [](HostHandle handle, int64_t*) { Called = "SizeOf " + std::to_string(handle); return 5; },
    .FlushFile = [](HostHandle handle) { Called = "FlushFile " + std::to_string(handle); return 6; },
    .Close = [](HostHandle handle) { Called = "Close " + std::to_string(handle); return 7; },
    .Delete = [](std::string_view path) { Called = "Delete " + std::string(path); return 8; },
    .Rename = [](std::string_view from, std::string_view to) {
      Called = "Rename " + std::string(from) + " " + std::string(to);
      return 9;
    },
    .Replace = [](std::string_view from, std::string_view to) {
      Called = "Replace " + std::string(from) + " " + std::string(to);
      return 16;
    },
    .FlushDirectory = [](std::string_view path) { Called = "FlushDirectory " + std::string(path); return 10; },
    .FindFirst = [](std::string_view pattern) { Called = "FindFirst " + std::string(pattern); return 11; },
    .CloseAll = [] { Called = "CloseAll"; },
    .Today = [](HostDate*) { Called = "Today"; },
    .ConsoleWrite = [](std::string_view bytes) { Called = "ConsoleWrite " + std::string(bytes); },
    .LockDirectory = [](std::string_view path, bool exclusive) {
      Called = "LockDirectory " + std::string(path) + (exclusive ? " exclusive" : " shared");
      return 12;
    },
    .ListDirectory = [](std::string_view path, HostDirectoryInfo*, HostEntryVisitor, void*) {
      Called = "ListDirectory " + std::string(path);
      return 13;
    },
    .OpenReadOnly = [](std::string_view directory, std::string_view name, HostHandle*) {
      Called = "OpenReadOnly " + std::string(directory) + " " + std::string(name);
      return 14;
    },
    .OpenExistingForReading = [](std::string_view path, HostHandle*) {
      Called = "OpenExistingForReading " + std::string(path);
      return 15;
    },
    .LockHolder = [](std::string_view path, HostLockHolder* holder) {
      Called = "LockHolder " + std::string(path);
      holder->Process = 4321;
      return 16;
    },
    .IdentityOf = [](std::string_view path, HostFileIdentity*) {
      Called = "IdentityOf " + std::string(path);
      return 17;
    },
    .IdentityOfHandle = [](HostHandle handle, HostFileIdentity*) {
      Called = "IdentityOfHandle " + std::to_string(handle);
      return 18;
    },
    .SpaceOf = [](std::string_view directory, HostSpace*) {
      Called = "SpaceOf " + std::string(directory);
      return 19;
    },
    .RunningUser = [](HostUser*) { Called = "RunningUser"; },
    .GiveAccess = [](std::string_view path, const HostFileIdentity*) {
      Called = "GiveAccess " + std::string(path);
      return 20;
    },
};

HostServices WithoutLock = [] {
  HostServices services = Recording;
  services.LockDirectory = nullptr;
  services.OpenExistingForReading = nullptr;
  services.LockHolder = nullptr;
  return services;
}();

const HostServices* TheBase = &Recording;
const HostServices& Base() { return *TheBase; }

constexpr HostServices Forwarding = ForwardingTo<Base>();

TEST(ForwardingTo, EveryEntryReachesTheSameEntryOfTheBaseWithItsArguments) {
  static HostHandle handle;
  static int64_t size;
  static int32_t got;
  static char buffer[4];
  static HostDate date;
  static HostDirectoryInfo info;
  static HostLockHolder holder;
  static HostFileIdentity identity;
  static HostSpace space;
  static HostUser user;
  static HostFileIdentity access;
  struct Case {
    int (*Call)();
    int Code;  // as the base gives it back (0 for an entry that gives nothing)
    const char* Called;
  };
  const Case cases[] = {
      {[] { return Forwarding.OpenExisting("A", &handle); }, 1, "OpenExisting A"},
      {[] { return Forwarding.CreateEmpty("B", 7, &handle); }, 2, "CreateEmpty B 7"},
      {[] { return Forwarding.ReadAt(5, 10, buffer, 4, &got); }, 3, "ReadAt 5 10 4"},
      {[] { return Forwarding.WriteAt(6, 20, buffer, 3); }, 4, "WriteAt 6 20 3"},
      {[] { return Forwarding.SizeOf(7, &size); }, 5, "SizeOf 7"},
      {[] { return Forwarding.FlushFile(8); }, 6, "FlushFile 8"},
      {[] { return Forwarding.Close(9); }, 7, "Close 9"},
      {[] { return Forwarding.Delete("C"); }, 8, "Delete C"},
      {[] { return Forwarding.Rename("D", "E"); }, 9, "Rename D E"},
      {[] { return Forwarding.Replace("D", "L"); }, 16, "Replace D L"},
      {[] { return Forwarding.FlushDirectory("F"); }, 10, "FlushDirectory F"},
      {[] { return Forwarding.FindFirst("G*"); }, 11, "FindFirst G*"},
      {[] { return Forwarding.CloseAll(), 0; }, 0, "CloseAll"},
      {[] { return Forwarding.Today(&date), 0; }, 0, "Today"},
      {[] { return Forwarding.ConsoleWrite("hi"), 0; }, 0, "ConsoleWrite hi"},
      {[] { return Forwarding.LockDirectory("H", true); }, 12, "LockDirectory H exclusive"},
      {[] { return Forwarding.ListDirectory("I", &info, nullptr, nullptr); }, 13, "ListDirectory I"},
      {[] { return Forwarding.OpenReadOnly("J", "K", &handle); }, 14, "OpenReadOnly J K"},
      {[] { return Forwarding.OpenExistingForReading("L", &handle); }, 15, "OpenExistingForReading L"},
      {[] { return Forwarding.LockHolder("M", &holder); }, 16, "LockHolder M"},
      {[] { return Forwarding.IdentityOf("M", &identity); }, 17, "IdentityOf M"},
      {[] { return Forwarding.IdentityOfHandle(10, &identity); }, 18, "IdentityOfHandle 10"},
      {[] { return Forwarding.SpaceOf("N", &space); }, 19, "SpaceOf N"},
      {[] { return Forwarding.RunningUser(&user), 0; }, 0, "RunningUser"},
      {[] { return Forwarding.GiveAccess("O", &access); }, 20, "GiveAccess O"},
  };
  for (const Case& c : cases) {
    Called.clear();
    EXPECT_EQ(c.Call(), c.Code) << c.Called;
    EXPECT_EQ(Called, c.Called);
  }
}

// The base is the one in use at the call: a base without a lock locks
// nothing, as HostLockDirectory says, one without an open for reading
// opens as OpenExisting, and one without LockHolder names no holder.
TEST(ForwardingTo, EachCallGoesToTheBaseInUseThen) {
  TheBase = &WithoutLock;
  Called.clear();
  EXPECT_EQ(Forwarding.LockDirectory("Z", false), 0);
  EXPECT_EQ(Called, "");
  static HostHandle handle;
  EXPECT_EQ(Forwarding.OpenExistingForReading("Y", &handle), 1);
  EXPECT_EQ(Called, "OpenExisting Y");
  // A base that cannot tell a lock's holder tells none.
  HostLockHolder holder;
  holder.Process = 99;
  Called.clear();
  EXPECT_EQ(Forwarding.LockHolder("X", &holder), 0);
  EXPECT_EQ(holder.Process, 0);
  EXPECT_EQ(Called, "");
  TheBase = &Recording;
}

}  // namespace
