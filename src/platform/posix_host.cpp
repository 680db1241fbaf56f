// Placeholder until the POSIX host is written.
#include "platform/host.h"

namespace {
int Fail1(std::string_view, HostHandle*) { return CodeFileNotFound; }
int FailRead(HostHandle, int64_t, void*, int32_t, int32_t*) { return CodeFileNotOpen; }
int FailWrite(HostHandle, int64_t, const void*, int32_t) { return CodeFileNotOpen; }
int FailSize(HostHandle, int64_t*) { return CodeFileNotOpen; }
int FailHandle(HostHandle) { return CodeFileNotOpen; }
int FailPath(std::string_view) { return CodeFileNotFound; }
int FailRename(std::string_view, std::string_view) { return CodeFileNotFound; }
void Nothing() {}
void Today(HostDate* date) { *date = HostDate{2026, 1, 1}; }
void Console(std::string_view) {}
const HostServices Posix{Fail1, Fail1, FailRead, FailWrite, FailSize, FailHandle, FailHandle, FailPath,
                         FailRename, FailPath, FailPath, Nothing, Today, Console};
}  // namespace

const HostServices& PosixHostServices() { return Posix; }
void HostStartUp() {}
